#pragma once

#include <orvane/Export.h>
#include <orvane/runner/Result.h>

#include <memory>
#include <string>

namespace Quen {
class Fd;
}

namespace Orvane::Runner {

/// Leaves a replay of the design-environment exchange of every test that fails, ends
/// in an error or times out after sending TOV scripts: `<dir>/<tag>.tov` (the name made
/// safe by replayFileName) holds the scripts of its last attempt in the order sent,
/// each after a comment with its token, its recorded outcome and its time, in the form
/// that `zerithde --run FILE` runs (docs/tov.md). A later failure of the same test
/// replaces the file; nothing else removes one.
class ORVANE_API ReplayReport : public Reporter {
 public:
  explicit ReplayReport(std::string dir);
  ~ReplayReport() override;

  /// Holds the folder open, so that a test that changes the working folder cannot move
  /// the replays; the folder is the one of another report, opened before this.
  bool open(std::string& error) override;
  void runStarted(const RunSummary& run) override;
  void testStarted(const Result& test, int index, int total) override;
  /// Writes the replay of a failed test; a file that cannot be written is noted on
  /// standard error and the run goes on.
  void testEnded(const Result& result, int index, int total) override;
  void runEnded(const RunSummary& run) override;

  /// The folder that replays go to: the state folder when there is one, else the
  /// folder of the JUnit report, else none (empty).
  static std::string folderFor(const std::string& writeState, const std::string& junitXml);
  /// `tag` + ".tov", with every byte outside [A-Za-z0-9._-] written as %XX: never a
  /// path separator, never "." or "..". A very long tag is cut, and a hash of the
  /// whole tag keeps the names of two such tags apart.
  static std::string replayFileName(const std::string& tag);
  /// The replay of the scripts of `result`'s last attempt; empty when it sent none.
  static std::string replayText(const Result& result);

 private:
  std::string mDir;
  std::unique_ptr<Quen::Fd> mFolder;
};

}  // namespace Orvane::Runner
