/*
 * Turns each reporter callback into one line of text, so that a test can compare the course of a
 * run with plain strings. Finished results and the closing summary are also kept whole, for checks
 * on single fields. Nothing is cleared between runs.
 */
#include "RecordingReporter.h"

#include <stdexcept>

namespace Orvane::TestSupport {

bool RecordingReporter::open(std::string& error) {
  events.push_back("open");
  if (openError.empty()) return true;
  error = openError;
  return false;
}

void RecordingReporter::runStarted(const Runner::RunSummary& run) {
  events.push_back("runStarted " + std::to_string(run.testTags.size()));
}

void RecordingReporter::testStarted(const Runner::Result& test, int index, int total) {
  events.push_back("testStarted " + test.tag + " " + std::to_string(index) + "/" +
                   std::to_string(total));
}

void RecordingReporter::testEnded(const Runner::Result& result, int index, int total) {
  events.push_back("testEnded " + result.tag + " " + Runner::statusName(result.status) + " " +
                   std::to_string(index) + "/" + std::to_string(total));
  results.push_back(result);
}

void RecordingReporter::runEnded(const Runner::RunSummary& run) {
  events.push_back("runEnded" + (run.stopReason.empty() ? std::string() : " " + run.stopReason));
  summary = run;
}

const Runner::Result& RecordingReporter::result(const std::string& tag) const {
  // Searched from the back: a test that ended more than once gives its latest result.
  for (auto it = results.rbegin(); it != results.rend(); ++it)
    if (it->tag == tag) return *it;
  // Thrown rather than returned as an empty result, which a test could mistake for a real one.
  throw std::out_of_range("no result for " + tag);
}

}  // namespace Orvane::TestSupport
