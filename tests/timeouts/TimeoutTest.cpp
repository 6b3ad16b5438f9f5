// Time limits, errors of the design environment and what a test leaves running, seen
// from outside: the probe application (TimeoutProbe.cpp) runs as a process on a live
// bus with the real simulator, and its exit status, console and report files are read
// back (jq, xmllint) as a CI server would read them.
#include "integration/LiveBus.h"
#include "reports/ReportTools.h"

#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

const std::string sSchema = std::string(ORVANE_TEST_SOURCE_DIR) + "/tests/reports/junit.xsd";

// Each test's "tag status error_type;" in run order, from a JSON-lines report.
const char* const sOutcomes =
    "select(.event==\"test_end\")|\"\\(.tag) \\(.status) \\(.error_type);\"";

class TimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { startDaemon(); }

  std::string path(const std::string& name) const { return mDir.path() + "/" + name; }

  // Runs the probe with `args`, a JSON report at json() and `extra` in its environment.
  ProgramRun probe(std::vector<std::string> args, const EnvironmentChanges& extra = {}) {
    args.insert(args.begin(), builtProgram("orvane_timeout_probe"));
    args.push_back("--report-json=" + json());
    EnvironmentChanges environment{{"NO_COLOR", "1"},
                                   {"ZERITH_DIR", ORVANE_TEST_BINARY_DIR "/share/zerith"},
                                   {"TIMEOUT_PROBE_PIDS", path("pids")},
                                   {"TIMEOUT_PROBE_MARK", path("mark")}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    const auto start = Clock::now();
    ProgramRun run = runProgram(args, environment);
    mSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
  }

  std::string json() const { return path("run.jsonl"); }
  std::string outcomes() { return jq(json(), sOutcomes); }
  std::string messageOf(const std::string& tag) {
    return jq(json(), "select(.event==\"test_end\" and .tag==\"" + tag + "\")|.message");
  }

  static void expectValidJUnit(const std::string& file) {
    EXPECT_EQ(tool({"xmllint", "--noout", file}).status, 0);
    const ProgramRun valid = tool({"xmllint", "--noout", "--schema", sSchema, file});
    EXPECT_EQ(valid.status, 0) << valid.err;
  }

  // The census test's line: the application's children as "name:pid", in pid order.
  static std::vector<std::string> census(const std::string& out) {
    const std::size_t at = out.find("census:");
    EXPECT_NE(at, std::string::npos) << out;
    std::vector<std::string> children;
    if (at == std::string::npos) return children;
    std::istringstream words(out.substr(at + 7, out.find('\n', at) - at - 7));
    for (std::string word; words >> word;) children.push_back(word);
    return children;
  }

  static pid_t pidOf(const std::string& child) {
    return std::stoi(child.substr(child.find(':') + 1));
  }

  TempDir mDir;
  double mSeconds = 0;
};

TEST_F(TimeoutTest, ScriptThatOutlastsTheLimitTimesOutAndTheNextTestGetsANewSimulator) {
  const ProgramRun r = probe({"--batch", "--timeout=1", "-t", "tov-wait", "-t", "tov-ok", "-t",
                              "census", "--junit-xml=" + path("run.xml")});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  // Not the ten seconds that the script asked for.
  EXPECT_LT(mSeconds, 5.0);
  EXPECT_EQ(outcomes(), "tov-wait timeout timeout;tov-ok passed null;census passed null;");
  EXPECT_THAT(messageOf("tov-wait"),
              testing::MatchesRegex("timed out after 1\\.0 s waiting for the design environment: "
                                    "script [0-9]{4,} \"wait 10000;\""));
  expectValidJUnit(path("run.xml"));
  EXPECT_EQ(xpath(path("run.xml"), "string(//testcase[@name='tov-wait']/error/@type)"), "timeout");

  // The timed-out simulator is gone and reaped; the one that answered tov-ok is the
  // only child, and it ends with the application.
  const std::vector<std::string> children = census(r.out);
  ASSERT_EQ(children.size(), 1u) << r.out;
  EXPECT_EQ(children[0].substr(0, children[0].find(':')), "zerithde");
  EXPECT_TRUE(waitForProcessEnd(pidOf(children[0]), std::chrono::seconds(5)));
}

TEST_F(TimeoutTest, SendToABusyDesignEnvironmentEndsAtTheDeadlineAndTheRunGoesOn) {
  const ProgramRun r = probe({"--batch", "--timeout=1", "-t", "tov-flood", "-t", "tov-ok", "-t",
                              "census"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_LT(mSeconds, 5.0);
  EXPECT_EQ(outcomes(), "tov-flood timeout timeout;tov-ok passed null;census passed null;");
  EXPECT_THAT(messageOf("tov-flood"),
              testing::MatchesRegex("timed out after 1\\.0 s sending to the design environment: "
                                    "script [0-9]{4,} \"return 1; #x+.*\""));
  EXPECT_EQ(census(r.out).size(), 1u) << r.out;
}

// A design environment that sends without end and never reads holds the answers to
// its messages only until the deadline: the test times out and the run goes on.
TEST_F(TimeoutTest, ADesignEnvironmentThatFloodsAndNeverReadsTimesOutItsTestOnly) {
  // The grace is long: ending such a peer frees what the wait read ahead of it.
  const ProgramRun r = probe({"--batch", "--timeout=1", "--timeout-grace=5", "-t", "tov-ok", "-t", "census"},
                             {{"ORVANE_PDE_PROGRAM", builtProgram("quen_test_peer")}});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(outcomes(), "tov-ok timeout timeout;census passed null;");
  EXPECT_THAT(messageOf("tov-ok"), HasSubstr("timed out after 1.0 s waiting for the design environment"));
}

// A start script that never finishes loading (a FIFO nobody writes) holds the test only
// until its deadline; the simulator is ended and nothing is left running.
TEST_F(TimeoutTest, StartScriptThatNeverLoadsEndsAtTheDeadline) {
  const std::string tov = path("zerith/orvane/tov");
  std::error_code error;
  ASSERT_TRUE(std::filesystem::create_directories(tov, error)) << error.message();
  ASSERT_EQ(::mkfifo((tov + "/Orvane.tov").c_str(), 0600), 0);
  const ProgramRun r = probe({"--batch", "--timeout=1", "-t", "tov-ok", "-t", "census"},
                             {{"ZERITH_DIR", path("zerith")}});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(outcomes(), "tov-ok timeout timeout;census passed null;");
  EXPECT_EQ(messageOf("tov-ok"), "timed out after 1.0 s loading the start script");
  EXPECT_TRUE(census(r.out).empty()) << r.out;
}

TEST_F(TimeoutTest, TwoTimeOutsInARowLeaveTheRunGoing) {
  const ProgramRun r = probe({"--batch", "--timeout=0.5", "--timeout-grace=0.2", "-t", "tov-wait",
                              "-t", "tov-wait-again", "-t", "tov-ok", "-t", "census"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_LT(mSeconds, 5.0);
  EXPECT_EQ(outcomes(),
            "tov-wait timeout timeout;tov-wait-again timeout timeout;tov-ok passed null;census "
            "passed null;");
  EXPECT_EQ(census(r.out).size(), 1u) << r.out;
}

TEST_F(TimeoutTest, SimulatorThatIgnoresTerminateIsKilledAfterTheGrace) {
  const ProgramRun r =
      probe({"--batch", "--timeout=0.5", "--timeout-grace=0.3", "-t", "tov-wait", "-t", "census"},
            {{"ZERITHDE_IGNORE_SIGTERM", "1"}});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_LT(mSeconds, 5.0);
  EXPECT_EQ(outcomes(), "tov-wait timeout timeout;census passed null;");
  EXPECT_TRUE(census(r.out).empty()) << r.out;
}

TEST_F(TimeoutTest, SimulatorDeathIsAnErrorOfTheDesignEnvironmentNotAFailure) {
  const ProgramRun r =
      probe({"--batch", "-t", "tov-die", "-t", "tov-ok", "--junit-xml=" + path("run.xml")});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(outcomes(), "tov-die error design-environment;tov-ok passed null;");
  EXPECT_THAT(messageOf("tov-die"), HasSubstr("design environment exited while script"));
  expectValidJUnit(path("run.xml"));
  EXPECT_EQ(xpath(path("run.xml"),
                  "concat(count(//failure),' ',//testcase[@name='tov-die']/error/@type)"),
            "0 design-environment");
}

TEST_F(TimeoutTest, ErrorRetryOnANewSimulatorThatPassesIsFlaky) {
  const ProgramRun r =
      probe({"--batch", "--retries-on-error=1", "-t", "tov-die-once", "-t", "tov-die"});
  // tov-die dies on every attempt: still an error after its one retry.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(outcomes(), "tov-die-once flaky null;tov-die error design-environment;");
  EXPECT_EQ(messageOf("tov-die-once"), "flaky (design environment)");
  EXPECT_EQ(jq(json(), "select(.event==\"test_end\")|\"\\(.attempts);\""), "2;2;");
}

TEST_F(TimeoutTest, FailureRetriesDoNotRetryErrors) {
  // --retries is for failures; an error of the design environment needs its own option.
  const ProgramRun r = probe({"--batch", "--retries=1", "-t", "tov-die-once"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(outcomes(), "tov-die-once error design-environment;");
}

TEST_F(TimeoutTest, TestThatPollsItsAbortEndsAsTimedOutAndTheRunGoesOn) {
  const ProgramRun r =
      probe({"--batch", "--timeout=0.3", "-t", "cooperative", "-t", "own-limit", "-t", "quick"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(outcomes(), "cooperative timeout timeout;own-limit timeout timeout;quick passed null;");
  EXPECT_EQ(messageOf("cooperative"), "timed out after 0.3 s");
}

// A test object's own limit holds without any --timeout, as a Case's does.
TEST_F(TimeoutTest, TestObjectWithALimitOfItsOwnTimesOut) {
  const ProgramRun r = probe({"--batch", "-t", "object-limit", "-t", "quick"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(outcomes(), "object-limit timeout timeout;quick passed null;");
  EXPECT_EQ(messageOf("object-limit"), "timed out after 0.3 s");
}

TEST_F(TimeoutTest, OwnLimitsWinOverTheCommandLine) {
  // own-limit has 0.3 s of its own without any --timeout; tov-no-limit has none at all
  // and outlasts the command line's 0.2 s.
  const ProgramRun r = probe({"--batch", "--timeout=0.2", "-t", "tov-no-limit", "-t", "own-limit"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(outcomes(), "tov-no-limit passed null;own-limit timeout timeout;");
  EXPECT_EQ(messageOf("own-limit"), "timed out after 0.3 s");
}

TEST_F(TimeoutTest, HungTestEndsTheRunWithWholeReportsAndTheResumptionFinishesIt) {
  const std::string xml = path("run.xml"), state = path("state");
  const ProgramRun r =
      probe({"--batch", "--timeout=0.3", "--timeout-grace=0.2", "-t", "quick", "-t", "spin", "-t",
             "quick-again", "--junit-xml=" + xml, "--write-state=" + state});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_LT(mSeconds, 5.0);
  EXPECT_EQ(outcomes(), "quick passed null;spin timeout timeout;quick-again not run null;");
  EXPECT_EQ(messageOf("quick-again"), "not run (time-out of spin)");
  EXPECT_EQ(jq(json(), "select(.event==\"run_end\")|.stop_reason"), "time-out of spin");
  expectValidJUnit(xml);
  EXPECT_EQ(xpath(xml, "concat(//testcase[@name='spin']/error/@type,' ',count(//testcase))"),
            "timeout 3");

  const ProgramRun resumed = probe({"--batch", "--resume=" + state, "--write-state=" + state});
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(outcomes(), "quick-again passed null;");
}

TEST_F(TimeoutTest, ProcessesThatATestLeavesAreEnded) {
  const ProgramRun r =
      probe({"--batch", "--timeout-grace=0.2", "-t", "fork-children", "-t", "census"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(census(r.out).empty()) << r.out;
  // The one that ignores SIGTERM and the orphan that only a subreaper keeps as a child.
  std::istringstream pids(readFile(path("pids")));
  int count = 0;
  for (pid_t pid = 0; pids >> pid; ++count)
    EXPECT_TRUE(waitForProcessEnd(pid, std::chrono::seconds(5))) << "pid " << pid << " still runs";
  EXPECT_EQ(count, 2);
}

// Ending what a test leaves stops short of the user's daemon, though a daemon started
// during the run is a child of the application too.
TEST_F(TimeoutTest, ADaemonStartedDuringTheRunOutlivesTheTest) {
  const ProgramRun r = probe({"--batch", "-t", "restart-daemon", "-t", "census"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  pid_t daemon = 0;
  ASSERT_TRUE(std::ifstream(std::string(std::getenv("QUEN_SOCKET")) + ".pid") >> daemon);
  EXPECT_EQ(::kill(daemon, 0), 0) << "the daemon " << daemon << " was ended with the test";
  EXPECT_EQ(runProgram({builtProgram("quenctl"), "ping"}).status, 0);
}

struct InfrastructureCase {
  const char* name;
  EnvironmentChanges environment;
  const char* outcome;
  const char* message;
  const char* junitType;
};

const InfrastructureCase sInfrastructureCases[] = {
    {"NoStartScript",
     {{"ZERITH_DIR", "/nonexistent"}},
     "tov-ok error design-environment;",
     "the design environment could not start: Couldn't find Orvane.tov", "design-environment"},
    {"NoSimulatorProgram",
     {{"ORVANE_PDE_PROGRAM", "no-such-simulator"}},
     "tov-ok error bus;",
     "the bus failed: Couldn't invoke PDE: program not found: no-such-simulator", "bus"},
    // Whether the load request still reaches it or not, a simulator that ends at once
    // is a design environment that died.
    {"SimulatorEndsAtOnce",
     {{"ORVANE_PDE_PROGRAM", "/bin/false"}},
     "tov-ok error design-environment;",
     "the design environment could not start: PDE died while executing startup TOV command",
     "design-environment"},
};

class InfrastructureTest : public TimeoutTest,
                           public ::testing::WithParamInterface<InfrastructureCase> {};

// A link that cannot even start is the infrastructure's error, kept apart from the
// test's failures.
TEST_P(InfrastructureTest, FailureBecomesAnErrorOfItsKind) {
  const InfrastructureCase& c = GetParam();
  const ProgramRun r =
      probe({"--batch", "-t", "tov-ok", "--junit-xml=" + path("run.xml")}, c.environment);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(outcomes(), c.outcome);
  EXPECT_EQ(messageOf("tov-ok"), c.message);
  expectValidJUnit(path("run.xml"));
  EXPECT_EQ(xpath(path("run.xml"), "string(//testcase[@name='tov-ok']/error/@type)"), c.junitType);
  EXPECT_EQ(xpath(path("run.xml"), "count(//testcase[@name='tov-ok']/failure)"), "0");
}

INSTANTIATE_TEST_SUITE_P(Links, InfrastructureTest, ::testing::ValuesIn(sInfrastructureCases),
                         [](const testing::TestParamInfo<InfrastructureCase>& info) {
                           return info.param.name;
                         });

// Without a grace, a wait on a script still ends at the deadline and the run goes on:
// the hand-over between the watchdog and the waiting thread is no race that ends the
// whole run. Three time-outs in one run, each of which could lose it.
TEST_F(TimeoutTest, AScriptWaitWithoutGraceEndsItsTestOnly) {
  const ProgramRun r =
      probe({"--batch", "--timeout=0.5", "--timeout-grace=0", "--repeat=3", "-t", "tov-wait", "-t", "tov-ok"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += "tov-wait timeout timeout;tov-ok passed null;";
  EXPECT_EQ(outcomes(), expected);
}

// A test that never returns is reported by the watchdog with what it logged and the
// scripts it sent, as a test that returns after its time-out is.
TEST_F(TimeoutTest, AHungTestKeepsItsLogAndItsReplay) {
  const std::string state = path("state");
  const ProgramRun r = probe({"--batch", "--timeout=1", "--timeout-grace=0.2", "-t", "script-then-spin",
                              "--write-state=" + state});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  const std::string log = jq(json(), "select(.event==\"test_end\")|[.log[].text]|join(\"|\")");
  EXPECT_THAT(log, HasSubstr("before the spin|tov "));
  EXPECT_THAT(log, HasSubstr(" sent: return 1;|tov "));
  EXPECT_THAT(readFile(state + "/script-then-spin.tov"), HasSubstr("return 1;"));
}

struct LimitCase {
  const char* name;
  const char* option;
  int status;
  const char* error;  // what standard error names, for the refused values
};

const LimitCase sLimitCases[] = {
    {"ZeroIsNoLimit", "--timeout=0", 0, ""},
    {"Fraction", "--timeout=0.5", 0, ""},
    {"HugeIsClamped", "--timeout=99999999999999999999999999", 0, ""},
    {"Negative", "--timeout=-1", 1, "Malformed argument to timeout option: -1"},
    {"NotANumber", "--timeout=ten", 1, "Malformed argument to timeout option: ten"},
    {"Exponent", "--timeout=1e3", 1, "Malformed argument to timeout option: 1e3"},
    {"Empty", "--timeout=", 1, "timeout"},
    {"NegativeGrace", "--timeout-grace=-0.5", 1,
     "Malformed argument to timeout-grace option: -0.5"},
    {"ZeroGrace", "--timeout-grace=0", 0, ""},
    {"RetriesNotANumber", "--retries-on-error=x", 1,
     "Malformed argument to retries-on-error option: x"},
};

class LimitOptionTest : public TimeoutTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitOptionTest, IsTakenOrRefusedByName) {
  const LimitCase& c = GetParam();
  const ProgramRun r = probe({"--batch", c.option, "-t", "quick"});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (c.status == 0)
    EXPECT_EQ(outcomes(), "quick passed null;");
  else
    EXPECT_THAT(r.err, HasSubstr(c.error));
}

INSTANTIATE_TEST_SUITE_P(Values, LimitOptionTest, ::testing::ValuesIn(sLimitCases),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace Orvane::TestSupport
