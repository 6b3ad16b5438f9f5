/*
 * Builds results and run summaries, feeds them to a reporter in the order a runner would, and
 * reads the written files back with external programs. The xpath and jq helpers both go through
 * tool, which looks the program up on PATH and hands it to runProgram. Problems are recorded as
 * test failures here, so callers can compare the returned text directly.
 */
#include "ReportTools.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace Orvane::TestSupport {

using Runner::Result;
using Runner::RunSummary;
using Runner::Status;

const char* const sBrokenUtf8 = "|\xC0\xAF|\xED\xA0\x80|\xEF\xBF\xBF|\xE2\x82|\xF8\x88\x80\x80\x80|\xF4\x90\x80\x80|";

// A test that did not run gets 0 attempts, the others 1. The duration is 0.25 for every status, a
// value binary floating point holds exactly.
Result reportResult(const std::string& tag, const std::string& family, const std::string& group,
                    Status status) {
  Result r;
  r.tag = tag;
  r.family = family;
  r.group = group;
  r.weight = 1;
  r.status = status;
  r.attempts = status == Status::NOT_RUN ? 0 : 1;
  r.seconds = 0.25;
  return r;
}

// Every weight counts towards maxScore, but only passed and flaky tests earn theirs: weights 3, 1
// and 1 for passed, failed and not run give 3 of 5.
RunSummary runOf(const std::vector<Result>& results) {
  RunSummary run;
  for (const Result& r : results) {
    run.testTags.push_back(r.tag);
    run.maxScore += r.weight;
    switch (r.status) {
      case Status::PASSED: ++run.passed; run.score += r.weight; break;
      case Status::FLAKY: ++run.flaky; run.score += r.weight; break;
      case Status::FAILED: ++run.failed; break;
      case Status::ERROR: ++run.errors; break;
      case Status::SKIPPED: ++run.skipped; break;
      case Status::TIMEOUT: ++run.timeouts; break;
      case Status::NOT_RUN: ++run.notRun; break;
    }
    run.seconds += r.seconds;
  }
  run.selectedTags = run.testTags;
  return run;
}

void drive(Runner::Reporter& reporter, const std::vector<Result>& results, bool finish) {
  std::string error;
  // A failed assertion leaves only this function; the calling test goes on.
  ASSERT_TRUE(reporter.open(error)) << error;
  const RunSummary run = runOf(results);
  reporter.runStarted(run);
  const int total = static_cast<int>(results.size());
  for (int i = 0; i < total; ++i) {
    reporter.testStarted(results[i], i + 1, total);
    reporter.testEnded(results[i], i + 1, total);
  }
  if (finish) reporter.runEnded(run);
}

// Needs at least the program name in argv, which is a copy because its first element is replaced
// by the path found.
ProgramRun tool(std::vector<std::string> argv) {
  std::string found;
  std::stringstream path(::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin");
  std::string dir;
  while (found.empty() && std::getline(path, dir, ':')) {
    const std::string candidate = dir + "/" + argv[0];
    if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
  }
  if (found.empty()) {
    ADD_FAILURE() << argv[0] << " is not installed (scripts/setup installs it)";
    return ProgramRun();
  }
  argv[0] = found;
  return runProgram(argv);
}

std::string xpath(const std::string& file, const std::string& expression) {
  ProgramRun r = tool({"xmllint", "--xpath", expression, file});
  if (r.status != 0) {
    ADD_FAILURE() << "xmllint --xpath " << expression << ": " << r.err;
    return "<xpath failed>";
  }
  // xmllint ends a string result with a line feed of its own.
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// With -j jq puts nothing between its outputs, so filters that yield several values add their own
// separator.
std::string jq(const std::string& file, const std::string& filter) {
  ProgramRun r = tool({"jq", "-j", filter, file});
  if (r.status != 0) ADD_FAILURE() << "jq " << filter << ": " << r.err;
  return r.out;
}

// The count covers the whole process, so a caller takes the difference around the call it
// measures. Reading files in between does not raise wchar.
unsigned long long bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  ADD_FAILURE() << "/proc/self/io has no wchar line";
  return 0;
}

std::string everyByte() {
  std::string bytes;
  // The counter is an int because an 8-bit char could never reach 256 and end the loop.
  for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>(c));
  return bytes;
}

}  // namespace Orvane::TestSupport
