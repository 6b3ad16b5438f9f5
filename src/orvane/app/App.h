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
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane {

namespace AppCtrl {
class Controller;
class Curses;
class Qt;
class Runner;
}  // namespace AppCtrl
namespace CommandLine {
class Processor;
}
namespace Logs {
class Listener;
}
namespace Tests {
class _Test;
class Case;
}  // namespace Tests
namespace Runner {
class Reporter;
namespace Detail {
class State;
}
}  // namespace Runner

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
  /// error; 0, or 1 when addTest refused a test. A tag-space exception of the
  /// registration passes to the caller.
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

  /// Turns on the opt-in runner: its long options (--max-failures, --repeat, --retries,
  /// --junit-xml, ...) join the standard ones, the framework calls registerTests() once
  /// during startup, before the options are applied (so a selection keeps the order
  /// of the command line), and AppCtrl::Runner can run the tests. Call it from the
  /// constructor, or from a registerTests() that the constructor calls; tests that are
  /// registered before main() are not registered again.
  void enableRunner();
  bool runnerEnabled() const;

  /// Registers a test in mSpace and lets the runner find it by its tag; the
  /// application keeps owning it. A registration that cannot be made (a tag that is
  /// already taken, a test tagged like its group) is not thrown: the framework reports
  /// the first one and the run ends with status 1.
  void addTest(Tests::_Test* test);
  /// The same for a test that the application hands over.
  void addTest(std::unique_ptr<Tests::_Test> test);
  /// The same for a test written as a function.
  void addTest(Tests::Case test);
  /// Defines a shortcut, reporting a clash like addTest.
  void addShortcut(const std::string& tag, const std::list<std::string>& tags);
  /// Removes every test and shortcut added through addTest and addShortcut from mSpace
  /// and from the runner; for unregisterTests().
  void removeTests();
  /// A reporter of the application's own, told about every run after the console and
  /// the report files.
  void addReporter(std::unique_ptr<Runner::Reporter> reporter);
  /// Names a Perl module (such as "List::Util") that the tests need: the runner's
  /// --preflight checks that it loads.
  void preflightPerlModule(const std::string& module);
  /// The test object for a tag that was not registered through addTest; null here.
  /// Override it when the application keeps its tests itself.
  virtual Tests::_Test* findTest(const std::string& tag);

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
  friend class AppCtrl::Qt;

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

  friend class AppCtrl::Runner;

  // The members below serve the opt-in runner and are defined with it, in
  // runner/AppRunner.cpp, so that app/ depends on nothing of runner/.
  Runner::Detail::State& runnerState();
  // Calls registerTests() and turns a tag-space exception, or the first fault that
  // addTest noted, into one ERROR message: on mLog when `onLog`, else straight on
  // standard error (a programming error of the application). False after a fault.
  bool registerTestsGuarded(bool onLog);
  // Marks the tests registered and reports `failure`, or else the first fault that
  // addTest noted, as registerTestsGuarded does; false when there was one.
  bool registrationDone(std::string failure, bool onLog);
  // The REGISTRY mode: showTests(), with a registration that throws ending in its
  // message and status 1 rather than an abort of the process.
  int listTestsGuarded();
  // During startup: with the runner the framework registers the tests before the
  // options select any of them, so that a selection keeps the command line's order;
  // a fault noted by addTest during construction ends the start as well.
  bool registerForRunner();
  // Whether the runner has had the tests registered already.
  bool testsRegistered() const;
  void defineRunnerOptions(CommandLine::Processor& processor);
  // A terminate from the bus: a run in progress ends its reports first, so that the
  // files on disk are whole.
  void endRunOnTerminate();
  // A test that calls exit() while a run lasts: the run's reports get it as an error
  // and the rest as not run, and the process ends with status 3 instead of the
  // status the test gave. Registered with atexit once, before the first run.
  void watchRunsForExit();
  static void endRunOnExit();
  // The interactive runners that the graphical and text-terminal controllers start for
  // an application on the runner; each returns the exit status.
  int runRunnerWindow();
  int runTextRunner();
  // The runner's --preflight: the environment's checks instead of any controller.
  bool runnerPreflightWanted() const;
  int runRunnerPreflight();

  struct RunnerStateDeleter {
    void operator()(Runner::Detail::State* state) const;
  };
  std::unique_ptr<Runner::Detail::State, RunnerStateDeleter> mRunner;
};

}  // namespace Orvane
