#include <orvane/app/App.h>

#include <orvane/Config.h>
#include <orvane/app/Controller.h>
#include <orvane/app/StateFile.h>
#include <orvane/app/detail/OwnMessage.h>
#include <quen/quen.h>
#include <orvane/commandline/Option.h>
#include <orvane/commandline/Processor.h>
#include <orvane/logs/Filter.h>
#include <orvane/logs/Msg.h>
#include <orvane/logs/Pipeline.h>
#include <orvane/logs/StderrListener.h>
#include <orvane/tagspace/DuplicateNodeException.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Node.h>
#include <orvane/tagspace/UnitTest.h>
#include <orvane/tagspace/UnknownNodeException.h>
#include <orvane/tagspace/_Test.h>
#include <orvane/utils/StringUtils.h>

#if ORVANE_WITH_PERL
#include <orvane/invksvc/PerlScript.h>
#endif

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace Orvane {

App* App::sInstance = nullptr;

namespace {

void writeEmptyLine() {
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

App::App(int argc, char** argv)
    : mAppCtrl(nullptr),
      mArgv(argc, argv, false),
      mUIMode(GRAPHICAL),
      mExecMode(STANDARD),
      mMsgThreshold(Logs::INFO),
      mQuenResponders(100),
      mQuenId(-1) {
  sInstance = this;
}

App::~App() {
  delete mAppCtrl;
  mAppCtrl = nullptr;
  sInstance = nullptr;
  // Responders still registered belong to the application, like those it clears.
  for (auto& entry : mQuenResponders) delete entry.second;
  mQuenResponders.clear();
  for (std::size_t i = 0; i < mOwnedStages.size(); ++i) {
    mLog.removeListener(mOwnedStages[i]);
    delete mOwnedStages[i];
    delete mOwnedTargets[i];
  }
  for (char* text : mOwnedStrings) std::free(text);
}

int App::main() {
  if (!startup()) return 1;
  const int status = exec();
  if (!cleanup()) return 1;
  return status;
}

bool App::startup() {
  // The start-up filter shows warnings and errors whatever threshold the options
  // choose. It is taken off again on every path, so a failed start leaves the log as
  // the client set it up and nothing behind.
  Logs::StderrListener stderrListener;
  Logs::Filter filter(&stderrListener, Logs::WARNING);
  mLog.addListener(&filter);
  bool ok = initQuen();
  ok = ok && registerForRunner();
  ok = ok && processCommandLine();
  if (ok) {
#if ORVANE_WITH_PERL
    InvkSvc::PerlScript::registerStandardAutoloadModules();
    InvkSvc::PerlScript::registerStandardInitMethods();
#endif
  }
  mLog.removeListener(&filter);
  return ok;
}

int App::exec() {
  switch (mExecMode) {
    case VERSION:
      return showVersion();
    case HELP:
      return showHelp();
    case REGISTRY:
      return listTestsGuarded();
    case SELF_CHECK:
      return runSelfCheck();
    default:
      if (runnerPreflightWanted()) return runRunnerPreflight();
      return execStandard();
  }
}

bool App::cleanup() { return deinitQuen(); }

int App::execStandard() {
  chooseAppCtrl();
  // Each creation operation must store a controller; a missing one is a programming
  // error of the application class.
  assert(mAppCtrl != nullptr);
  return mAppCtrl->exec();
}

void App::chooseAppCtrl() {
  switch (mUIMode) {
    case GRAPHICAL:
      createGraphicalAppCtrl();
      return;
    case NOGRAPH:
      createNographAppCtrl();
      return;
    case BATCH:
      createBatchAppCtrl();
      return;
  }
  std::fputs("Couldn't instantiate an application controller.\n", stderr);
  std::fflush(stderr);
  std::abort();
}

// ---- tests and selection

void App::registerTestFiles(const std::string&, std::list<Tests::_Test*>*) {}

void App::registerTestDirectories(const std::list<std::string>& paths,
                                  std::list<Tests::_Test*>* tests) {
  for (const std::string& path : paths) registerTestFiles(path, tests);
}

std::list<std::string> App::getSelectedTags() { return mSpace.getSelectedTags(); }

std::list<std::string> App::getSelectedTestTags() {
  if (mSpace.hasSelection()) return mSpace.getSelectedTestTags();
  AppCtrl::Detail::reportOwnMessage(mLog, mMsgThreshold, Logs::ERROR,
                                    "Please specify one or more tags that contain tests.");
  return {};
}

void App::selectTag(const std::string& tag) { mSpace.select(tag); }

void App::deselectAllTags() { mSpace.deselect(); }

void App::reregisterTests() {
  unregisterTests();
  registerTests();
}

namespace {

// Tags come from the application and its state files: a control character in one is
// shown escaped, so that a tag cannot drive the terminal. The tag space keeps the
// bytes as they are. A plain ASCII tag is copied as it is; any other goes through the
// escaper, which tells C1 controls from the rest of UTF-8.
void appendTag(std::string& out, const std::string& tag) {
  for (const char c : tag) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      out += Utils::escapeControls(tag);
      return;
    }
  }
  out += tag;
}

}  // namespace

int App::showTests() {
  // A runner application has registered its tests during startup already.
  if (!testsRegistered()) {
    registerTests();
    if (!registrationDone(std::string(), false)) return 1;
  }
  const std::list<std::string> shortcuts = mSpace.getTypedTags(TagSpace::Node::SHORTCUT);
  const std::list<std::string> families = mSpace.getTypedTags(TagSpace::Node::FAMILY);

  // The whole listing is composed first and written at once, then flushed: a write
  // and a flush per line cost more than everything else for a large registry, and
  // nothing else reaches standard error in between, so the bytes are the same.
  std::string out = "\nSHORTCUTS\n";
  for (const std::string& shortcut : shortcuts) {
    out += "  ";
    appendTag(out, shortcut);
    out += " = (";
    for (const std::string& member : mSpace.getConstituents(shortcut)) {
      out += ' ';
      appendTag(out, member);
    }
    out += " )\n\n";
  }
  out += "\nFAMILIES, GROUPS, TESTS\n";
  for (const std::string& family : families) {
    out += "  ";
    appendTag(out, family);
    out += '\n';
    for (const std::string& group : mSpace.getConstituents(family)) {
      out += "    ";
      appendTag(out, group);
      out += '\n';
      for (const std::string& test : mSpace.getConstituents(group)) {
        out += "      ";
        appendTag(out, test);
        out += '\n';
      }
      out += '\n';
    }
    out += '\n';
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  return 0;
}

int App::runSelfCheck() {
  writeEmptyLine();
  if (mMsgThreshold > Logs::INFO) mMsgThreshold = Logs::INFO;
  attachStderrFilter(mMsgThreshold);

  int result = 0;
  {
    // The pipeline is listed only by the self-check's log, so both go together.
    Logs::Pipeline pipeline(&mLog);
    TagSpace::UnitTest check;
    check.addListener(&pipeline);
    if (check.exec()) {
      mLog.broadcast(Logs::INFO, "Orvane::TagSpace::UnitTest succeeded.");
      mLog.broadcast(Logs::INFO, "*** All Orvane UnitTests succeeded. ***");
    } else {
      const int failed = 1;  // the tag-space self-check is the only unit test
      mLog.broadcast(Logs::INFO, "Orvane::TagSpace::UnitTest failed.");
      mLog << Logs::INFO << "*** " << failed << " Orvane UnitTest(s) failed. ***" << ends;
      result = 1;
    }
  }
  writeEmptyLine();
  return result;
}

void App::attachStderrFilter(Logs::MsgType threshold) {
  auto* target = new Logs::StderrListener;
  auto* filter = new Logs::Filter(target, threshold);
  mOwnedTargets.push_back(target);
  mOwnedStages.push_back(filter);
  mLog.addListener(filter);
}

// ---- command line

char** App::duplicateOwnedArgs(int argc, char** argv) {
  char** copy = CommandLine::Argv::duplicateArgs(argc, argv);
  if (copy == nullptr) return nullptr;
  for (int i = 0; i < argc; ++i) mOwnedStrings.push_back(copy[i]);
  // A terminating null pointer after the counted entries costs nothing and keeps the
  // array safe for consumers that look for the end (Qt, popt).
  auto* terminated =
      static_cast<char**>(std::realloc(copy, sizeof(char*) * (static_cast<std::size_t>(argc) + 1)));
  if (terminated == nullptr) return copy;
  terminated[argc] = nullptr;
  return terminated;
}

bool App::processCommandLine() {
  // Declared before the processor so that it outlives the processor's log.
  Logs::Pipeline pipeline(&mLog);
  CommandLine::Processor processor(mArgv);
  processor.addListener(&pipeline);
  defineCommandLineOptions(&processor);
  if (!processor.processOptions()) return false;

  const char** leftover = processor.getLeftoverArgs();
  const int count = CommandLine::Argv::countArgs(leftover);
  char** copy = duplicateOwnedArgs(count, const_cast<char**>(leftover));
  if (copy == nullptr && count > 0) return false;
  mArgv.set(count, copy, true);
  return true;
}

bool App::defineCommandLineOptions(CommandLine::Processor* processor) {
  CommandLine::Processor& p = *processor;
  p['t'].setLongName("tag").useStringArg().setHandler(&App::tagOptionAdaptor, this);
  p['f'].setLongName("state-file").useStringArg().setHandler(&App::stateFileOptionAdaptor, this);
  p['v'].setLongName("verbose").setHandler(&App::verboseOptionAdaptor, this);
  p['d'].setLongName("debug").setHandler(&App::debugOptionAdaptor, this);
  p["graphical"].setHandler(&App::graphicalOptionAdaptor, this);
  p["nograph"].setHandler(&App::nographOptionAdaptor, this);
  p["batch"].setHandler(&App::batchOptionAdaptor, this);
  p["version"].setHandler(&App::versionOptionAdaptor, this);
  p["help"].setShortName('h').setHandler(&App::helpOptionAdaptor, this);
  p["show-tests"].setHandler(&App::registryOptionAdaptor, this);
  p["self-check"].setHandler(&App::selfCheckOptionAdaptor, this);
  // The runner's options are long only and come after the standard ones, which they
  // leave as they are.
  if (runnerEnabled()) defineRunnerOptions(p);
  return true;
}

bool App::tagOptionHandler(const std::string& arg, Logs::Log* log) {
  if (arg.empty()) {
    *log << Logs::ERROR << "No argument specified for tag option." << ends;
    return false;
  }
  if (arg[0] == '-') {
    log->add(Logs::ERROR, "Malformed argument to tag option: " + Utils::escapeControls(arg));
    return false;
  }
  mSpace.select(arg);
  return true;
}

bool App::stateFileOptionHandler(const std::string& arg, Logs::Log* log) {
  if (arg.empty()) {
    *log << Logs::ERROR << "No argument specified for state-file option." << ends;
    return false;
  }
  if (arg[0] == '-') {
    log->add(Logs::ERROR,
             "Malformed argument to state-file option: " + Utils::escapeControls(arg));
    return false;
  }
  std::list<std::string> tags;
  StateFile file(arg);
  if (!file.readInto(tags)) return false;
  for (const std::string& tag : tags) mSpace.select(tag);
  return true;
}

bool App::verboseOptionHandler(Logs::Log*) {
  if (mMsgThreshold > Logs::INFO) mMsgThreshold = Logs::INFO;
  return true;
}

bool App::debugOptionHandler(Logs::Log*) {
  mMsgThreshold = Logs::DEBUG;
  return true;
}

bool App::execModeOptionHandler(ExecutionMode mode, Logs::Log*) {
  mExecMode = mode;
  return true;
}

bool App::uiModeOptionHandler(UIMode mode, Logs::Log*) {
  mUIMode = mode;
  return true;
}

bool App::tagOptionAdaptor(void* data, const std::string& arg, Logs::Log* log) {
  return static_cast<App*>(data)->tagOptionHandler(arg, log);
}
bool App::stateFileOptionAdaptor(void* data, const std::string& arg, Logs::Log* log) {
  return static_cast<App*>(data)->stateFileOptionHandler(arg, log);
}
bool App::verboseOptionAdaptor(void* data, const std::string&, Logs::Log* log) {
  return static_cast<App*>(data)->verboseOptionHandler(log);
}
bool App::debugOptionAdaptor(void* data, const std::string&, Logs::Log* log) {
  return static_cast<App*>(data)->debugOptionHandler(log);
}
bool App::graphicalOptionAdaptor(void* data, const std::string&, Logs::Log* log) {
  return static_cast<App*>(data)->uiModeOptionHandler(GRAPHICAL, log);
}
bool App::nographOptionAdaptor(void* data, const std::string&, Logs::Log* log) {
  return static_cast<App*>(data)->uiModeOptionHandler(NOGRAPH, log);
}
bool App::batchOptionAdaptor(void* data, const std::string&, Logs::Log* log) {
  return static_cast<App*>(data)->uiModeOptionHandler(BATCH, log);
}
bool App::versionOptionAdaptor(void* data, const std::string&, Logs::Log* log) {
  return static_cast<App*>(data)->execModeOptionHandler(VERSION, log);
}
bool App::helpOptionAdaptor(void* data, const std::string&, Logs::Log* log) {
  return static_cast<App*>(data)->execModeOptionHandler(HELP, log);
}
bool App::registryOptionAdaptor(void* data, const std::string&, Logs::Log* log) {
  return static_cast<App*>(data)->execModeOptionHandler(REGISTRY, log);
}
bool App::selfCheckOptionAdaptor(void* data, const std::string&, Logs::Log* log) {
  return static_cast<App*>(data)->execModeOptionHandler(SELF_CHECK, log);
}

// ---- bus

bool App::initQuen() {
  int count = mArgv.argc();
  char** copy = duplicateOwnedArgs(count, mArgv.argv());
  if (copy == nullptr && count > 0) {
    mLog << Logs::ERROR << "couldn't initialize QUEN" << ends;
    return false;
  }
  if (quen_init(&count, copy, &mQuenId) == 0) {
    std::free(copy);
    mLog << Logs::ERROR << "couldn't initialize QUEN" << ends;
    // The library's reason names the cause and the socket; the hint says how to learn more.
    mLog << Logs::ERROR << "QUEN: " << quen_last_error()
         << "; hint: \"quend --foreground\" shows why a daemon does not start, and"
            " QUEN_NO_AUTOSTART=1 keeps applications from starting one"
         << ends;
    return false;
  }
  mArgv.set(count, copy, true);
  quen_set_callback(&App::handleQuenMessage);
  quen_set_status(0, "Idle");
  if (quen_send_status_to_daemon(0) == 0) {
    mLog << Logs::ERROR << "couldn't send status to QUEN daemon" << ends;
    return false;
  }
  return true;
}

bool App::deinitQuen() {
  if (quen_deinit() == 0) {
    mLog << Logs::ERROR << "couldn't deinitialize QUEN" << ends;
    return false;
  }
  return true;
}

void App::setQuenResponder(int connection, QuenResponder* responder) {
  mQuenResponders[connection] = responder;
}

QuenResponder* App::getQuenResponder(int connection) {
  auto found = mQuenResponders.find(connection);
  return found == mQuenResponders.end() ? nullptr : found->second;
}

void App::clearQuenResponder(int connection) {
  auto found = mQuenResponders.find(connection);
  if (found == mQuenResponders.end() || found->second == nullptr) return;
  QuenResponder* responder = found->second;
  found->second = nullptr;
  delete responder;
}

void App::handleQuenMessage(int connection) {
  int category = 0;
  char text[QUEN_RECV_BUFFER_SIZE];
  text[0] = '\0';
  if (quen_recv_msg(connection, &category, text) == 0) return;
  // Whatever the library wrote, the text ends inside the buffer.
  text[QUEN_RECV_BUFFER_SIZE - 1] = '\0';
  App* app = App::getInstance();
  if (category == QUEN_CAT_TERMINATE) {
    // A run in progress ends its reports first, so that the files on disk are whole.
    if (app != nullptr) app->endRunOnTerminate();
    if (app != nullptr) app->deinitQuen();
    std::exit(0);
  }
  if (app == nullptr) return;
  QuenResponder* responder = app->getQuenResponder(connection);
  bool handled = false;
  if (responder != nullptr)
    handled = responder->handleQuenMessage(connection, static_cast<QuenCatE>(category), text);
  if (!handled && category == QUEN_CAT_REQUEST)
    quen_send_msg(connection, QUEN_CAT_NEGATIVE_REPLY, text, 0);
  if (category == QUEN_CAT_PEER_GONE) app->clearQuenResponder(connection);
}

Tests::_Test* App::findTest(const std::string&) { return nullptr; }

}  // namespace Orvane
