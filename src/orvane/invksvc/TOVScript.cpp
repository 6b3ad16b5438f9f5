#include <quen/quen.h>
#include <orvane/invksvc/PDE.h>
#include <orvane/invksvc/TOVScript.h>
#include <orvane/invksvc/Transcript.h>
#include <orvane/utils/FileSystem.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace Orvane::InvkSvc {

namespace {
const char kReceiveFailed[] = "couldn't receive from the bus";

// Null unless the runner is running a test: then scripts report to it as they go.
TranscriptSink* sTranscript = nullptr;

void noteFinished(const TOVScript& script) {
  if (sTranscript != nullptr) sTranscript->scriptFinished(script);
}
}  // namespace

TranscriptSink::~TranscriptSink() = default;

TranscriptSink* setTranscriptSink(TranscriptSink* sink) {
  TranscriptSink* previous = sTranscript;
  sTranscript = sink;
  return previous;
}

TranscriptSink* transcriptSink() { return sTranscript; }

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
  if (sTranscript != nullptr) sTranscript->scriptSent(*this, sent);
  return sent;
}

bool TOVScript::wait() {
  if (!mPending) return mFinished;
  PDE* pde = PDE::getInstance();
  if (pde->mHasDeadline) {
    if (!waitUntil(pde->mDeadline)) {
      pde->deadlineReached(this);
      throw TimedOut();
    }
    return true;
  }
  while (!mFinished) {
    if (!quen_recv_read_and_parse_message(0)) {
      // A bus that can no longer deliver would otherwise keep this loop spinning.
      setFinishedWithError(kReceiveFailed);
      mFailureKind = PDE::FailureKind::BUS;
      pde->noteFailure(PDE::FailureKind::BUS, kReceiveFailed);
    }
  }
  return true;
}

bool TOVScript::wait(int timeoutMs) {
  if (!mPending) return mFinished;
  const auto own =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  PDE* pde = PDE::getInstance();
  const bool runnerFirst = pde->mHasDeadline && pde->mDeadline <= own;
  if (waitUntil(runnerFirst ? pde->mDeadline : own)) return true;
  if (!runnerFirst) return false;
  pde->deadlineReached(this);
  throw TimedOut();
}

bool TOVScript::waitUntil(std::chrono::steady_clock::time_point until) {
  while (!mFinished) {
    const int fd = quen_fd();
    if (fd < 0) {
      setFinishedWithError(kReceiveFailed);
      mFailureKind = PDE::FailureKind::BUS;
      PDE::getInstance()->noteFailure(PDE::FailureKind::BUS, kReceiveFailed);
      break;
    }
    // quen_fd is readable while any connection has traffic or messages are queued, so
    // waiting on it and then dispatching what is there misses nothing.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd poller{fd, POLLIN, 0};
    const int ready =
        ::poll(&poller, 1, left > 0 ? (left > INT_MAX ? INT_MAX : static_cast<int>(left)) : 0);
    if (ready < 0 && errno != EINTR) {
      setFinishedWithError(kReceiveFailed);
      mFailureKind = PDE::FailureKind::BUS;
      PDE::getInstance()->noteFailure(PDE::FailureKind::BUS, kReceiveFailed);
      break;
    }
    if (ready > 0) quen_dispatch_pending();
    // A peer that never stops sending keeps the descriptor readable: the time still
    // runs out.
    if (!mFinished && left <= 0) return false;
  }
  return true;
}

void TOVScript::setFinishedWithResult(const std::string& text) {
  mFailureKind = PDE::FailureKind::NONE;
  mResult = text;
  mFailed = false;
  mFinished = true;
  mPending = false;
  noteFinished(*this);
}

void TOVScript::setFinishedWithError(const std::string& text) {
  mFailureKind = PDE::FailureKind::NONE;
  mResult = text;
  mFailed = true;
  mFinished = true;
  mPending = false;
  noteFinished(*this);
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
