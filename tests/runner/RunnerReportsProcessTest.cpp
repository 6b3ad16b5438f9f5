// The runner's file reports end to end, through the probe application run as a process
// on a live bus: a run killed with SIGKILL in the middle leaves reports that their
// readers (xmllint, jq) accept, a resumption runs what it left, a failed.state reruns
// the failures, and hostile bytes and tags come out well-formed, also through a merge.
#include "ProbeRun.h"
#include "integration/LiveBus.h"
#include "reports/ReportTools.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

const std::string sSchema = std::string(ORVANE_TEST_SOURCE_DIR) + "/tests/reports/junit.xsd";
const std::string sMetaTag = "meta<>&\"']]>";

class RunnerReportsTest : public ::testing::Test {
 protected:
  void SetUp() override { startDaemon(); }

  std::string path(const std::string& name) const { return mDir.path() + "/" + name; }

  // Well-formed, and valid against the schema that CI servers read JUnit files by.
  static void expectValidJUnit(const std::string& file) {
    const ProgramRun wellFormed = tool({"xmllint", "--noout", file});
    EXPECT_EQ(wellFormed.status, 0) << wellFormed.err;
    const ProgramRun valid = tool({"xmllint", "--noout", "--schema", sSchema, file});
    EXPECT_EQ(valid.status, 0) << valid.err;
  }

  // jq's raw output of `filter` over the file, each line parsed as a JSON text of its
  // own: one malformed or unfinished line fails the call.
  static std::string linesJq(const std::string& file, const std::string& filter) {
    const ProgramRun r = tool({"jq", "-R", "-j", "fromjson|" + filter, file});
    EXPECT_EQ(r.status, 0) << "jq " << filter << ": " << r.err;
    const std::string text = readFile(file);
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << "unfinished last line in " << file;
    return r.out;
  }

  TempDir mDir;
};

// "tag;tag;..." of the JUnit file's test cases, in file order.
std::string caseNames(const std::string& xml) {
  const std::string count = xpath(xml, "count(//testcase)");
  std::string names;
  for (int i = 1; i <= std::stoi(count); ++i)
    names += xpath(xml, "string((//testcase)[" + std::to_string(i) + "]/@name)") + ";";
  return names;
}

TEST_F(RunnerReportsTest, KilledRunKeepsEveryFinishedTestAndItsResumptionRunsTheRest) {
  const std::string xml = path("run.xml"), json = path("run.jsonl"), state = path("state");
  ChildOptions options;
  options.environment = probeEnvironment({{"ORVANE_RUNNER_PROBE_HOLD", "1"}});
  ChildProcess app(probeCommand({"--batch", "-t", "pass", "-t", "fail", "-t", "boom", "-t", "hold", "-t",
                                 "after-terminate", "--junit-xml=" + xml, "--report-json=" + json,
                                 "--write-state=" + state}),
                   options);
  // The hold test announces itself on the bus once the three before it have ended.
  ASSERT_TRUE(waitForStatus(app.pid(), "holding")) << app.out() << app.err();
  ASSERT_TRUE(app.signal(SIGKILL));
  const ProgramRun killed = app.wait();
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_EQ(killed.out.find("selected:"), std::string::npos) << "the run had no end:\n" << killed.out;

  expectValidJUnit(xml);
  EXPECT_EQ(caseNames(xml), "pass;fail;boom;");
  EXPECT_EQ(xpath(xml, "concat(count(//testcase[@name='fail']/failure),' ',"
                       "count(//testcase[@name='boom']/error),' ',sum(//testsuite/@tests))"),
            "1 1 3");

  EXPECT_EQ(linesJq(json, "select(.event==\"test_end\")|\"\\(.tag) \\(.status);\""),
            "pass passed;fail failed;boom error;");
  // The last line is the start of the test that the kill cut off, and no run_end.
  EXPECT_EQ(linesJq(json, "\"\\(.event) \\(.tag // \"-\");\""),
            "run_start -;test_start pass;test_end pass;test_start fail;test_end fail;"
            "test_start boom;test_end boom;test_start hold;");

  // Resumed without the hold, the run goes through: exactly the two tests that did
  // not finish, and a complete report of its own.
  const std::string xml2 = path("resumed.xml"), json2 = path("resumed.jsonl");
  const ProgramRun resumed = probe({"--batch", "--resume=" + state, "--junit-xml=" + xml2,
                                    "--report-json=" + json2, "--write-state=" + state});
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("[1/2] hold             passed "), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("\n2 selected: 2 passed, 0 failed, 0 skipped;"), std::string::npos)
      << resumed.out;
  EXPECT_EQ(linesJq(json2, "select(.event==\"run_start\")|.tests|join(\";\")"), "hold;after-terminate");
  EXPECT_EQ(linesJq(json2, "select(.event==\"test_end\")|\"\\(.tag) \\(.status);\""),
            "hold passed;after-terminate passed;");
  EXPECT_EQ(linesJq(json2, "select(.event==\"run_end\")|\"\\(.counts.passed) \\(.stop_reason)\""), "2 null");
  expectValidJUnit(xml2);
  EXPECT_EQ(caseNames(xml2), "hold;after-terminate;");
  EXPECT_EQ(xpath(xml2, "concat(/testsuites/@tests,' ',/testsuites/@failures)"), "2 0");
}

TEST_F(RunnerReportsTest, FailedStateRerunsExactlyTheFailedTests) {
  const std::string state = path("state");
  const ProgramRun first = probe({"--batch", "-t", "outcomes", "-t", "bytes", "--write-state=" + state});
  ASSERT_EQ(first.status, 2) << first.out;
  // The two failures in the order they ran; the error and the skip have files of their own.
  std::string failed = readFile(state + "/failed.state");
  ASSERT_EQ(failed, "bytes\nfail\n");
  EXPECT_EQ(readFile(state + "/error.state"), "boom\n");

  const std::string json = path("rerun.jsonl");
  const ProgramRun rerun = probe({"--batch", "-f", state + "/failed.state", "--report-json=" + json});
  EXPECT_EQ(rerun.status, 2);
  EXPECT_NE(rerun.out.find("\n2 selected: 0 passed, 2 failed, 0 skipped;"), std::string::npos) << rerun.out;
  std::replace(failed.begin(), failed.end(), '\n', ';');
  EXPECT_EQ(linesJq(json, "select(.event==\"run_start\")|.tests|map(.+\";\")|add"), failed);
  EXPECT_EQ(linesJq(json, "select(.event==\"test_end\" and .status==\"failed\")|\"\\(.tag);\""), failed);
}

TEST_F(RunnerReportsTest, EveryByteAndXmlMetacharactersComeOutWellFormed) {
  const std::string xml = path("run.xml"), json = path("run.jsonl"), state = path("state");
  const ProgramRun r = probe({"--batch", "-t", "bytes", "-t", sMetaTag, "--junit-xml=" + xml,
                              "--report-json=" + json, "--write-state=" + state});
  EXPECT_EQ(r.status, 2) << r.out;
  std::string printable;
  for (char c = ' '; c <= '~'; ++c) printable.push_back(c);

  expectValidJUnit(xml);
  EXPECT_EQ(caseNames(xml), "bytes;" + sMetaTag + ";");
  // What the escaping must leave alone reads back as the test wrote it.
  EXPECT_NE(xpath(xml, "string(//testcase[@name='bytes']/system-out)").find(printable), std::string::npos);
  EXPECT_NE(xpath(xml, "string(//testcase[@name='bytes']/failure/@message)").find(printable),
            std::string::npos);
  EXPECT_EQ(xpath(xml, "string((//testcase)[2]/system-out)"), "[WARNING] <>&\"']]>\n");

  // JSON strings carry every ASCII byte, control characters included, exactly. (jq's
  // contains stops at a NUL; index does not.)
  EXPECT_EQ(linesJq(json, "select(.event==\"test_end\" and .tag==\"bytes\")|"
                          "[(.log[0].text|explode|.[0:128]==[range(128)]),"
                          "(.message|index([range(32;127)]|implode)!=null)]|tostring"),
            "[true,true]");
  EXPECT_EQ(linesJq(json, "select(.event==\"test_end\")|\"\\(.tag)\\n\""), "bytes\n" + sMetaTag + "\n");
  EXPECT_EQ(readFile(state + "/passed.state"), sMetaTag + "\n");

  // orvane-report's strict reader takes all of it, and the merge reads back the same.
  const std::string merged = path("merged.xml");
  const ProgramRun merge = runProgram({builtProgram("orvane-report"), "merge", merged, xml});
  ASSERT_EQ(merge.status, 0) << merge.err;
  expectValidJUnit(merged);
  EXPECT_EQ(caseNames(merged), caseNames(xml));
  for (const char* expression : {"string(//testcase[@name='bytes']/system-out)",
                                 "string(//testcase[@name='bytes']/failure/@message)"})
    EXPECT_EQ(xpath(merged, expression), xpath(xml, expression)) << expression;
}

TEST_F(RunnerReportsTest, NonStandardExceptionIsAnErrorInJUnit) {
  const std::string xml = path("run.xml");
  const ProgramRun r = probe({"--batch", "-t", "throw-int", "-t", "pass", "--junit-xml=" + xml});
  EXPECT_EQ(r.status, 3) << r.out;
  expectValidJUnit(xml);
  EXPECT_EQ(xpath(xml, "concat(count(//error),' ',count(//failure),' ',"
                       "//testcase[@name='throw-int']/error/@type,': ',"
                       "//testcase[@name='throw-int']/error/@message,' ',/testsuites/@errors)"),
            "1 0 exception: unknown exception 1");
}

// A disk that fills up in the middle of a run (here a file-size limit that the probe
// inherits, with SIGXFSZ left to end a process that ignores its writes' errors): each
// report keeps every test it wrote whole, and a run whose tests all passed does not end
// green.
TEST_F(RunnerReportsTest, AReportCutShortByTheDiskKeepsItsWholeTestsAndFailsTheRun) {
  const std::string xml = path("run.xml");
  const std::string json = path("run.jsonl");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(std::signal(SIGXFSZ, SIG_DFL), SIG_DFL);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const ProgramRun r =
      probe({"--batch", "-t", "pass", "--repeat=40", "--junit-xml=" + xml, "--report-json=" + json});
  ::setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("[ERROR] the JUnit report \"" + xml + "\" stops here: File too large"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[ERROR] the JSON report \"" + json + "\" stops here: File too large"),
            std::string::npos)
      << r.err;
  expectValidJUnit(xml);
  const int cases = std::stoi(xpath(xml, "count(//testcase)"));
  EXPECT_GT(cases, 0);
  EXPECT_LT(cases, 40);
  const std::string ended = linesJq(json, "select(.event==\"test_end\")|\"\\(.tag);\"");
  EXPECT_FALSE(ended.empty());
  EXPECT_LT(ended.size(), 40 * std::string("pass;").size());
}

// A resumption says what is wrong with its folder, and that it leaves a selection
// beside it unrun.
TEST_F(RunnerReportsTest, AResumptionNamesAGroupInItsListAndASelectionBesideIt) {
  const std::string state = path("state");
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  mDir.write("state/selected.state", "pass\noutcomes\n");
  const ProgramRun group = probe({"--batch", "--resume=" + state});
  EXPECT_EQ(group.status, 1);
  EXPECT_NE(group.err.find("[ERROR] Cannot resume from \"" + state +
                           "\": its selected.state names \"outcomes\", which is not a test"),
            std::string::npos)
      << group.err;
  // A result file that is there but cannot be read is no missing one.
  ASSERT_EQ(::mkdir((state + "/failed.state").c_str(), 0700), 0);
  const ProgramRun unreadable = probe({"--batch", "--resume=" + state});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.err.find("failed.state\" cannot be read: is a directory"), std::string::npos)
      << unreadable.err;
  ASSERT_EQ(::rmdir((state + "/failed.state").c_str()), 0);
  mDir.write("state/selected.state", "pass\n");
  const ProgramRun beside = probe({"--batch", "--resume=" + state, "-t", "outcomes"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_NE(beside.err.find("[WARNING] --resume runs what \"" + state +
                            "\" left; the tags selected beside it (-t, -f) are not run"),
            std::string::npos)
      << beside.err;
}

// What a test logs reaches standard error with its control characters shown escaped,
// so that it cannot drive the terminal; the line breaks of a message stay.
TEST_F(RunnerReportsTest, TheTestsMessagesOnStandardErrorAreEscaped) {
  const ProgramRun r = probe({"--batch", "-t", "bytes"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\x07'), std::string::npos);
  EXPECT_NE(r.err.find("\\x1b"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[ERROR] "), std::string::npos) << r.err;
}

TEST_F(RunnerReportsTest, ATestThatCallsExitIsAnErrorAndTheRunEndsWithThree) {
  const std::string xml = path("run.xml"), json = path("run.jsonl"), state = path("state");
  const ProgramRun r = probe({"--batch", "-t", "pass", "-t", "exit-zero", "-t", "fork-exit", "--junit-xml=" + xml,
                              "--report-json=" + json, "--write-state=" + state});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("3 selected: 1 passed, 0 failed, 1 error, 0 skipped, 1 not run;"), std::string::npos)
      << r.out;
  expectValidJUnit(xml);
  EXPECT_EQ(xpath(xml, "concat(/testsuites/@tests,' ',/testsuites/@errors,' ',"
                       "//testcase[@name='exit-zero']/error/@type)"),
            "3 1 exit");
  EXPECT_EQ(linesJq(json, "select(.event==\"test_end\")|\"\\(.tag) \\(.status) \\(.message);\""),
            "pass passed ;exit-zero error the test ended the process with exit();"
            "fork-exit not run not run (exit of exit-zero);");
  EXPECT_EQ(readFile(state + "/error.state"), "exit-zero\n");
  EXPECT_EQ(readFile(state + "/notrun.state"), "fork-exit\n");

  // A child that the test forked calls exit() in its own process: the run is not its.
  const ProgramRun forked = probe({"--batch", "-t", "fork-exit", "--report-json=" + path("fork.jsonl")});
  EXPECT_EQ(forked.status, 0) << forked.out << forked.err;
  EXPECT_EQ(linesJq(path("fork.jsonl"), "\"\\(.event);\""), "run_start;test_start;test_end;run_end;");
}

// A terminate that arrives while a test runs that never reads the bus ends the run at
// the next test, as one that arrives during a wait on the bus ends it at once.
TEST_F(RunnerReportsTest, TerminateDuringATestOffTheBusEndsTheRunAtTheNextTest) {
  const std::string gate = path("gate"), events = path("events");
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  ChildOptions options;
  options.environment =
      probeEnvironment({{"ORVANE_RUNNER_PROBE_GATE", gate}, {"ORVANE_RUNNER_PROBE_EVENTS", events}});
  ChildProcess app(probeCommand({"--batch", "-t", "gate", "-t", "pass", "--write-state=" + path("state")}),
                   options);
  ASSERT_TRUE(waitForStatus(app.pid(), "gated")) << app.out() << app.err();
  const ProgramRun ctl = runProgram({builtProgram("quenctl"), "terminate", std::to_string(app.pid())});
  EXPECT_EQ(ctl.status, 0) << ctl.err;
  {
    std::ofstream open(gate);
    open << "go\n";
  }
  const ProgramRun r = app.wait();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readFile(events),
            "runStarted 2\n"
            "testStarted gate\n"
            "testEnded gate passed: \n"
            "testEnded pass not run: not run (terminated)\n"
            "runEnded terminated\n");
  EXPECT_EQ(readFile(path("state/notrun.state")), "pass\n");
}

// The state folder's last file is made where the folder was at the start, whatever
// folder a test moved to; one that cannot be made fails the run as a broken report.
TEST_F(RunnerReportsTest, TheStateFolderStaysWhereItWasAndItsLastFileIsChecked) {
  ASSERT_EQ(::mkdir(path("work").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("elsewhere/st").c_str(), 0700), 0);
  mDir.write("elsewhere/st/notrun.state", "theirs\n");
  ChildOptions options;
  options.workingDirectory = path("work");
  options.environment = probeEnvironment({{"ORVANE_RUNNER_PROBE_CHDIR", path("elsewhere")}});
  ChildProcess moved(probeCommand({"--batch", "-t", "chdir", "-t", "pass", "--write-state=st"}), options);
  const ProgramRun r = moved.wait();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(path("work/st/passed.state")), "chdir\npass\n");
  EXPECT_EQ(readFile(path("work/st/notrun.state")), "");
  EXPECT_EQ(readFile(path("elsewhere/st/notrun.state")), "theirs\n");

  ASSERT_EQ(::mkdir(path("blocked").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("blocked/notrun.state").c_str(), 0700), 0);
  const ProgramRun blocked = probe({"--batch", "-t", "pass", "--write-state=" + path("blocked")});
  EXPECT_EQ(blocked.status, 1) << blocked.out << blocked.err;
  EXPECT_NE(blocked.err.find("[ERROR] cannot write the state file \"" + path("blocked/notrun.state") +
                             "\": Is a directory\n"),
            std::string::npos)
      << blocked.err;
}

// A child that a test forked keeps the descriptors of the killed run, but not its hold
// on the state folder.
TEST_F(RunnerReportsTest, AForkedChildOfAKilledRunHoldsNoLockOnTheStateFolder) {
  const std::string state = path("state"), pidFile = path("child.pid");
  ChildOptions options;
  options.environment = probeEnvironment({{"ORVANE_RUNNER_PROBE_CHILD", pidFile}});
  ChildProcess first(probeCommand({"--batch", "-t", "fork-hold", "--write-state=" + state}), options);
  ASSERT_TRUE(waitForStatus(first.pid(), "holding")) << first.out() << first.err();
  pid_t child = 0;
  ASSERT_TRUE(static_cast<bool>(std::ifstream(pidFile) >> child) && child > 0);
  ASSERT_TRUE(first.signal(SIGKILL));
  (void)first.wait();
  const ProgramRun next = probe({"--batch", "-t", "pass", "--write-state=" + state});
  EXPECT_EQ(::kill(child, SIGKILL), 0);
  EXPECT_EQ(next.status, 0) << next.err;
}

TEST_F(RunnerReportsTest, ASecondRunIntoAFolderInUseIsRefusedAndTouchesNothing) {
  const std::string state = path("state");
  ChildOptions options;
  options.environment = probeEnvironment({{"ORVANE_RUNNER_PROBE_HOLD", "1"}});
  ChildProcess first(probeCommand({"--batch", "-t", "pass", "-t", "hold", "--write-state=" + state}), options);
  ASSERT_TRUE(waitForStatus(first.pid(), "holding")) << first.out() << first.err();
  const ProgramRun second = probe({"--batch", "-t", "fail", "--write-state=" + state});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "[ERROR] cannot write the state folder \"" + state + "\": another run is writing it\n");
  EXPECT_EQ(second.out, "");
  ASSERT_TRUE(first.signal(SIGKILL));
  (void)first.wait();
  EXPECT_EQ(readFile(state + "/selected.state"), "pass\nhold\n");
  EXPECT_EQ(readFile(state + "/passed.state"), "pass\n");
  // The lock went with the killed run: its resumption may write the folder again.
  const ProgramRun resumed = probe({"--batch", "--resume=" + state, "--write-state=" + state});
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(readFile(state + "/passed.state"), "hold\n");
}

}  // namespace
}  // namespace Orvane::TestSupport
