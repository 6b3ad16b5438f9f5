#pragma once

#include <orvane/Export.h>
#include <orvane/app/ExecutionMode.h>
#include <orvane/app/QuenResponder.h>
#include <orvane/app/UIMode.h>
#include <orvane/commandline/Argv.h>
#include <orvane/logs/Log.h>
#include <orvane/logs/MsgType.h>
#include <orvane/tagspace/Space.h>

#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane {

namespace AppCtrl {
class Controller;
class Curses;
}  // namespace AppCtrl
namespace CommandLine {
class Processor;
}
namespace Logs {
class Listener;
}
namespace Tests {
class _Test;
}

/// The base of every test application. Derive from it, supply the pure operations,
/// construct exactly one instance with the process's arguments and return what main()
/// returns. The instance is the process-wide application (getInstance()) until it is
/// destroyed.
class ORVANE_API App {
 public:
  /// Only initialises the members; nothing is connected, parsed or registered until
  /// main() runs. `argv` is borrowed and must outlive the application.
  App(int argc, char** argv);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// Deletes the controller and any responder still registered.
  virtual ~App();

  /// startup, exec, cleanup. 1 when start-up or clean-up failed, otherwise the
  /// result of exec.
  virtual int main();
  /// Connects to the bus and applies the command line. On failure the reason has
  /// been shown on standard error.
  virtual bool startup();
  /// Runs the operation of the chosen execution mode and returns its result.
  virtual int exec();
  /// Disconnects from the bus.
  virtual bool cleanup();
  /// Creates the controller of the chosen user-interface mode and runs it.
  virtual int execStandard();

 protected:
  /// Prints the application's version; the result is the exit status.
  virtual int showVersion() = 0;
  /// Prints the application's usage; the result is the exit status.
  virtual int showHelp() = 0;

 public:
  /// Registers the tests and lists shortcuts, families, groups and tests on standard
  /// error. Always 0.
  virtual int showTests();
  /// Runs the tag space's self-check; 0 when it passed, 1 when it failed.
  virtual int runSelfCheck();
  /// Runs the selected tests, in order. Called by the batch controller.
  virtual void runTests(std::list<std::string>& tags) = 0;
  /// Reports the outcome, right after runTests with the same list.
  virtual void reportResults(std::list<std::string>& tags) = 0;
  /// Calls the creation operation of the user-interface mode. Any other mode value
  /// aborts the process.
  virtual void chooseAppCtrl();

 protected:
  /// Registers the application's tests in mSpace.
  virtual void registerTests() = 0;

 public:
  /// Extension point for tests found at a path; does nothing here.
  virtual void registerTestFiles(const std::string& path, std::list<Tests::_Test*>* tests);
  /// Calls registerTestFiles for each path, in order, with the same list.
  virtual void registerTestDirectories(const std::list<std::string>& paths,
                                       std::list<Tests::_Test*>* tests);

 protected:
  /// Removes the application's tests from mSpace.
  virtual void unregisterTests() = 0;

 public:
  /// The selected tags themselves, in selection order.
  virtual std::list<std::string> getSelectedTags();
  /// The selection expanded to test tags. With no selection, reports that as an error
  /// and returns an empty list; an undefined selected tag throws
  /// TagSpace::UnknownNodeException.
  virtual std::list<std::string> getSelectedTestTags();
  virtual void selectTag(const std::string& tag);
  /// Removes the whole selection.
  virtual void deselectAllTags();

  /// Connects to the bus; the bus library may take its own arguments from mArgv.
  virtual bool initQuen();
  virtual bool deinitQuen();
  /// Registers `responder` for `connection`, taking ownership. An earlier responder
  /// of that connection is forgotten, neither deleted nor told.
  virtual void setQuenResponder(int connection, QuenResponder* responder);
  /// The responder of `connection`, or null.
  virtual QuenResponder* getQuenResponder(int connection);
  /// Unregisters and deletes the responder of `connection`, if there is one.
  virtual void clearQuenResponder(int connection);

 protected:
  /// Each stores a new controller in mAppCtrl; the application owns it.
  virtual void createGraphicalAppCtrl() = 0;
  virtual void createNographAppCtrl() = 0;
  virtual void createBatchAppCtrl() = 0;

  /// Defines the standard options, runs their handlers in command-line order and keeps
  /// only the leftover arguments in mArgv.
  virtual bool processCommandLine();
  /// Defines the eleven standard options; override to adjust them or add more.
  virtual bool defineCommandLineOptions(CommandLine::Processor* processor);
  virtual bool tagOptionHandler(const std::string& arg, Logs::Log* log);
  virtual bool stateFileOptionHandler(const std::string& arg, Logs::Log* log);
  virtual bool verboseOptionHandler(Logs::Log* log);
  virtual bool debugOptionHandler(Logs::Log* log);
  virtual bool execModeOptionHandler(ExecutionMode mode, Logs::Log* log);
  virtual bool uiModeOptionHandler(UIMode mode, Logs::Log* log);

 public:
  static App* getInstance() { return sInstance; }

  /// unregisterTests, then registerTests.
  void reregisterTests();
  Logs::Log& log() { return mLog; }
  /// Writable, so that an application can change the default before main().
  Logs::MsgType& msgThreshold() { return mMsgThreshold; }
  const CommandLine::Argv& getArgv() const { return mArgv; }

  /// The bus callback: receives the message waiting on `connection` and routes it.
  /// A terminate message disconnects and ends the process with status 0.
  static void handleQuenMessage(int connection);

 protected:
  // Adaptors between the option processor and the virtual handlers; the data pointer
  // is the application.
  static bool tagOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool stateFileOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool verboseOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool debugOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool graphicalOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool nographOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool batchOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool versionOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool helpOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool registryOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);
  static bool selfCheckOptionAdaptor(void* data, const std::string& arg, Logs::Log* log);

  AppCtrl::Controller* mAppCtrl;
  CommandLine::Argv mArgv;
  UIMode mUIMode;
  ExecutionMode mExecMode;
  Logs::Log mLog;
  Logs::MsgType mMsgThreshold;
  TagSpace::Space mSpace;
  std::unordered_map<int, QuenResponder*> mQuenResponders;
  int mQuenId;

  static App* sInstance;

 private:
  friend class AppCtrl::Curses;

  // Attaches a filter at `threshold` with a standard-error listener to mLog for the
  // rest of the application's life; the application removes and deletes both when
  // it is destroyed, so a long run's outcome stays visible without leaking them.
  void attachStderrFilter(Logs::MsgType threshold);

  // Copies an argument array (strings included) for mArgv to own. Argv frees arrays
  // but never strings, and the bus library may reorder or drop entries of the array it
  // is given, so the strings are remembered here and freed with the application. The
  // copy carries a null pointer after its counted entries.
  char** duplicateOwnedArgs(int argc, char** argv);

  std::vector<char*> mOwnedStrings;
  std::vector<Logs::Listener*> mOwnedStages;  // attached to mLog, in attach order
  std::vector<Logs::Listener*> mOwnedTargets;
};

}  // namespace Orvane
