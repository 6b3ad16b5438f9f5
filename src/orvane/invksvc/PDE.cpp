#include <orvane/app/App.h>
#include <quen/quen.h>
#include <orvane/invksvc/PDE.h>
#include <orvane/invksvc/TOVScript.h>
#include <orvane/invksvc/detail/CompletionParser.h>
#include <orvane/invksvc/detail/Link.h>
#include <orvane/utils/StringUtils.h>

#include <cassert>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Orvane::InvkSvc {

namespace {

using detail::kProgram;
using detail::kProgramOptions;
using detail::kProgramVariable;
using detail::millisecondsUntil;

const char kExited[] = "design environment exited";
// How long start waits for the start script to load, when it holds a positive number.
const char kStartTimeoutVariable[] = "ORVANE_PDE_START_TIMEOUT";
constexpr double kDefaultStartTimeout = 30;

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

void report(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

const char kEnded[] = "design environment ended";
const char kTimedOut[] = "timed out";
// A script named in a failure is shown on one line and cut to this many bytes.
constexpr std::size_t kShownScript = 120;

// `script 0003 "text"`, with control characters escaped and a long text cut. Quotes
// and backslashes are escaped first, so that the escaper's own backslashes stay apart.
std::string describeScript(const std::string& token, const std::string& script) {
  std::string quoted;
  for (const char c : script.substr(0, kShownScript)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string shown = Utils::escapeControls(quoted);
  if (script.size() > kShownScript) shown += "\xe2\x80\xa6";  // "…"
  return "script " + token + " \"" + shown + "\"";
}

}  // namespace

PDE* PDE::sInstance = nullptr;
int PDE::sTokenCounter = 0;

PDE::PDE()
    : mStarted(false),
      mConnection(-1),
      mGoneConnection(-1),
      mGeneration(0),
      mHasDeadline(false),
      mGraceMs(-1),
      mFailure(FailureKind::NONE),
      mWaitReachedDeadline(false) {
  sInstance = this;
}

PDE::~PDE() {
  stop();
  sInstance = nullptr;
}

PDE* PDE::getInstance() {
  if (sInstance == nullptr) new PDE();
  return sInstance;
}

std::string* PDE::findOrvaneTov() { return detail::findStartScript(); }

void PDE::forgetEarlierBus() {
  if (mGeneration == quen_generation()) return;
  // The bus that this link used has been shut down since, and its peers with it: the
  // link's connection numbers mean nothing on the bus of today.
  mStarted = false;
  mConnection = -1;
  mGoneConnection = -1;
}

bool PDE::start() {
  forgetEarlierBus();
  if (mStarted) return true;
  std::string* path = findOrvaneTov();
  if (path == nullptr) {
    report("Couldn't find Orvane.tov");
    noteFailure(FailureKind::START, "Couldn't find Orvane.tov");
    return false;
  }
  const std::string load = "TOV load( \"" + Utils::escapeString(*path) + "\" );";
  delete path;

  App* app = App::getInstance();
  if (app == nullptr) {
    // Completions reach scripts only through the application's bus callback.
    report("Couldn't invoke PDE: no application is running");
    noteFailure(FailureKind::BUS, "Couldn't invoke PDE: no application is running");
    return false;
  }
  if (mHasDeadline && std::chrono::steady_clock::now() >= mDeadline) {
    // The running test's time is up: a new design environment would only be ended again.
    noteFailure(FailureKind::TIMEOUT, "starting the design environment");
    return false;
  }
  if (mGoneConnection >= 0) {
    quen_kill(mGoneConnection);
    mGoneConnection = -1;
  }
  const char* program = std::getenv(kProgramVariable);
  if (program == nullptr || *program == '\0') program = kProgram;
  char errorText[QUEN_ERROR_BUFFER_SIZE] = "";
  if (!quen_invoke(&mConnection, program, "", kProgramOptions, 0, errorText, "")) {
    errorText[sizeof errorText - 1] = '\0';
    report(std::string("Couldn't invoke PDE: ") + errorText);
    noteFailure(FailureKind::BUS, std::string("Couldn't invoke PDE: ") + errorText);
    return false;
  }

  const char* failure = nullptr;
  FailureKind kind = FailureKind::BUS;
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  if (!quen_send_msg(mConnection, QUEN_CAT_REQUEST, load.data(), static_cast<int>(load.size()))) {
    // A design environment that ended at once refuses the request. The end of its
    // connection, waiting to be read by then, tells that apart from a failing bus.
    failure = "Couldn't load the Orvane.tov start script in PDE";
    while (quen_wait_timeout(mConnection, &category, text, 0) == 1) {
      if (category == QUEN_CAT_PEER_GONE) {
        failure = "PDE died while executing startup TOV command";
        kind = FailureKind::START;
        break;
      }
    }
  }
  // A start script that never finishes loading (a FIFO, say) would hold the application
  // for ever; the wait has a limit, for the whole load.
  const double timeout = detail::secondsFromEnvironment(kStartTimeoutVariable, kDefaultStartTimeout);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
  std::string timedOut;
  // A runner's deadline that comes first ends the load there.
  const bool runnerFirst = mHasDeadline && mDeadline < deadline;
  const auto until = runnerFirst ? mDeadline : deadline;
  while (failure == nullptr) {
    const int waited = quen_wait_timeout(mConnection, &category, text, millisecondsUntil(until));
    if (waited < 0 && runnerFirst) {
      failure = "Timed out waiting for PDE to load the Orvane.tov start script";
      kind = FailureKind::TIMEOUT;
    } else if (waited < 0) {
      timedOut = "Timed out after " + secondsText(timeout) +
                 " s waiting for PDE to load the Orvane.tov start script (" +
                 kStartTimeoutVariable + " sets the limit in seconds)";
      failure = timedOut.c_str();
      kind = FailureKind::START;
    } else if (waited == 0) {
      failure = "Error while waiting for PDE to load the Orvane.tov start script";
    } else if (category == QUEN_CAT_NEGATIVE_REPLY) {
      failure = "PDE error executing startup TOV command";
      kind = FailureKind::START;
    } else if (category == QUEN_CAT_PEER_GONE) {
      failure = "PDE died while executing startup TOV command";
      kind = FailureKind::START;
    } else if (category == QUEN_CAT_REPLY) {
      break;
    }
  }
  if (failure != nullptr) {
    report(failure);
    noteFailure(kind, kind == FailureKind::TIMEOUT ? "loading the start script" : failure);
    if (kind == FailureKind::TIMEOUT) mWaitReachedDeadline.store(true);
    quen_kill_grace(mConnection, kind == FailureKind::TIMEOUT ? mGraceMs : -1);
    mConnection = -1;
    return false;
  }

  app->setQuenResponder(mConnection, createQuenResponder());
  mStarted = true;
  mGeneration = quen_generation();
  return true;
}

bool PDE::stop() {
  forgetEarlierBus();
  if (!mStarted) return true;
  if (App* app = App::getInstance()) app->clearQuenResponder(mConnection);
  if (!quen_kill(mConnection)) {
    report("Couldn't shut down PDE.");
    return false;
  }
  mConnection = -1;
  mStarted = false;
  return true;
}

bool PDE::eval(const std::string& token, const std::string& script) {
  // The design environment reads a message's text up to its first NUL: the rest of
  // such a script would be lost without a word.
  if (script.find('\0') != std::string::npos) {
    report("Couldn't send DO_SCRIPT command to PDE: the script holds a NUL byte: " + script);
    return false;
  }
  if (!start()) return false;
  const std::string request = "DO_SCRIPT " + token + " " + script;
  // A request longer than a bus message is refused by the bus, like any failed send.
  // Under a runner's deadline, a design environment that has stopped reading holds the
  // send only until the deadline; it then ends as a wait that timed out would.
  int sent = 0;
  if (request.size() <= static_cast<std::size_t>(INT_MAX)) {
    const int length = static_cast<int>(request.size());
    sent = mHasDeadline ? quen_send_msg_timeout(mConnection, QUEN_CAT_REQUEST, request.data(),
                                                length, millisecondsUntil(mDeadline))
                        : quen_send_msg(mConnection, QUEN_CAT_REQUEST, request.data(), length);
  }
  if (sent < 0) {
    report("Timed out sending DO_SCRIPT command to PDE: " + script);
    noteFailure(FailureKind::TIMEOUT,
                "sending to the design environment: " + describeScript(token, script));
    mWaitReachedDeadline.store(true);
    endPeer(mGraceMs, FailureKind::TIMEOUT, kTimedOut);
    return false;
  }
  if (sent == 0) {
    report("Couldn't send DO_SCRIPT command to PDE: " + script);
    noteFailure(FailureKind::BUS,
                "Couldn't send DO_SCRIPT command to PDE: " + describeScript(token, script));
    return false;
  }
  return true;
}

Orvane::QuenResponder* PDE::createQuenResponder() { return new QuenResponder(); }

std::string PDE::getUniqueToken() {
  char token[16];
  do {
    sTokenCounter = sTokenCounter == INT_MAX ? 1 : sTokenCounter + 1;
    std::snprintf(token, sizeof token, "%04d", sTokenCounter);
  } while (mScripts.count(token) != 0);
  return token;
}

void PDE::registerScript(TOVScript* script) {
  script->mToken = getUniqueToken();
  mScripts[script->mToken] = script;
}

void PDE::unregisterScript(TOVScript* script) { mScripts.erase(script->mToken); }

void PDE::scriptFinished(TOVScript* script, const std::string& text, bool isError) {
  if (isError)
    script->setFinishedWithError(text);
  else
    script->setFinishedWithResult(text);
}

void PDE::designEnvironmentGone(int connection) {
  if (!mStarted || connection != mConnection) return;
  std::string pending;
  for (auto& entry : mScripts) {
    if (!entry.second->pending()) continue;
    if (pending.empty())
      pending = " while " + describeScript(entry.first, entry.second->script()) + " ran";
    scriptFinished(entry.second, kExited, true);
    entry.second->mFailureKind = FailureKind::DIED;
  }
  // A design environment that goes between scripts has failed no test yet; the next
  // script starts a new one.
  if (!pending.empty()) noteFailure(FailureKind::DIED, std::string(kExited) + pending);
  // The application drops the responder itself once this message has been seen.
  report("PDE exited");
  mGoneConnection = mConnection;
  mStarted = false;
  mConnection = -1;
}

void PDE::setDeadline(std::chrono::steady_clock::time_point deadline, int graceMs) {
  PDE* pde = getInstance();
  pde->mHasDeadline = true;
  pde->mDeadline = deadline;
  pde->mGraceMs = graceMs;
  pde->mWaitReachedDeadline.store(false);
}

void PDE::clearDeadline() {
  PDE* pde = getInstance();
  pde->mHasDeadline = false;
  pde->mWaitReachedDeadline.store(false);
}

PDE::FailureKind PDE::takeFailure(std::string& description) {
  PDE* pde = getInstance();
  description = pde->mFailureText;
  const FailureKind kind = pde->mFailure;
  pde->mFailure = FailureKind::NONE;
  pde->mFailureText.clear();
  return kind;
}

bool PDE::shutDown(int graceMs) {
  return getInstance()->endPeer(graceMs, FailureKind::DIED, kEnded);
}

bool PDE::waitReachedDeadline() {
  // Before any PDE exists no wait can have begun; reading needs no singleton then.
  return sInstance != nullptr && sInstance->mWaitReachedDeadline.load();
}

void PDE::noteFailure(FailureKind kind, const std::string& description) {
  if (mFailure != FailureKind::NONE) return;
  mFailure = kind;
  mFailureText = description;
}

bool PDE::endPeer(int graceMs, FailureKind kind, const char* text) {
  forgetEarlierBus();
  if (!mStarted) return true;
  if (App* app = App::getInstance()) app->clearQuenResponder(mConnection);
  if (!quen_kill_grace(mConnection, graceMs)) {
    report("Couldn't shut down PDE.");
    return false;
  }
  mConnection = -1;
  mStarted = false;
  // No completion can come now from the peer that ran them.
  for (auto& entry : mScripts) {
    if (!entry.second->pending()) continue;
    scriptFinished(entry.second, text, true);
    entry.second->mFailureKind = kind;
  }
  return true;
}

void PDE::deadlineReached(TOVScript* script) {
  noteFailure(FailureKind::TIMEOUT, "waiting for the design environment: " +
                                        describeScript(script->mToken, script->mScript));
  mWaitReachedDeadline.store(true);
  endPeer(mGraceMs, FailureKind::TIMEOUT, kTimedOut);
  // A script of a link that was not up (an earlier bus) is finished here all the same.
  if (script->pending()) {
    scriptFinished(script, kTimedOut, true);
    script->mFailureKind = FailureKind::TIMEOUT;
  }
}

void PDE::reply(int connection, QuenCatE category, char* text) {
  if (!mHasDeadline) {
    quen_send_msg(connection, category, text, 0);
    return;
  }
  // Past the deadline the design environment is about to be ended: answering what it
  // still has queued would only hold the test longer.
  const int left = millisecondsUntil(mDeadline);
  if (left > 0) (void)quen_send_msg_timeout(connection, category, text, 0, left);
}

PDE::QuenResponder::~QuenResponder() = default;

bool PDE::QuenResponder::handleQuenMessage(int connection, QuenCatE category, char* text) {
  PDE* pde = PDE::getInstance();
  if (category == QUEN_CAT_PEER_GONE) {
    pde->designEnvironmentGone(connection);
    return false;
  }
  if (category != QUEN_CAT_REQUEST) return false;
  detail::Completion completion;
  if (!detail::parseCompletion(text, completion)) return false;
  auto found = pde->mScripts.find(completion.token);
  if (found == pde->mScripts.end()) {
    pde->reply(connection, QUEN_CAT_NEGATIVE_REPLY, text);
    return true;
  }
  pde->scriptFinished(found->second, completion.text, !completion.success);
  pde->reply(connection, QUEN_CAT_REPLY, text);
  return true;
}

}  // namespace Orvane::InvkSvc
