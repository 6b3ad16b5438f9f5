#include <orvane/app/App.h>
#include <orvane/bus/quen.h>
#include <orvane/invksvc/PDE.h>
#include <orvane/invksvc/TOVScript.h>
#include <orvane/invksvc/detail/CompletionParser.h>
#include <orvane/utils/StringUtils.h>

#include <cassert>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Orvane::InvkSvc {

namespace {

const char kProgram[] = "zerithde";
const char kProgramVariable[] = "ORVANE_PDE_PROGRAM";
const char kOptions[] = "-env de_sim -ng";
const char kExited[] = "design environment exited";

void report(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

PDE* PDE::sInstance = nullptr;
int PDE::sTokenCounter = 0;

PDE::PDE() : mStarted(false), mConnection(-1), mGoneConnection(-1) { sInstance = this; }

PDE::~PDE() {
  stop();
  sInstance = nullptr;
}

PDE* PDE::getInstance() {
  if (sInstance == nullptr) new PDE();
  return sInstance;
}

std::string* PDE::findOrvaneTov() {
  if (const char* home = std::getenv("HOME")) {
    if (std::string* found =
            TOVScript::findScriptFile(std::string(home) + "/zerith/orvane/tov/Orvane", false))
      return found;
  }
  const char* zerithDir = std::getenv("ZERITH_DIR");
  if (zerithDir == nullptr) return nullptr;
  if (std::string* found =
          TOVScript::findScriptFile(std::string(zerithDir) + "/custom/orvane/tov/Orvane", false))
    return found;
  return TOVScript::findScriptFile(std::string(zerithDir) + "/orvane/tov/Orvane", false);
}

bool PDE::start() {
  if (mStarted) return true;
  std::string* path = findOrvaneTov();
  if (path == nullptr) {
    report("Couldn't find Orvane.tov");
    return false;
  }
  const std::string load = "TOV load( \"" + Utils::escapeString(*path) + "\" );";
  delete path;

  App* app = App::getInstance();
  if (app == nullptr) {
    // Completions reach scripts only through the application's bus callback.
    report("Couldn't invoke PDE: no application is running");
    return false;
  }
  if (mGoneConnection >= 0) {
    quen_kill(mGoneConnection);
    mGoneConnection = -1;
  }
  const char* program = std::getenv(kProgramVariable);
  if (program == nullptr || *program == '\0') program = kProgram;
  char errorText[QUEN_ERROR_BUFFER_SIZE] = "";
  if (!quen_invoke(&mConnection, program, "", kOptions, 0, errorText, "")) {
    errorText[sizeof errorText - 1] = '\0';
    report(std::string("Couldn't invoke PDE: ") + errorText);
    return false;
  }

  const char* failure = nullptr;
  if (!quen_send_msg(mConnection, QUEN_CAT_REQUEST, load.data(), static_cast<int>(load.size()))) {
    failure = "Couldn't load the Orvane.tov start script in PDE";
  }
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  char scratch[8];
  while (failure == nullptr) {
    if (!quen_wait(mConnection, &category, text, scratch, 8, 0)) {
      failure = "Error while waiting for PDE to load the Orvane.tov start script";
    } else if (category == QUEN_CAT_NEGATIVE_REPLY) {
      failure = "PDE error executing startup TOV command";
    } else if (category == QUEN_CAT_PEER_GONE) {
      failure = "PDE died while executing startup TOV command";
    } else if (category == QUEN_CAT_REPLY) {
      break;
    }
  }
  if (failure != nullptr) {
    report(failure);
    quen_kill(mConnection);
    mConnection = -1;
    return false;
  }

  app->setQuenResponder(mConnection, createQuenResponder());
  mStarted = true;
  return true;
}

bool PDE::stop() {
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
  if (!start()) return false;
  const std::string request = "DO_SCRIPT " + token + " " + script;
  // A request longer than a bus message is refused by the bus, like any failed send.
  if (request.size() > static_cast<std::size_t>(INT_MAX) ||
      !quen_send_msg(mConnection, QUEN_CAT_REQUEST, request.data(),
                     static_cast<int>(request.size()))) {
    report("Couldn't send DO_SCRIPT command to PDE: " + script);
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
  for (auto& entry : mScripts) {
    if (entry.second->pending()) scriptFinished(entry.second, kExited, true);
  }
  // The application drops the responder itself once this message has been seen.
  report("PDE exited");
  mGoneConnection = mConnection;
  mStarted = false;
  mConnection = -1;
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
    quen_send_msg(connection, QUEN_CAT_NEGATIVE_REPLY, text, 0);
    return true;
  }
  pde->scriptFinished(found->second, completion.text, !completion.success);
  quen_send_msg(connection, QUEN_CAT_REPLY, text, 0);
  return true;
}

}  // namespace Orvane::InvkSvc
