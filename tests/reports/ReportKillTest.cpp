// A real kill -9 in the middle of a run: the reports on disk hold every test that
// finished and parse as their readers parse them.
#include "ReportTools.h"
#include "support/TempDir.h"

#include <orvane/runner/detail/FileReporters.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

TEST(ReportKillTest, KilledRunLeavesEveryFinishedTestInEachReport) {
  TempDir dir;
  constexpr int total = 12, finished = 7;
  const ProgramRun r = runProgram({builtProgram("orvane_report_kill_helper"), dir.path(),
                                   std::to_string(total), std::to_string(finished)});
  ASSERT_EQ(r.status, 128 + 9) << r.err;

  const std::string xml = dir.path() + "/report.xml";
  const ProgramRun lint = tool({"xmllint", "--noout", "--schema",
                               std::string(ORVANE_TEST_SOURCE_DIR) + "/tests/reports/junit.xsd", xml});
  ASSERT_EQ(lint.status, 0) << lint.err;
  std::string expected;
  for (int i = 1; i <= finished; ++i) expected += "test" + std::to_string(i) + ";";
  std::string names;
  for (int i = 1; i <= finished; ++i)
    names += xpath(xml, "string((//testcase)[" + std::to_string(i) + "]/@name)") + ";";
  EXPECT_EQ(names, expected);
  EXPECT_EQ(xpath(xml, "concat(count(//testcase),' ',sum(//testsuite/@tests),' ',"
                       "sum(//testsuite/@failures),' ',count(//failure))"),
            "7 7 1 1");

  const std::string json = dir.path() + "/report.jsonl";
  EXPECT_EQ(jq(json, "select(.event==\"test_end\")|\"\\(.tag);\""), expected);
  // The last line is the start of the test that was running when the kill came.
  EXPECT_EQ(tool({"jq", "-s", "-j", ".[-1]|\"\\(.event) \\(.tag)\"", json}).out,
            "test_start test8");

  std::vector<std::string> rest;
  std::string error;
  ASSERT_TRUE(Runner::Detail::resumeSelection(dir.path() + "/state", rest, error)) << error;
  EXPECT_EQ(rest, (std::vector<std::string>{"test8", "test9", "test10", "test11", "test12"}));
  EXPECT_EQ(readFile(dir.path() + "/state/failed.state"), "test4\n");
}

}  // namespace
}  // namespace Orvane::TestSupport
