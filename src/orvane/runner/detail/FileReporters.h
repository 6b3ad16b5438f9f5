#pragma once

#include <orvane/runner/Result.h>

#include <memory>
#include <string>
#include <vector>

// The boundary between the runner and the reports it writes to files: the runner parses
// the report options and hands them over here; the reports do not know the runner.
namespace Orvane::Runner::Detail {

/// The report options of one run; an empty path leaves that report out.
struct FileReportOptions {
  std::string junitXml;    ///< --junit-xml=PATH
  std::string reportJson;  ///< --report-json=PATH
  std::string writeState;  ///< --write-state=DIR
  bool writeStateInShard = false;  ///< writeState is a shard's folder inside DIR, made with it
};

/// False, with a one-line reason in `error`, when the JUnit and the JSON report are one
/// file (by its name in its folder, or as the same file when it exists), or when one of
/// them is a file of the state folder: each would overwrite the other's lines.
bool checkFileReports(const FileReportOptions& options, std::string& error);

/// Appends one reporter per report asked for, in the order JUnit, JSON lines, state
/// folder. Nothing is opened yet: the runner calls Reporter::open() on each before the
/// first test, and a failed open() ends the run with status 1 before any test runs.
void addFileReporters(const FileReportOptions& options,
                      std::vector<std::unique_ptr<Reporter>>& reporters);

/// Appends the reporter of the TOV replays of failed tests when the options give it a
/// folder (the state folder, else the JUnit report's); after addFileReporters, whose
/// state folder it may write into.
void addReplayReporter(const FileReportOptions& options,
                       std::vector<std::unique_ptr<Reporter>>& reporters);

/// The tests that the last run recorded in `dir` (--write-state) selected and did not
/// finish, in their selection order: selected.state minus every tag in passed, failed,
/// error and skipped.state. False, with a one-line reason in `error`, when `dir` holds no
/// readable selected.state.
bool resumeSelection(const std::string& dir, std::vector<std::string>& testTags,
                     std::string& error);

}  // namespace Orvane::Runner::Detail
