// The JSON-lines report, read back with jq.
#include "ReportTools.h"
#include "support/TempDir.h"

#include <orvane/runner/JsonReport.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Runner::JsonReport;
using Runner::Result;
using Runner::Status;

#define R "\xEF\xBF\xBD"  // U+FFFD

class JsonReportTest : public ::testing::Test {
 protected:
  TempDir mDir;
  std::string mFile = mDir.path() + "/report.jsonl";
};

TEST_F(JsonReportTest, HostileTextReadsBackAsItWasOrAsReplacement) {
  const std::string tag = "<t>&\"'x]]>y\\";
  Result r = reportResult(tag, "fam\x01ly", "g\"", Status::ERROR);
  r.errorKind = "design-environment";
  r.message = "line one\nline \"two\"\t\x7f";
  r.log = {{3, everyByte()}, {2, sBrokenUtf8}, {9, "typed"}};
  r.droppedLogBytes = 99;
  JsonReport report(mFile);
  drive(report, {r});

  // Every line is one JSON value, and there is one per event.
  EXPECT_EQ(jq(mFile, "\"\\(.event)\\n\""), "run_start\ntest_start\ntest_end\nrun_end\n");
  const std::string end = "select(.event==\"test_end\")|";
  EXPECT_EQ(jq(mFile, end + ".tag"), tag);
  EXPECT_EQ(jq(mFile, end + ".family"), "fam\x01ly");
  EXPECT_EQ(jq(mFile, end + ".message"), r.message);
  std::string expected = everyByte().substr(0, 0x80);
  for (int i = 0x80; i < 0x100; ++i) expected += R;
  EXPECT_EQ(jq(mFile, end + ".log[0].text"), expected);
  EXPECT_EQ(jq(mFile, end + ".log[1].text"), "|" R R "|" R "|\xEF\xBF\xBF|" R "|" R R R R R "|" R R R R "|");
  EXPECT_EQ(jq(mFile, end + "\"\\(.log[0].type) \\(.log[1].type) \\(.log[2].type) \\(.error_type) "
                            "\\(.status) \\(.dropped_log_bytes) \\(.attempts) \\(.seconds)\""),
            "ERROR WARNING 9 design-environment error 99 1 0.25");
  EXPECT_EQ(jq(mFile, "select(.event==\"run_start\")|.tests[0]"), tag);
}

TEST_F(JsonReportTest, EventsFollowTheRun) {
  std::vector<Result> results = {reportResult("a", "F", "G", Status::PASSED),
                                 reportResult("b", "F", "G", Status::FAILED),
                                 reportResult("c", "F", "H", Status::NOT_RUN)};
  results[0].weight = 3;
  results[0].shortcuts = {"smoke"};
  results[1].message = "wrong";
  results[2].message = "terminated";
  Runner::RunSummary run = runOf(results);
  run.selectedTags = {"F"};
  run.stopReason = "terminated";
  JsonReport report(mFile);
  std::string error;
  ASSERT_TRUE(report.open(error)) << error;
  report.runStarted(run);
  for (int i = 0; i < 3; ++i) {
    report.testStarted(results[i], i + 1, 3);
    report.testEnded(results[i], i + 1, 3);
  }
  report.runEnded(run);

  EXPECT_EQ(jq(mFile, "select(.event==\"run_start\")|\"\\(.selected) \\(.tests)\""),
            "[\"F\"] [\"a\",\"b\",\"c\"]");
  EXPECT_EQ(jq(mFile, "select(.event==\"test_start\")|\"\\(.index)/\\(.total) \\(.tag) \\(.group);\""),
            "1/3 a G;2/3 b G;3/3 c H;");
  EXPECT_EQ(jq(mFile, "select(.event==\"test_end\")|\"\\(.tag) \\(.status) \\(.message) "
                      "\\(.weight) \\(.shortcuts) \\(.error_type);\""),
            "a passed  3 [\"smoke\"] null;b failed wrong 1 [] null;c not run terminated 1 [] null;");
  EXPECT_EQ(jq(mFile, "select(.event==\"run_end\")|\"\\(.counts) \\(.score)/\\(.max_score) "
                      "\\(.stop_reason)\""),
            "{\"passed\":1,\"failed\":1,\"errors\":0,\"skipped\":0,\"timeouts\":0,\"not_run\":1,"
            "\"flaky\":0} 3/5 terminated");
}

// The passes of a repeated run tell their events apart; a run of one pass has no such
// fields.
TEST_F(JsonReportTest, RepeatedPassesAreNumbered) {
  std::vector<Result> results = {reportResult("a", "F", "G", Status::PASSED),
                                 reportResult("a", "F", "G", Status::FAILED)};
  results[1].repetition = 2;
  Runner::RunSummary run = runOf({results[0]});
  run.repetitions = 2;
  JsonReport report(mFile);
  std::string error;
  ASSERT_TRUE(report.open(error)) << error;
  report.runStarted(run);
  for (const Result& r : results) {
    report.testStarted(r, 1, 1);
    report.testEnded(r, 1, 1);
  }
  report.runEnded(run);
  EXPECT_EQ(jq(mFile, "select(.event!=\"run_start\")|\"\\(.event) \\(.repetition);\""),
            "test_start null;test_end null;test_start 2;test_end 2;run_end null;");
  EXPECT_EQ(jq(mFile, "select(.event==\"run_end\")|.repetitions"), "2");
}

// Each event leaves as one whole line in one write: after every test the file is a
// readable JSON-lines report of what ran, and what was written is exactly the new line,
// however many lines came before it.
TEST_F(JsonReportTest, EveryEventIsOneWholeLineWrittenAtOnce) {
  JsonReport report(mFile);
  std::string error;
  ASSERT_TRUE(report.open(error)) << error;
  constexpr int count = 40;
  std::vector<Result> results;
  for (int i = 0; i < count; ++i)
    results.push_back(reportResult("t" + std::to_string(100 + i), "F", "G", Status::PASSED));
  report.runStarted(runOf(results));
  std::size_t lineSize = 0;
  std::string tags;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const std::string before = readFile(mFile);
    const unsigned long long writtenBefore = bytesWritten();
    report.testEnded(results[i], i + 1, count);
    const unsigned long long written = bytesWritten() - writtenBefore;
    const std::string after = readFile(mFile);
    ASSERT_EQ(after.compare(0, before.size(), before), 0);
    // The first call may also carry the sanitizers' one-time type check, which probes
    // memory by writing to a pipe of its own.
    if (i > 0) {
      EXPECT_EQ(written, after.size() - before.size());
    }
    EXPECT_EQ(after.back(), '\n');
    EXPECT_EQ(after.find('\n', before.size()), after.size() - 1);
    // From the tenth test on the index has two digits, and every line is as long.
    if (i > 9) {
      EXPECT_EQ(written, lineSize);
    }
    lineSize = written;
    tags += results[i].tag;
    if (i % 13 == 0) {
      EXPECT_EQ(jq(mFile, "select(.event==\"test_end\")|.tag"), tags);
    }
  }
}

TEST_F(JsonReportTest, ANewRunReplacesTheOldLines) {
  {
    JsonReport first(mFile);
    drive(first, {reportResult("old", "F", "G", Status::PASSED)});
  }
  JsonReport second(mFile);
  drive(second, {reportResult("new", "F", "G", Status::PASSED)});
  EXPECT_EQ(jq(mFile, "select(.event==\"test_end\")|.tag"), "new");
}

#undef R

}  // namespace
}  // namespace Orvane::TestSupport
