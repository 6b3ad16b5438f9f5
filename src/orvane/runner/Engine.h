#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Filter.h>
#include <orvane/logs/MsgType.h>
#include <orvane/runner/Result.h>

#include <atomic>
#include <thread>
#include <mutex>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::Tests {
class _Test;
class Case;
}  // namespace Orvane::Tests

namespace Orvane::Runner {

namespace Detail {
class Children;
class Watchdog;
}  // namespace Detail

/// How a run goes; the runner's command-line options fill it.
struct RunOptions {
  /// Stop after this many failed tests (failures, errors and time-outs); 0: never.
  int maxFailures = 0;
  /// Passes over the selection.
  int repeat = 1;
  /// Stop repeating after a pass with a failure; with `repeat` 1 there is no bound.
  bool repeatUntilFail = false;
  /// Further attempts for a test that failed; one that then passes is FLAKY.
  int retries = 0;
  /// The test's messages at or above this severity are shown on standard error while
  /// it runs.
  Logs::MsgType threshold = Logs::INFO;
  bool echo = true;
  /// Bytes of a test's log kept in its result; the rest is counted, not kept.
  std::size_t logLimit = 64 * 1024;

  /// Seconds that one attempt of a test may take; 0: no limit. A test's own
  /// timeoutSeconds() (Case::withTimeout) wins over it.
  double timeoutSeconds = 0;
  /// Seconds that a timed-out test has to return after its abort(), and that a design
  /// environment has to end on SIGTERM before it is killed.
  double graceSeconds = 1;
  /// Further attempts, each on a new design environment, for a test that ended in an
  /// error of the design environment, the bus or a time-out; one that then passes is
  /// FLAKY "flaky (design environment)". Counted apart from `retries`.
  int retriesOnError = 0;
  /// A test that does not return within the grace after its abort ends the process:
  /// the reports get it as TIMEOUT and the rest as NOT_RUN, then the process exits
  /// with status 3. Without this the run waits for the test, however long it takes.
  bool endProcessOnHang = false;
  /// The application is a child subreaper while the run lasts, and the processes that
  /// a test leaves running are ended after it (launched bus peers excepted).
  bool endTestChildren = false;
  /// Called before each test starts. The batch runner serves the bus there, so that a
  /// terminate sent while a test ran that never waits on the bus ends the run at the
  /// next test; it may end the run (terminate()), and then no further test starts.
  std::function<void()> beforeEachTest;
};

/// One test to run: a test object, or a Case run through a fresh test object. An
/// item with neither ends as an ERROR (nothing to run for its tag).
struct Item {
  std::string tag;
  Tests::_Test* test = nullptr;
  const Tests::Case* testCase = nullptr;
  /// The selected shortcuts whose expansion holds the test.
  std::vector<std::string> shortcuts;
};

/// The runner's core: runs items in order and tells every reporter, in the order
/// given, what happens. It knows nothing of the application, the command line or the
/// bus, so it runs as well under a benchmark as under the runner controller. It does
/// know the design-environment link (InvkSvc::PDE): it gives the link each test's
/// deadline and asks it afterwards whether the design environment or the bus failed,
/// which turns a failure into an ERROR.
class ORVANE_API Engine {
 public:
  /// The reporters are not owned and must outlive the engine's run.
  Engine(RunOptions options, std::vector<Reporter*> reporters);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  /// Opens every reporter; false with the first one's reason when one cannot.
  bool open(std::string& error);
  /// Runs the items (and repeats them as the options say), and returns the counts.
  /// The same as begin(), then step() until it returns false.
  RunSummary run(const std::vector<Item>& items, const std::vector<std::string>& selectedTags);

  /// Starts a run without running any test yet, for callers that must do other work
  /// between tests (an interactive runner servicing its event loop). `items` must stay
  /// alive and unchanged until the run has ended. A run of no items ends here.
  void begin(const std::vector<Item>& items, const std::vector<std::string>& selectedTags);
  /// Runs the next test of a run begun with begin(); false once the run has ended (the
  /// last test, a stop or a terminate), and at once outside a run.
  bool step();
  /// Ends a run between two steps: the tests of the current pass that have not run end
  /// as NOT_RUN "not run (REASON)", then runEnded with `reason` as the stop reason.
  /// Nothing happens outside a run, or from inside a test (use abortRunning()).
  void stop(const std::string& reason);
  /// Asks the running test to end through its cooperative abort(), and keeps it from
  /// being retried. A test that then returns without a failure ends as NOT_RUN "not
  /// run (aborted)". Nothing happens when no test is running.
  void abortRunning();
  /// True from begin() (or run()) until the run has ended.
  bool running() const { return mRunning; }
  /// The counts so far; complete once the run has ended.
  const RunSummary& summary() const { return mSummary; }
  /// Ends a run from inside one of its tests (a terminate from the bus): the running
  /// test and the rest of the pass end as NOT_RUN "not run (terminated)", then
  /// runEnded with the stop reason "terminated". Nothing happens outside a run.
  void terminate();
  /// For the process's exit handler: a test that ends the process with exit() while it
  /// runs is reported as an ERROR ("exit"), the rest of the pass as NOT_RUN, and the
  /// process then ends with status 3 instead of the one the test gave. Nothing happens
  /// when no test is running (the run's own ends, a terminate included), nor for an
  /// exit() on a thread other than the one that runs the tests: the test is running on
  /// there still, and which test that thread belongs to is not known.
  void endOnExit();

  /// 0 when nothing failed (skips and flaky tests allowed), 2 when a test failed or
  /// timed out, 3 when a test ended in an error and none failed, 4 when nothing was
  /// selected.
  static int exitStatus(const RunSummary& summary);
  /// The same, except that a run that passed ends with 1 (a report that could not be
  /// written) when one of `reporters` is not intact.
  static int exitStatus(const RunSummary& summary, const std::vector<Reporter*>& reporters);
  /// Whether every one of `reporters` is intact.
  static bool intact(const std::vector<Reporter*>& reporters);
  /// Opens each of `reporters` in order; at the first that cannot open, the ones
  /// before it are abandoned, last first, and `error` says why.
  static bool openAll(const std::vector<Reporter*>& reporters, std::string& error);

 private:
  Result describe(const Item& item, int repetition) const;
  Result runItem(const Item& item, Result result);
  void attempt(const Item& item, Result& result, Status& status, std::string& message,
               std::string& errorKind);
  void runTest(Tests::_Test& test, Result& result, Status& status, std::string& message,
               std::string& errorKind);
  void count(const Result& result);
  // The time limit of one attempt of `test` in seconds, 0 for none.
  double limitOf(Tests::_Test& test) const;
  // On the watchdog's thread, while the test hangs: the reports, then the process's end.
  [[noreturn]] void takeOver();
  // Reports the running test as `result` and the rest as not run for `reason`, ends
  // what the run started, and ends the process with status 3.
  [[noreturn]] void endProcess(Result& result, const std::string& reason);
  // The other thread is ending the process: this one stays out of its way.
  [[noreturn]] static void waitForTheEnd();
  template <typename F>
  void forEachReporter(F f);
  // Ends the items from `first` on, in the current pass, as NOT_RUN with `message`.
  void endTheRest(std::size_t first, const std::string& message);
  void finish(const std::string& stopReason);
  void cut(const std::string& reason);

  RunOptions mOptions;
  std::vector<Reporter*> mReporters;
  // The tests' messages on standard error, their control characters shown escaped.
  std::unique_ptr<Logs::Listener> mStderr;
  Logs::Filter mEcho;

  // The run in progress, for terminate().
  bool mRunning = false;
  const std::vector<Item>* mItems = nullptr;
  std::size_t mPosition = 0;
  bool mInTest = false;
  // Inside step(): mPosition is the item being run, not yet the next one.
  bool mInStep = false;
  Tests::_Test* mRunningTest = nullptr;
  bool mAbortRequested = false;
  int mFailures = 0;
  std::string mStopReason;
  bool mPassFailed = false;
  Result mCurrent;
  int mRepetition = 1;
  RunSummary mSummary;
  std::chrono::steady_clock::time_point mStart;

  // Time limits: the watchdog exists from the first test that has a limit. What the
  // watchdog reads of the running test (below, mCurrent, mPosition, mItems) is written
  // before it is armed and not again until it is disarmed.
  std::unique_ptr<Detail::Watchdog> mWatchdog;
  std::unique_ptr<Detail::Children> mChildren;
  double mLimit = 0;
  int mAttempt = 0;
  std::chrono::steady_clock::time_point mAttemptStart;
  // True on the watchdog's thread once it writes the last reports: reporters that
  // cannot take events from another thread are left out then.
  bool mOffThread = false;
  // Set by the first of takeOver() and endOnExit() to end the process; the other then
  // waits for that end instead of reporting the run a second time.
  std::atomic<bool> mEnding{false};
  // The thread that runs the tests: an exit() from any other is not the test's own.
  std::thread::id mRunThread;
  // The result that the running attempt fills (its log, its scripts), for a take-over
  // that reports a test which never returned; the test's thread writes it under the
  // lock while the watchdog may read it.
  std::mutex mLiveMutex;
  Result* mLive = nullptr;
};

}  // namespace Orvane::Runner
