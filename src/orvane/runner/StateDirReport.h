#pragma once

#include <orvane/runner/Result.h>

#include <memory>
#include <string>
#include <vector>

namespace Orvane::Runner {

/// The state folder (--write-state=DIR): state files (one tag per line) that say what
/// the run selected and how far it got, so that a later run can resume it.
///   selected.state  the run's tests in run order, written before the first test;
///   passed.state, failed.state, error.state (errors and time-outs), skipped.state
///                   one line appended as each test ends (flaky tests count as passed);
///   times.tsv       "tag<TAB>seconds" appended as each test ends (a tag may hold a
///                   tab itself: the seconds follow the last one);
///   notrun.state    the tests that did not run, written when the run ends.
/// The per-test files are appended with O_APPEND, one write per line, so they are right
/// after a kill. A tag that holds a line feed or ends in a carriage return cannot be a
/// state-file line: it is left out of every file, with a note on standard error.
class ORVANE_API StateDirReport : public Reporter {
 public:
  /// With `makeParent` the folder's parent is created too when it is missing (a shard's
  /// folder inside the one that --write-state names).
  explicit StateDirReport(std::string dir, bool makeParent = false);
  ~StateDirReport() override;

  /// Creates the folder when it is missing (its parent must exist, unless it is made
  /// too) and opens the files. The last run's files stay as they are until runStarted
  /// replaces them.
  bool open(std::string& error) override;
  void runStarted(const RunSummary& run) override;
  void testStarted(const Result& test, int index, int total) override;
  void testEnded(const Result& result, int index, int total) override;
  void runEnded(const RunSummary& run) override;
  /// False once a write failed; what was written before stays whole.
  bool intact() const override;
  /// Removes the file (for a state folder: the files and the folder) if open() made it.
  void abandon() override;

  /// The tests of the run recorded in `dir` that did not finish: selected.state minus
  /// the tags of passed, failed, error and skipped.state, in selection order. False,
  /// with a one-line reason, when selected.state cannot be read.
  static bool resumeSelection(const std::string& dir, std::vector<std::string>& testTags,
                              std::string& error);

  /// False for a tag that a state-file line cannot hold.
  static bool storable(const std::string& tag);
  /// The paths of every file that a state folder `dir` holds.
  static std::vector<std::string> filePaths(const std::string& dir);

 private:
  struct State;
  std::unique_ptr<State> mState;
};

}  // namespace Orvane::Runner
