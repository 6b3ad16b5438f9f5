#pragma once

#include <orvane/runner/Result.h>

#include <memory>
#include <string>

namespace Orvane::Runner {

/// The JUnit XML report (--junit-xml): one <testsuite> per family, one <testcase> per
/// test, in the dialect that Jenkins and GitLab read. The file on disk is a complete,
/// valid report after every test, so a run that is killed still leaves one; each test
/// costs one or two positioned writes however long the run is.
class ORVANE_API JUnitReport : public Reporter {
 public:
  explicit JUnitReport(std::string path);
  ~JUnitReport() override;

  /// Opens (creating) the file; the old content stays until runStarted.
  bool open(std::string& error) override;
  void runStarted(const RunSummary& run) override;
  void testStarted(const Result& test, int index, int total) override;
  void testEnded(const Result& result, int index, int total) override;
  /// Writes the final form: one suite per family and the run's totals on the root.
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
