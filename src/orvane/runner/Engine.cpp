#include <orvane/runner/Engine.h>

#include <orvane/invksvc/PDE.h>
#include <orvane/invksvc/TOVScript.h>
#include <orvane/logs/Listener.h>
#include <orvane/logs/Msg.h>
#include <orvane/runner/Case.h>
#include <orvane/runner/Check.h>
#include <orvane/runner/Transcript.h>
#include <orvane/runner/detail/CaseTest.h>
#include <orvane/runner/detail/Children.h>
#include <orvane/runner/detail/Escape.h>
#include <orvane/runner/detail/ReportFile.h>
#include <orvane/runner/detail/Watchdog.h>
#include <orvane/tagspace/_Test.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace Orvane::Runner {

namespace {

using Clock = std::chrono::steady_clock;

const char* const sTerminated = "terminated";
const char* const sMaxFailures = "maximum failures reached";
// A failure message holds every ERROR line of the test; this many bytes of them.
const std::size_t sMessageLimit = 4096;

using InvkSvc::PDE;

// The longest limit taken as it is; anything above (days, years) is taken as this, so
// that a deadline stays far inside the clock's range.
constexpr double sLongestLimit = 1e8;

// An error that a new design environment may cure: its own failure, the bus's or a
// time-out, as opposed to the test's exception or failure.
bool isEnvironmentError(const Result& result) {
  return (result.status == Status::ERROR || result.status == Status::TIMEOUT) &&
         (result.errorKind == ErrorKind::DESIGN_ENVIRONMENT || result.errorKind == ErrorKind::BUS ||
          result.errorKind == ErrorKind::TIMEOUT);
}

// "1.0", "2.5", "0.25": seconds as a person would write a limit.
std::string secondsText(double seconds) {
  char text[32];
  if (std::fabs(seconds * 10 - std::round(seconds * 10)) < 1e-9)
    std::snprintf(text, sizeof text, "%.1f", seconds);
  else
    std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

int millisecondsOf(double seconds) {
  if (!(seconds > 0)) return 0;
  return seconds > 1e6 ? 1000000000 : static_cast<int>(std::lround(seconds * 1000));
}

// Keeps a test's messages for its result, up to a byte limit shared by all its
// attempts, collects its ERROR texts for the failure message and passes everything on
// to the echo on standard error.
class Capture : public Logs::Listener {
 public:
  Capture(Result& result, std::size_t limit, Logs::Listener* echo, std::mutex& guard)
      : mResult(result), mLimit(limit), mEcho(echo), mGuard(guard) {
    for (const LogLine& line : result.log) mUsed += line.text.size();
  }

  void receive(Logs::Broadcaster* source, Logs::Msg* msg) override {
    const std::string& text = msg->text;
    if (msg->type() == Logs::ERROR) {
      ++mErrors;
      if (mErrorText.size() < sMessageLimit) {
        if (!mErrorText.empty()) mErrorText += '\n';
        mErrorText += text;
      } else {
        mErrorBytesCut += text.size() + 1;
      }
    }
    {
      const std::lock_guard<std::mutex> lock(mGuard);
      if (mResult.droppedLogBytes == 0 && mUsed + text.size() <= mLimit) {
        mResult.log.push_back(LogLine{static_cast<int>(msg->type()), text});
        mUsed += text.size();
      } else {
        mResult.droppedLogBytes += text.size();
      }
    }
    if (mEcho != nullptr) mEcho->receive(source, msg);
  }

  int errors() const { return mErrors; }
  std::string errorText() const {
    if (mErrorBytesCut == 0) return mErrorText;
    return mErrorText + "\n" + Detail::moreBytes(mErrorBytesCut);
  }

 private:
  Result& mResult;
  std::size_t mLimit;
  Logs::Listener* mEcho;
  std::mutex& mGuard;
  std::size_t mUsed = 0;
  int mErrors = 0;
  std::string mErrorText;
  unsigned long mErrorBytesCut = 0;
};

// A test's messages as the standard-error listener writes them (label, text, line
// feed, in one write), except that control characters other than the line breaks of a
// message of several lines are shown escaped: a test's output cannot clear the screen
// or retitle the terminal that runs it.
class EscapedStderr : public Logs::Listener {
 public:
  void receive(Logs::Broadcaster*, Logs::Msg* msg) override {
    std::string record;
    if (const char* label = Detail::logTypeLabel(msg->type())) {
      record += '[';
      record += label;
      record += "] ";
    }
    const std::string& text = msg->text;
    for (std::size_t from = 0;;) {
      const std::size_t end = text.find('\n', from);
      record += Detail::escapeControls(std::string_view(text).substr(from, end - from));
      if (end == std::string::npos) break;
      record += '\n';
      from = end + 1;
    }
    record += '\n';
    (void)Detail::writeAll(STDERR_FILENO, record);
  }
};

}  // namespace

Engine::Engine(RunOptions options, std::vector<Reporter*> reporters)
    : mOptions(options),
      mReporters(std::move(reporters)),
      mStderr(std::make_unique<EscapedStderr>()),
      mEcho(mStderr.get(), options.threshold) {}

Engine::~Engine() = default;

template <typename F>
void Engine::forEachReporter(F f) {
  for (Reporter* reporter : mReporters)
    if (!mOffThread || reporter->reportsFromAnyThread()) f(reporter);
}

bool Engine::open(std::string& error) { return openAll(mReporters, error); }

bool Engine::openAll(const std::vector<Reporter*>& reporters, std::string& error) {
  for (std::size_t i = 0; i < reporters.size(); ++i) {
    bool opened = false;
    // An application's reporter may throw instead of refusing; either way the reports
    // opened before it are taken back. Its reason is its own text, shown escaped.
    try {
      opened = reporters[i]->open(error);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "a reporter could not be opened (unknown exception)";
    }
    if (opened) continue;
    error = Detail::escapeControls(error);
    while (i-- > 0) reporters[i]->abandon();
    return false;
  }
  return true;
}

int Engine::exitStatus(const RunSummary& summary) {
  if (summary.failed > 0 || summary.timeouts > 0) return 2;
  if (summary.errors > 0) return 3;
  if (summary.testTags.empty()) return 4;
  return 0;
}

int Engine::exitStatus(const RunSummary& summary, const std::vector<Reporter*>& reporters) {
  const int status = exitStatus(summary);
  return status == 0 && !intact(reporters) ? 1 : status;
}

bool Engine::intact(const std::vector<Reporter*>& reporters) {
  for (const Reporter* reporter : reporters)
    if (!reporter->intact()) return false;
  return true;
}

Result Engine::describe(const Item& item, int repetition) const {
  Result result;
  result.tag = item.tag;
  result.shortcuts = item.shortcuts;
  result.repetition = repetition;
  if (item.testCase != nullptr) {
    result.group = item.testCase->group();
    result.family = item.testCase->family();
    result.weight = item.testCase->weight();
  } else if (item.test != nullptr) {
    result.group = item.test->group();
    result.family = item.test->family();
    result.weight = item.test->weight();
  }
  return result;
}

RunSummary Engine::run(const std::vector<Item>& items, const std::vector<std::string>& selectedTags) {
  begin(items, selectedTags);
  while (step()) {
  }
  return mSummary;
}

void Engine::begin(const std::vector<Item>& items, const std::vector<std::string>& selectedTags) {
  mSummary = RunSummary();
  mSummary.selectedTags = selectedTags;
  mSummary.testTags.reserve(items.size());
  for (const Item& item : items) mSummary.testTags.push_back(item.tag);
  mSummary.repetitions = 1;
  mItems = &items;
  mRunThread = std::this_thread::get_id();
  mRunning = true;
  mPosition = 0;
  mRepetition = 1;
  mFailures = 0;
  mPassFailed = false;
  mStopReason.clear();
  mStart = Clock::now();
  mChildren = std::make_unique<Detail::Children>(mOptions.endTestChildren);
  mChildren->snapshot();
  for (Reporter* reporter : mReporters) reporter->runStarted(mSummary);
  if (items.empty()) finish(std::string());
}

bool Engine::step() {
  if (!mRunning) return false;
  const std::vector<Item>& items = *mItems;
  const int total = static_cast<int>(items.size());
  const int passes = mOptions.repeat < 1 ? 1 : mOptions.repeat;
  const bool unbounded = mOptions.repeatUntilFail && mOptions.repeat <= 1;

  if (mOptions.beforeEachTest) {
    mOptions.beforeEachTest();
    if (!mRunning) return false;
  }
  const Item& item = items[mPosition];
  const int index = static_cast<int>(mPosition) + 1;
  mInStep = true;
  mAbortRequested = false;
  mCurrent = describe(item, mRepetition);
  for (Reporter* reporter : mReporters) reporter->testStarted(mCurrent, index, total);
  mInTest = true;
  Result result = runItem(item, mCurrent);
  // A terminate from inside the test has ended the run and told the reporters.
  if (!mRunning) {
    mInStep = false;
    return false;
  }
  mInTest = false;
  if (mAbortRequested && !isFailure(result.status)) {
    result.status = Status::NOT_RUN;
    result.message = "not run (aborted)";
    result.errorKind.clear();
  }
  mAbortRequested = false;
  count(result);
  for (Reporter* reporter : mReporters) reporter->testEnded(result, index, total);
  mInStep = false;
  if (!mRunning) return false;

  bool passEnds = mPosition + 1 >= items.size();
  if (isFailure(result.status)) {
    mPassFailed = true;
    if (mOptions.maxFailures > 0 && ++mFailures >= mOptions.maxFailures) {
      const bool more = mPosition + 1 < items.size() ||
                        (!mOptions.repeatUntilFail && mRepetition < passes);
      if (more) mStopReason = sMaxFailures;
      endTheRest(mPosition + 1, "not run (maximum failures reached)");
      passEnds = true;
    }
  }
  if (!passEnds) {
    ++mPosition;
    return true;
  }
  if (!mStopReason.empty() || (mOptions.repeatUntilFail && mPassFailed) ||
      !(unbounded || mRepetition + 1 <= passes)) {
    finish(mStopReason);
    return false;
  }
  ++mRepetition;
  mSummary.repetitions = mRepetition;
  mPosition = 0;
  mPassFailed = false;
  return true;
}

void Engine::terminate() {
  if (!mRunning) return;
  cut(sTerminated);
}

void Engine::stop(const std::string& reason) {
  if (!mRunning || mInStep) return;
  cut(reason);
}

void Engine::abortRunning() {
  if (mRunningTest == nullptr) return;
  mAbortRequested = true;
  mRunningTest->abort();
}

void Engine::cut(const std::string& reason) {
  const std::string message = "not run (" + reason + ")";
  if (mInTest) {
    mInTest = false;
    Result result = mCurrent;
    result.status = Status::NOT_RUN;
    result.message = message;
    count(result);
    const int total = static_cast<int>(mItems->size());
    forEachReporter([&](Reporter* reporter) {
      reporter->testEnded(result, static_cast<int>(mPosition) + 1, total);
    });
  }
  // Between two steps mPosition is the next test, which has not run.
  endTheRest(mInStep ? mPosition + 1 : mPosition, message);
  finish(reason);
}

void Engine::endTheRest(std::size_t first, const std::string& message) {
  const int total = static_cast<int>(mItems->size());
  for (std::size_t i = first; i < mItems->size(); ++i) {
    Result result = describe((*mItems)[i], mRepetition);
    result.message = message;
    count(result);
    forEachReporter(
        [&](Reporter* reporter) { reporter->testEnded(result, static_cast<int>(i) + 1, total); });
  }
}

void Engine::finish(const std::string& stopReason) {
  mSummary.stopReason = stopReason;
  mSummary.seconds = std::chrono::duration<double>(Clock::now() - mStart).count();
  mRunning = false;
  forEachReporter([&](Reporter* reporter) { reporter->runEnded(mSummary); });
  mItems = nullptr;
  // The watchdog's thread ends the process next; the subreaper stays until then.
  if (!mOffThread) mChildren.reset();
}

void Engine::count(const Result& result) {
  switch (result.status) {
    case Status::PASSED: ++mSummary.passed; break;
    case Status::FAILED: ++mSummary.failed; break;
    case Status::ERROR: ++mSummary.errors; break;
    case Status::SKIPPED: ++mSummary.skipped; break;
    case Status::TIMEOUT: ++mSummary.timeouts; break;
    case Status::NOT_RUN: ++mSummary.notRun; break;
    case Status::FLAKY: ++mSummary.flaky; break;
  }
  if (result.status == Status::PASSED || result.status == Status::FLAKY) mSummary.score += result.weight;
  if (result.status != Status::SKIPPED && result.status != Status::NOT_RUN)
    mSummary.maxScore += result.weight;
}

Result Engine::runItem(const Item& item, Result result) {
  const int retries = mOptions.retries > 0 ? mOptions.retries : 0;
  const int errorRetries = mOptions.retriesOnError > 0 ? mOptions.retriesOnError : 0;
  // The attempts that the kind of the last failure allows: each kind of retry has a
  // count of its own, and attempts already made for the other kind stay counted.
  int attempts = 1;
  int retried = 0, errorRetried = 0;
  std::string firstFailure;
  for (int n = 1;; ++n) {
    if (n > 1)
      result.log.push_back(LogLine{Logs::INFO, "attempt " + std::to_string(n) + " of " +
                                                   std::to_string(attempts)});
    Status status = Status::PASSED;
    std::string message, errorKind;
    mAttempt = n;
    attempt(item, result, status, message, errorKind);
    result.attempts = n;
    if (status == Status::PASSED && n > 1) {
      result.status = Status::FLAKY;
      result.message = errorRetried > 0 ? "flaky (design environment)"
                                        : "passed on attempt " + std::to_string(n) + " of " +
                                              std::to_string(attempts) + " after: " + firstFailure;
      result.errorKind.clear();
      break;
    }
    result.status = status;
    result.message = message;
    result.errorKind = errorKind;
    if (!isFailure(status) || mAbortRequested) break;
    if (firstFailure.empty()) firstFailure = message;
    if (isEnvironmentError(result) && errorRetried < errorRetries) {
      ++errorRetried;
      attempts = 1 + retried + errorRetries;
      // The retry gets a design environment of its own, started by its first script.
      PDE::shutDown(millisecondsOf(mOptions.graceSeconds));
      continue;
    }
    // --retries is for failures; what the design environment or the bus did is not.
    if (isEnvironmentError(result)) break;
    if (retried < retries) {
      ++retried;
      attempts = 1 + errorRetried + retries;
      continue;
    }
    break;
  }
  if (result.droppedLogBytes > 0)
    result.log.push_back(LogLine{Logs::INFO, Detail::moreBytes(result.droppedLogBytes)});
  return result;
}

void Engine::attempt(const Item& item, Result& result, Status& status, std::string& message,
                     std::string& errorKind) {
  if (item.testCase != nullptr) {
    Detail::CaseTest test(*item.testCase);
    runTest(test, result, status, message, errorKind);
  } else if (item.test != nullptr) {
    runTest(*item.test, result, status, message, errorKind);
  } else {
    status = Status::ERROR;
    message = "no test object is registered for this tag";
    errorKind = ErrorKind::NO_TEST;
  }
}

double Engine::limitOf(Tests::_Test& test) const {
  const double own = test.timeoutSeconds();
  const double limit = own >= 0 ? own : mOptions.timeoutSeconds;
  if (!(limit > 0)) return 0;
  return limit > sLongestLimit ? sLongestLimit : limit;
}

void Engine::runTest(Tests::_Test& test, Result& result, Status& status, std::string& message,
                     std::string& errorKind) {
  Capture capture(result, mOptions.logLimit, mOptions.echo ? &mEcho : nullptr, mLiveMutex);
  test.log().addListener(&capture);
  mRunningTest = &test;
  {
    const std::lock_guard<std::mutex> lock(mLiveMutex);
    mLive = &result;
  }
  std::string linkFailure;
  // What went wrong with the link before this test is not this test's.
  PDE::takeFailure(linkFailure);
  const double limit = limitOf(test);
  const int graceMs = millisecondsOf(mOptions.graceSeconds);
  // The test's TOV scripts go to its log while it runs; attempts counts the ones before.
  TestTranscript transcript(test.log(), result, result.attempts + 1, &mLiveMutex);
  const auto start = Clock::now();
  mAttemptStart = start;
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
  if (limit > 0) {
    if (!mWatchdog) {
      mWatchdog = std::make_unique<Detail::Watchdog>(
          [this] {
            if (mRunningTest != nullptr) mRunningTest->abort();
          },
          [] { return PDE::waitReachedDeadline(); }, [this] { takeOver(); });
    }
    mLimit = limit;
    PDE::setDeadline(deadline, graceMs);
    mWatchdog->arm(deadline, std::chrono::milliseconds(graceMs), mOptions.endProcessOnHang);
  }
  int code = 0;
  bool ran = false;
  bool timedOutInWait = false;
  try {
    if (test.prerequisitesSatisfied()) {
      ran = true;
      code = test.exec();
    } else {
      status = Status::SKIPPED;
      message = test.skipReason();
      if (message.empty()) message = "prerequisites not met";
    }
  } catch (const Tests::Check::Stop&) {
    // A requirement outside a Case: its failure is on the log.
    code = 1;
  } catch (const InvkSvc::TOVScript::TimedOut&) {
    timedOutInWait = true;
  } catch (const std::exception& e) {
    status = Status::ERROR;
    message = e.what();
    errorKind = ErrorKind::EXCEPTION;
  } catch (...) {
    status = Status::ERROR;
    message = "unknown exception";
    errorKind = ErrorKind::EXCEPTION;
  }
  transcript.end();
  const auto end = Clock::now();
  bool expired = false;
  if (limit > 0) {
    mWatchdog->disarm();
    PDE::clearDeadline();
    expired = timedOutInWait || mWatchdog->expired() || end >= deadline;
  }
  {
    const std::lock_guard<std::mutex> lock(mLiveMutex);
    mLive = nullptr;
  }
  result.seconds += std::chrono::duration<double>(end - start).count();
  mRunningTest = nullptr;
  test.log().removeListener(&capture);
  const PDE::FailureKind link = PDE::takeFailure(linkFailure);
  if (mChildren) mChildren->endNew(graceMs);
  if (expired) {
    status = Status::TIMEOUT;
    errorKind = ErrorKind::TIMEOUT;
    message = "timed out after " + secondsText(limit) + " s";
    if (link == PDE::FailureKind::TIMEOUT) message += " " + linkFailure;
    return;
  }
  if (!ran) return;
  if (status != Status::ERROR && code == 0 && capture.errors() == 0) {
    status = Status::PASSED;
    return;
  }
  if (status != Status::ERROR) {
    status = Status::FAILED;
    message =
        capture.errors() > 0 ? capture.errorText() : "exec() returned " + std::to_string(code);
  }
  // A test that failed while the design environment or the bus failed under it
  // reports that, not the design: an error, which a retry on a new one may cure.
  if (link == PDE::FailureKind::DIED || link == PDE::FailureKind::START) {
    status = Status::ERROR;
    errorKind = ErrorKind::DESIGN_ENVIRONMENT;
    message = link == PDE::FailureKind::START
                  ? "the design environment could not start: " + linkFailure
                  : "the " + linkFailure;
  } else if (link == PDE::FailureKind::BUS) {
    status = Status::ERROR;
    errorKind = ErrorKind::BUS;
    message = "the bus failed: " + linkFailure;
  }
}

void Engine::takeOver() {
  mOffThread = true;
  // What the test logged and the scripts it sent, as far as it got.
  Result result;
  {
    const std::lock_guard<std::mutex> lock(mLiveMutex);
    result = mLive != nullptr ? *mLive : mCurrent;
  }
  result.status = Status::TIMEOUT;
  result.errorKind = ErrorKind::TIMEOUT;
  result.message = "timed out after " + secondsText(mLimit) +
                   " s; it did not return within the grace of " +
                   secondsText(mOptions.graceSeconds) + " s after its abort";
  endProcess(result, "time-out of " + mCurrent.tag);
}

void Engine::endOnExit() {
  if (std::this_thread::get_id() != mRunThread) return;
  if (mEnding.load()) waitForTheEnd();
  if (!mRunning || !mInTest) return;
  Result result;
  {
    const std::lock_guard<std::mutex> lock(mLiveMutex);
    result = mLive != nullptr ? *mLive : mCurrent;
  }
  result.status = Status::ERROR;
  result.errorKind = ErrorKind::EXIT;
  result.message = "the test ended the process with exit()";
  endProcess(result, "exit of " + mCurrent.tag);
}

void Engine::waitForTheEnd() {
  for (;;) ::pause();
}

void Engine::endProcess(Result& result, const std::string& reason) {
  if (mEnding.exchange(true)) waitForTheEnd();
  mRunning = false;
  mInTest = false;
  result.seconds = std::chrono::duration<double>(Clock::now() - mAttemptStart).count();
  result.attempts = mAttempt;
  count(result);
  const int total = static_cast<int>(mItems->size());
  const int index = static_cast<int>(mPosition) + 1;
  forEachReporter([&](Reporter* reporter) { reporter->testEnded(result, index, total); });
  endTheRest(mPosition + 1, "not run (" + reason + ")");
  mOffThread = true;
  finish(reason);
  // Nothing of the run may outlive it: the design environment (a launched peer) and
  // whatever the test started. The peers would die with us as well (they have the
  // parent-death signal), but a peer that ignored SIGTERM is best not left to that.
  if (mChildren) mChildren->killNewNow();
  std::fflush(nullptr);
  std::_Exit(3);
}

}  // namespace Orvane::Runner
