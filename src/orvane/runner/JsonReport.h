#pragma once

#include <orvane/runner/Result.h>

#include <memory>
#include <string>

namespace Orvane::Runner {

/// The JSON-lines report (--report-json): one JSON object per line and per event
/// (run_start, test_start, test_end, run_end). Each line leaves in one write(2), with
/// no buffering in between, so a run that crashes leaves every finished test readable.
class ORVANE_API JsonReport : public Reporter {
 public:
  explicit JsonReport(std::string path);
  ~JsonReport() override;

  /// Opens (creating) the file; the old content stays until runStarted.
  bool open(std::string& error) override;
  void runStarted(const RunSummary& run) override;
  void testStarted(const Result& test, int index, int total) override;
  void testEnded(const Result& result, int index, int total) override;
  void runEnded(const RunSummary& run) override;
  /// False once a write failed; what was written before stays whole.
  bool intact() const override;
  /// Removes the file (for a state folder: the files and the folder) if open() made it.
  void abandon() override;

 private:
  struct State;
  std::unique_ptr<State> mState;
};

}  // namespace Orvane::Runner
