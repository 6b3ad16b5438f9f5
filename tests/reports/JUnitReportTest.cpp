// The JUnit report, read back with xmllint and checked against the schema of the
// dialect it writes (junit.xsd beside this file).
#include "ReportTools.h"
#include "support/TempDir.h"

#include <orvane/runner/Case.h>
#include <orvane/runner/Check.h>
#include <orvane/runner/Engine.h>
#include <orvane/runner/JUnitReport.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Runner::JUnitReport;
using Runner::Result;
using Runner::Status;

#define R "\xEF\xBF\xBD"  // U+FFFD

const std::string sSchema = std::string(ORVANE_TEST_SOURCE_DIR) + "/tests/reports/junit.xsd";

// xmllint's verdict: well-formed and valid against the dialect's schema.
::testing::AssertionResult validReport(const std::string& file) {
  const ProgramRun r = tool({"xmllint", "--noout", "--schema", sSchema, file});
  if (r.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << file << " is not a valid report:\n" << r.err;
}

long long fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string copyOf(const std::string& path, const std::string& to) {
  std::FILE* out = std::fopen(to.c_str(), "wb");
  const std::string content = readFile(path);
  std::fwrite(content.data(), 1, content.size(), out);
  std::fclose(out);
  return to;
}

// What the every-byte line reads as once parsed: controls that XML cannot carry shown
// as \xNN, and every byte above 0x7F, none of which starts valid UTF-8 here, as U+FFFD.
std::string everyByteAsXml() {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int c = 0; c < 0x80; ++c) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      out += std::string("\\x") + hex[c >> 4] + hex[c & 0xF];
    else
      out += static_cast<char>(c);
  }
  for (int c = 0x80; c < 0x100; ++c) out += R;
  return out;
}

class JUnitReportTest : public ::testing::Test {
 protected:
  TempDir mDir;
  std::string mFile = mDir.path() + "/report.xml";
};

TEST_F(JUnitReportTest, HostileTextStaysValidAndReadsBackEscaped) {
  const std::string tag = "<t>&\"'x]]>y";
  Result r = reportResult(tag, "fam&<ily>", "gr\"'oup", Status::FAILED);
  r.message = "expected \"1\"\n  got <2> & ]]>";
  // A cut log as the runner leaves it: the marker is its last line.
  r.log = {{3, everyByte()}, {2, sBrokenUtf8}, {1, "end ]]> of <![CDATA[ x"}, {7, "no label"},
           {1, "\xE2\x80\xA6 1234 more bytes"}};
  r.droppedLogBytes = 1234;
  r.shortcuts = {"short\x01" "cut"};
  JUnitReport report(mFile);
  drive(report, {r});

  ASSERT_TRUE(validReport(mFile));
  EXPECT_EQ(readFile(mFile).find("]]>"), std::string::npos);
  EXPECT_EQ(xpath(mFile, "string(//testcase/@name)"), tag);
  EXPECT_EQ(xpath(mFile, "string(//testcase/@classname)"), "fam&<ily>.gr\"'oup");
  EXPECT_EQ(xpath(mFile, "string(//testsuite/@name)"), "fam&<ily>");
  EXPECT_EQ(xpath(mFile, "string(//failure/@message)"), r.message);
  EXPECT_EQ(xpath(mFile, "string(//property[@name='shortcut']/@value)"), "short\\x01cut");
  EXPECT_EQ(xpath(mFile, "string(//system-out)"),
            "[ERROR] " + everyByteAsXml() + "\n[WARNING] |" R R "|\\uD800|\\uFFFF|" R "|" R R R R R
            "|" R R R R "|\n[INFO] end ]]> of <![CDATA[ x\nno label\n[INFO] \xE2\x80\xA6 1234 more bytes\n");
}

struct OutcomeCase {
  const char* name;
  Status status;
  const char* errorKind;
  const char* message;
  const char* expression;  ///< evaluated over the one-test report
  const char* expected;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class JUnitOutcomeTest : public JUnitReportTest, public ::testing::WithParamInterface<OutcomeCase> {};

// The suite's counts, then the outcome element's details.
constexpr const char* sCounts =
    "concat(//testsuite/@tests,' ',//testsuite/@failures,' ',//testsuite/@errors,' ',"
    "//testsuite/@skipped,' ',count(//testcase/*[not(self::properties)]),' '";

TEST_P(JUnitOutcomeTest, StatusBecomesTheOutcomeElement) {
  const OutcomeCase& c = GetParam();
  Result r = reportResult("t", "f", "g", c.status);
  r.errorKind = c.errorKind;
  r.message = c.message;
  JUnitReport report(mFile);
  drive(report, {r});
  ASSERT_TRUE(validReport(mFile));
  EXPECT_EQ(xpath(mFile, std::string(sCounts) + "," + c.expression + ")"), c.expected);
  EXPECT_EQ(xpath(mFile, "string(//property[@name='status']/@value)"), Runner::statusName(c.status));
}

const OutcomeCase sOutcomeCases[] = {
    {"Passed", Status::PASSED, "", "", "'-'", "1 0 0 0 0 -"},
    {"Failed", Status::FAILED, "", "assertion", "//failure/@message", "1 1 0 0 1 assertion"},
    {"Error", Status::ERROR, "design-environment", "no simulator",
     "//error/@type,'/',//error/@message", "1 0 1 0 1 design-environment/no simulator"},
    {"BusError", Status::ERROR, "bus", "gone", "//error/@type", "1 0 1 0 1 bus"},
    {"Timeout", Status::TIMEOUT, "timeout", "after 5 s", "//error/@type,'/',//error/@message",
     "1 0 1 0 1 timeout/after 5 s"},
    {"TimeoutWithoutKind", Status::TIMEOUT, "", "", "//error/@type", "1 0 1 0 1 timeout"},
    {"Skipped", Status::SKIPPED, "", "no licence", "//skipped/@message", "1 0 0 1 1 no licence"},
    {"NotRun", Status::NOT_RUN, "", "terminated", "//skipped/@message", "1 0 0 1 1 terminated"},
    {"NotRunWithoutMessage", Status::NOT_RUN, "", "", "//skipped/@message", "1 0 0 1 1 not run"},
    {"FlakyCountsAsPassed", Status::FLAKY, "", "", "//property[@name='flaky']/@value",
     "1 0 0 0 0 true"},
};

INSTANTIATE_TEST_SUITE_P(Statuses, JUnitOutcomeTest, ::testing::ValuesIn(sOutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A log that the runner cuts says so once in the report, not once per layer.
TEST_F(JUnitReportTest, CutLogFromTheRunnerIsMarkedOnce) {
  Tests::Case chatty("f", "g", "chatty", [](Tests::Check& c) {
    for (int i = 0; i < 20; ++i) c.info("line " + std::to_string(i));
  });
  Runner::Item item;
  item.tag = chatty.tag();
  item.testCase = &chatty;
  Runner::RunOptions options;
  options.echo = false;
  options.logLimit = 40;
  JUnitReport report(mFile);
  Runner::Engine engine(options, {&report});
  std::string error;
  ASSERT_TRUE(engine.open(error)) << error;
  engine.run({item}, {"chatty"});

  const std::string out = xpath(mFile, "string(//system-out)");
  const std::size_t first = out.find(" more bytes");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(" more bytes", first + 1), std::string::npos) << out;
}

TEST_F(JUnitReportTest, PropertiesCarryTheTestsPlaceInTheRun) {
  Result r = reportResult("t1", "fam", "grp", Status::FLAKY);
  r.weight = 7;
  r.attempts = 3;
  r.seconds = 1.5;
  r.shortcuts = {"nightly", "smoke"};
  JUnitReport report(mFile);
  drive(report, {r});
  ASSERT_TRUE(validReport(mFile));
  EXPECT_EQ(xpath(mFile,
                  "concat(//property[@name='weight']/@value,' ',//property[@name='family']/@value,"
                  "' ',//property[@name='group']/@value,' ',//property[@name='attempts']/@value,"
                  "' ',//property[@name='shortcut'][1]/@value,' ',"
                  "//property[@name='shortcut'][2]/@value,' ',//testcase/@time,' ',"
                  "//testsuite/@time,' ',/testsuites/@tests)"),
            "7 fam grp 3 nightly smoke 1.500 1.500 1");
}

TEST_F(JUnitReportTest, InterleavedFamiliesEndAsOneSuitePerFamily) {
  std::vector<Result> results = {
      reportResult("a1", "A", "g", Status::PASSED), reportResult("b1", "B", "g", Status::FAILED),
      reportResult("a2", "A", "g", Status::ERROR),  reportResult("b2", "B", "g", Status::PASSED),
      reportResult("a3", "A", "g", Status::SKIPPED)};
  results[2].errorKind = "exception";
  JUnitReport report(mFile);
  drive(report, results, false);
  // While the run goes on, each stretch of one family is a suite with its own counts.
  ASSERT_TRUE(validReport(mFile));
  EXPECT_EQ(xpath(mFile, "concat(count(//testsuite),' ',sum(//testsuite/@tests),' ',"
                         "//testsuite[3]/@name,' ',//testsuite[3]/@errors)"),
            "5 5 A 1");

  report.runEnded(runOf(results));
  ASSERT_TRUE(validReport(mFile));
  EXPECT_EQ(xpath(mFile, "concat(count(//testsuite),' ',"
                         "//testsuite[1]/@name,':',//testsuite[1]/@tests,'/',"
                         "//testsuite[1]/@errors,'/',//testsuite[1]/@skipped,' ',"
                         "//testsuite[1]/testcase[1]/@name,//testsuite[1]/testcase[2]/@name,"
                         "//testsuite[1]/testcase[3]/@name,' ',"
                         "//testsuite[2]/@name,':',//testsuite[2]/@tests,'/',"
                         "//testsuite[2]/@failures,' ',"
                         "//testsuite[2]/testcase[1]/@name,//testsuite[2]/testcase[2]/@name,' ',"
                         "/testsuites/@tests,'/',/testsuites/@failures,'/',/testsuites/@errors,'/',"
                         "/testsuites/@skipped,'/',/testsuites/@time)"),
            "2 A:3/1/1 a1a2a3 B:2/1 b1b2 5/1/1/1/1.250");
  // The regrouped report is shorter than the stretches were, and nothing of them is left.
  EXPECT_EQ(readFile(mFile).find("</testsuites>"), readFile(mFile).size() - 14);
}

// A run killed at any point leaves what ran so far as a complete report: after each
// test a copy of the file is taken, as a kill would have left it.
TEST_F(JUnitReportTest, AfterEveryTestTheFileIsACompleteReport) {
  const std::vector<Result> results = {
      reportResult("p1", "F1", "g", Status::PASSED), reportResult("f1", "F1", "g", Status::FAILED),
      reportResult("s1", "F2", "g", Status::SKIPPED), reportResult("p2", "F1", "g", Status::PASSED),
      reportResult("t1", "F1", "g", Status::TIMEOUT), reportResult("p3", "F3", "g", Status::PASSED)};
  const int failures[] = {0, 1, 1, 1, 1, 1};
  const int errors[] = {0, 0, 0, 0, 1, 1};
  JUnitReport report(mFile);
  std::string error;
  ASSERT_TRUE(report.open(error)) << error;
  report.runStarted(runOf(results));
  ASSERT_TRUE(validReport(mFile));
  EXPECT_EQ(xpath(mFile, "count(//testcase)"), "0");
  std::vector<std::string> snapshots;
  for (std::size_t i = 0; i < results.size(); ++i) {
    report.testStarted(results[i], static_cast<int>(i + 1), 6);
    report.testEnded(results[i], static_cast<int>(i + 1), 6);
    snapshots.push_back(copyOf(mFile, mDir.path() + "/after" + std::to_string(i + 1) + ".xml"));
  }
  std::string names;
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    SCOPED_TRACE(snapshots[i]);
    names += results[i].tag;
    ASSERT_TRUE(validReport(snapshots[i]));
    EXPECT_EQ(xpath(snapshots[i], "concat(count(//testcase),' ',sum(//testsuite/@tests),' ',"
                                  "sum(//testsuite/@failures),' ',sum(//testsuite/@errors))"),
              std::to_string(i + 1) + " " + std::to_string(i + 1) + " " +
                  std::to_string(failures[i]) + " " + std::to_string(errors[i]));
    std::string got;
    for (std::size_t k = 1; k <= i + 1; ++k)
      got += xpath(snapshots[i], "string((//testcase)[" + std::to_string(k) + "]/@name)");
    EXPECT_EQ(got, names);
  }
}

// Each test costs the same, however many ran before it: the report writes the new test
// and a small fixed part, never the file again. Measured in bytes handed to the
// kernel (the process's write counter), not in time.
TEST_F(JUnitReportTest, EachTestWritesABoundedAmount) {
  JUnitReport report(mFile);
  std::string error;
  ASSERT_TRUE(report.open(error)) << error;
  constexpr int count = 300;
  std::vector<Result> results;
  for (int i = 0; i < count; ++i) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "t%03d", i);
    results.push_back(reportResult(tag, "fam", "grp", i % 3 == 0 ? Status::FAILED : Status::PASSED));
  }
  report.runStarted(runOf(results));
  std::vector<unsigned long long> written;
  std::vector<long long> grown;
  for (int i = 0; i < count; ++i) {
    const long long sizeBefore = fileSize(mFile);
    const unsigned long long before = bytesWritten();
    report.testEnded(results[i], i + 1, count);
    written.push_back(bytesWritten() - before);
    grown.push_back(fileSize(mFile) - sizeBefore);
  }
  // The first test also opens the suite; from then on passed and failed tests each
  // cost their own fixed amount, and the file grows by the test case alone.
  for (int i = 4; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(written[i], written[i - 3]);
    EXPECT_EQ(grown[i], grown[i - 3]);
    EXPECT_LT(written[i], static_cast<unsigned long long>(grown[i]) + 256);
  }
  const unsigned long long before = bytesWritten();
  report.runEnded(runOf(results));
  EXPECT_LT(bytesWritten() - before, 256u);
  ASSERT_TRUE(validReport(mFile));
  EXPECT_EQ(xpath(mFile, "concat(/testsuites/@tests,' ',/testsuites/@failures)"), "300 100");
}

TEST_F(JUnitReportTest, ANewRunReplacesTheOldReport) {
  {
    JUnitReport first(mFile);
    drive(first, {reportResult("old1", "F", "g", Status::PASSED), reportResult("old2", "F", "g", Status::PASSED)});
  }
  JUnitReport second(mFile);
  std::string error;
  ASSERT_TRUE(second.open(error)) << error;
  // Opening alone keeps the old report: a run that fails to start does not lose it.
  EXPECT_EQ(xpath(mFile, "count(//testcase)"), "2");
  second.runStarted(runOf({}));
  second.testEnded(reportResult("new", "F", "g", Status::PASSED), 1, 1);
  second.runEnded(runOf({}));
  ASSERT_TRUE(validReport(mFile));
  EXPECT_EQ(xpath(mFile, "concat(count(//testcase),' ',//testcase/@name)"), "1 new");
}

#undef R

}  // namespace
}  // namespace Orvane::TestSupport
