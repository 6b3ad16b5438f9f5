#pragma once

#include <orvane/runner/Result.h>

#include <string>
#include <vector>

namespace Orvane::TestSupport {

/// A reporter that keeps every event as a line ("testEnded t1 failed 1/2") and every
/// result, so tests can state the order of events and what each test ended with.
/// `openError` non-empty makes open() fail with it.
class RecordingReporter : public Runner::Reporter {
 public:
  bool open(std::string& error) override;
  void runStarted(const Runner::RunSummary& run) override;
  void testStarted(const Runner::Result& test, int index, int total) override;
  void testEnded(const Runner::Result& result, int index, int total) override;
  void runEnded(const Runner::RunSummary& run) override;

  /// The result of the test with that tag, from its last testEnded.
  const Runner::Result& result(const std::string& tag) const;

  std::string openError;
  std::vector<std::string> events;
  std::vector<Runner::Result> results;
  Runner::RunSummary summary;
};

}  // namespace Orvane::TestSupport
