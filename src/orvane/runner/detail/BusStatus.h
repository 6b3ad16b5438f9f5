#pragma once

#include <orvane/runner/Result.h>

#include <string>

namespace Orvane::Runner::Detail {

// Shows the run's progress as the application's status on the bus, so that
// `quenctl list` and `quenctl watch` follow it: "running TAG 4/9, 1 failed" as each
// test starts and "done: 7 passed, 1 failed" at the end. One status message per test;
// nothing at all while the bus is not connected.
class BusStatus : public Reporter {
 public:
  bool open(std::string& error) override;
  void runStarted(const RunSummary& run) override;
  void testStarted(const Result& test, int index, int total) override;
  void testEnded(const Result& result, int index, int total) override;
  void runEnded(const RunSummary& run) override;
  // The libquen calls would race with a hung test that is itself on the bus.
  bool reportsFromAnyThread() const override { return false; }

  // The texts, for the reporter and its tests.
  static std::string runningText(const std::string& tag, int index, int total, int repetition, int failed);
  static std::string doneText(const RunSummary& run);

 private:
  void send(const std::string& text);

  int mFailed = 0;
};

}  // namespace Orvane::Runner::Detail
