#include <orvane/bus/quen.h>
#include <orvane/invksvc/PDE.h>
#include <orvane/invksvc/TOVScript.h>
#include <orvane/utils/FileSystem.h>

namespace Orvane::InvkSvc {

namespace {
const char kReceiveFailed[] = "couldn't receive from the bus";
}

TOVScript::TOVScript() : TOVScript(std::string()) {}

TOVScript::TOVScript(const std::string& script)
    : mScript(script), mPending(false), mFinished(false), mFailed(false) {
  PDE::getInstance()->registerScript(this);
}

TOVScript::TOVScript(const TOVScript& other) : TOVScript(other.mScript) {}

TOVScript::~TOVScript() { PDE::getInstance()->unregisterScript(this); }

bool TOVScript::eval() {
  if (mPending) return false;
  mPending = true;
  mFinished = false;
  mFailed = false;
  // No completion will come for a request that was never sent: leave the script
  // idle so that wait() does not block and a later eval() may try again.
  const bool sent = PDE::getInstance()->eval(mToken, mScript);
  if (!sent) mPending = false;
  return sent;
}

bool TOVScript::wait() {
  if (!mPending) return mFinished;
  while (!mFinished) {
    if (!quen_recv_read_and_parse_message(0)) {
      // A bus that can no longer deliver would otherwise keep this loop spinning.
      setFinishedWithError(kReceiveFailed);
    }
  }
  return true;
}

void TOVScript::setFinishedWithResult(const std::string& text) {
  mResult = text;
  mFailed = false;
  mFinished = true;
  mPending = false;
}

void TOVScript::setFinishedWithError(const std::string& text) {
  mResult = text;
  mFailed = true;
  mFinished = true;
  mPending = false;
}

std::string* TOVScript::findScriptFile(const std::string& base, bool preferOvt) {
  const std::string tov = base + ".tov";
  const std::string ovt = base + ".ovt";
  const std::string& first = preferOvt ? ovt : tov;
  const std::string& second = preferOvt ? tov : ovt;
  if (Utils::FileSystem::exists(first)) return new std::string(first);
  if (Utils::FileSystem::exists(second)) return new std::string(second);
  return nullptr;
}

}  // namespace Orvane::InvkSvc
