#include <orvane/runner/detail/BusStatus.h>

#include <orvane/runner/detail/Escape.h>
#include <quen/quen.h>

namespace Orvane::Runner::Detail {

namespace {

// Long tags are cut so that a status stays one readable listing line.
constexpr std::size_t sTagLimit = 200;

std::string shownTag(const std::string& tag) {
  std::string text = escapeControls(tag);
  if (text.size() > sTagLimit) text = text.substr(0, sTagLimit) + "\xe2\x80\xa6";
  return text;
}

}  // namespace

bool BusStatus::open(std::string&) { return true; }

void BusStatus::runStarted(const RunSummary&) { mFailed = 0; }

void BusStatus::testStarted(const Result& test, int index, int total) {
  send(runningText(test.tag, index, total, test.repetition, mFailed));
}

void BusStatus::testEnded(const Result& result, int, int) {
  if (isFailure(result.status)) ++mFailed;
}

void BusStatus::runEnded(const RunSummary& run) { send(doneText(run)); }

std::string BusStatus::runningText(const std::string& tag, int index, int total, int repetition, int failed) {
  std::string text = "running " + shownTag(tag) + " " + std::to_string(index) + "/" + std::to_string(total);
  if (repetition > 1) text += " (pass " + std::to_string(repetition) + ")";
  return text + ", " + std::to_string(failed) + " failed";
}

std::string BusStatus::doneText(const RunSummary& run) {
  std::string text = run.stopReason.empty() ? "done: " : "stopped (" + run.stopReason + "): ";
  text += std::to_string(run.passed + run.flaky) + " passed, " +
          std::to_string(run.failed + run.errors + run.timeouts) + " failed";
  if (run.skipped > 0) text += ", " + std::to_string(run.skipped) + " skipped";
  if (run.notRun > 0) text += ", " + std::to_string(run.notRun) + " not run";
  return text;
}

void BusStatus::send(const std::string& text) {
  if (quen_fd() < 0) return;
  // A status that cannot be sent costs the run nothing: the tests go on. Nor does the
  // run wait for the daemon to take each one.
  if (quen_set_status(0, text.c_str()) != 0) (void)quen_post_status_to_daemon(0);
}

}  // namespace Orvane::Runner::Detail
