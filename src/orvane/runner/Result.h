#pragma once

#include <orvane/Export.h>

#include <string>
#include <vector>

namespace Orvane::Runner {

/// How one test ended. FLAKY is a test that failed and then passed on a retry; it
/// does not fail the run. NOT_RUN covers the tests that a stop (maximum failures, a
/// terminate, a time-out of the process) left out; the result's message says which.
enum class Status : int { PASSED, FAILED, ERROR, SKIPPED, TIMEOUT, NOT_RUN, FLAKY };

/// The lower-case name of a status as reports write it ("passed", "not run", ...).
ORVANE_API const char* statusName(Status status);

/// Whether a test with this status failed the run: FAILED, ERROR or TIMEOUT.
inline bool isFailure(Status status) {
  return status == Status::FAILED || status == Status::ERROR || status == Status::TIMEOUT;
}

/// What kind of error an ERROR or TIMEOUT result is, for dashboards that tell "the
/// tool fell over" from "the design is wrong". Empty for other statuses.
struct ErrorKind {
  static constexpr const char* EXCEPTION = "exception";
  static constexpr const char* TIMEOUT = "timeout";
  static constexpr const char* DESIGN_ENVIRONMENT = "design-environment";
  static constexpr const char* BUS = "bus";
  /// A test that ended the process with exit().
  static constexpr const char* EXIT = "exit";
  /// A selected tag that names no registered test object or case.
  static constexpr const char* NO_TEST = "no-test";
};

/// One line of a test's captured log.
struct LogLine {
  int type;          ///< a Logs::MsgType value
  std::string text;  ///< as the test wrote it; reports escape it for their format
};

/// One TOV script that a test sent to the design environment, as the runner saw it.
struct ScriptRecord {
  enum Outcome : int { RESULT, ERROR, PENDING, NOT_SENT };
  std::string token;
  std::string script;  ///< whole, as sent
  Outcome outcome = PENDING;
  /// The result or error text; empty while pending and for a script that was not sent.
  std::string text;
  /// From the send to the completion; for a pending script, to the end of the test.
  double milliseconds = 0.0;
  /// The attempt of the test that sent it, from 1.
  int attempt = 1;
};

/// The result of one test. The log is capped by the runner: when it was cut,
/// `droppedLogBytes` says how many bytes were left out.
struct Result {
  std::string tag;
  std::string group;
  std::string family;
  int weight = 0;
  /// The selected shortcuts whose expansion holds this test, in selection order.
  std::vector<std::string> shortcuts;

  Status status = Status::NOT_RUN;
  /// Failure, error or skip reason, empty when there is none.
  std::string message;
  /// ErrorKind for ERROR and TIMEOUT results; empty otherwise.
  std::string errorKind;
  double seconds = 0.0;
  /// 1 for the first attempt; more when retries ran.
  int attempts = 0;
  std::vector<LogLine> log;
  unsigned long droppedLogBytes = 0;
  /// The TOV scripts the test sent, in the order sent (every attempt's); the runner
  /// keeps a bounded amount of them and counts the scripts it left out.
  std::vector<ScriptRecord> scripts;
  unsigned long droppedScripts = 0;
  /// Which pass over the selection this result belongs to: 1 unless the run repeats.
  int repetition = 1;
};

/// The selection a run starts with, and the counts it ends with.
struct RunSummary {
  std::vector<std::string> selectedTags;  ///< as given on the command line
  std::vector<std::string> testTags;      ///< the flattened list, in run order
  int passed = 0, failed = 0, errors = 0, skipped = 0, timeouts = 0, notRun = 0, flaky = 0;
  /// weighted: the weights of the passed (and flaky) tests; 64 bits, so that no sum of
  /// int weights over any number of tests a run can hold overflows
  long long score = 0, maxScore = 0;
  double seconds = 0.0;
  /// Why the run stopped early ("terminated", "maximum failures reached"), or empty.
  std::string stopReason;
  /// How many passes over the selection ran (more than 1 with --repeat); the counts
  /// above add up every pass.
  int repetitions = 1;
};

/// Receives a run's events in order. A reporter that cannot write reports it through
/// open() before the first test, so a bad report path fails the run before it starts.
class ORVANE_API Reporter {
 public:
  virtual ~Reporter();
  /// Prepares the output; false with a one-line reason in `error` when it cannot.
  virtual bool open(std::string& error) = 0;
  virtual void runStarted(const RunSummary& run) = 0;
  /// `index` counts from 1 up to `total`, the number of tests in one pass over the
  /// selection (`test.repetition` says which pass).
  virtual void testStarted(const Result& test, int index, int total) = 0;
  virtual void testEnded(const Result& result, int index, int total) = 0;
  /// Also called when the run is cut short; `run.stopReason` says why, and every test
  /// that did not run has had a testEnded with NOT_RUN first. A test that was cut off
  /// while it ran had its testStarted; the tests after it get only their testEnded.
  virtual void runEnded(const RunSummary& run) = 0;
  /// Whether the runner may give this reporter the last events of a run from another
  /// thread: when a timed-out test does not return, the runner's watchdog reports it,
  /// and the rest of the run, while the runner's thread is still inside that test
  /// (never inside a reporter). True unless the reporter uses something that the
  /// hung test may be using as well, such as the bus.
  virtual bool reportsFromAnyThread() const { return true; }
  /// False once a write of the output failed (a full disk, a file-size limit): the
  /// output then lacks what came after, and a run that passed must not look green.
  virtual bool intact() const { return true; }
  /// Called instead of any event when the run does not start after this reporter's
  /// open() succeeded (a reporter after it could not open): removes what open()
  /// created, so that a refused run leaves no empty report behind.
  virtual void abandon() {}
};

}  // namespace Orvane::Runner
