// The child-process runner that the suites and benchmarks share: status and output,
// environment changes, an empty standard input, deadlines that kill, and nothing left
// behind (no process, no descriptor). The children are small shell scripts; a child
// that must outlast its deadline stops itself rather than sleeping.
#include "doubles/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Blocks until the child has stopped itself, leaving that state for no one to collect.
bool stopped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT) == 0 &&
         info.si_code == CLD_STOPPED;
}

struct RunCase {
  const char* name;
  std::vector<std::string> argv;
  EnvironmentChanges environment;
  int status;
  std::string out;
  std::string err;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunProgramTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunProgramTest, StatusAndOutput) {
  const RunCase& c = GetParam();
  const int before = countOpenFds();
  const ProgramRun run = runProgram(c.argv, c.environment);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(countOpenFds(), before) << "the runner closes what it opened";
}

const RunCase sRunCases[] = {
    {"ExitStatusAndBothStreams", shell("printf out; printf err >&2; exit 3"), {}, 3, "out", "err"},
    {"ChangesApplyInOrderAndEmptyRemoves",
     shell("printf '%s|%s' \"$ORVANE_CHILD\" \"${HOME-none}\""),
     {{"ORVANE_CHILD", "first"}, {"HOME", ""}, {"ORVANE_CHILD", "second"}},
     0,
     "second|none",
     ""},
    {"UnchangedVariablesAreInherited",
     shell("printf %s \"$PATH\""),
     {{"ORVANE_CHILD", "x"}},
     0,
     std::getenv("PATH") != nullptr ? std::getenv("PATH") : "",
     ""},
    {"StandardInputIsEmpty", shell("cat; echo end"), {}, 0, "end\n", ""},
    {"SignalIsStatus128Plus", shell("printf before; kill -TERM $$"), {}, 143, "before", ""},
    {"MissingProgramIs127", {"/nonexistent/orvane-program"}, {}, 127, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Runs, RunProgramTest, ::testing::ValuesIn(sRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcessTest, DeadlineKillsAndReapsTheChild) {
  const int before = countOpenFds();
  pid_t pid = -1;
  {
    ChildProcess child(shell("printf stopping; kill -STOP $$"));
    ASSERT_TRUE(child.started());
    pid = child.pid();
    ASSERT_TRUE(stopped(pid));
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.out(), "stopping") << "output is readable while the child runs";
    const ProgramRun run = child.wait(50ms);
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_EQ(run.out, "stopping");
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(child.signal(SIGTERM)) << "a reaped child takes no signal";
    EXPECT_EQ(child.wait(50ms).status, 128 + SIGKILL) << "the result stays";
  }
  EXPECT_EQ(countOpenFds(), before);
}

TEST(ChildProcessTest, DestructorKillsAChildStillRunning) {
  pid_t pid = -1;
  {
    ChildProcess child(shell("kill -STOP $$"));
    pid = child.pid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(child.waitForExit(0ms));
    EXPECT_TRUE(child.running());
  }
  EXPECT_TRUE(processGone(pid));
}

TEST(ChildProcessTest, StopSignalsAndCollectsTheStatus) {
  // Whether the signal reaches the shell or the program it became, it ends the child.
  ChildProcess child(shell("exec tail -f /dev/null"));
  EXPECT_TRUE(child.running());
  const ProgramRun run = child.stop(SIGTERM, 5s);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_FALSE(child.running());
}

// Output lives in files of its own, not pipes, so a descendant that keeps the
// descriptors open does not hold up the wait.
TEST(ChildProcessTest, DescendantHoldingTheOutputDoesNotDelayTheWait) {
  const ProgramRun run = runProgram(shell("sh -c 'kill -STOP $$' & echo $!"), {}, 5s);
  const pid_t grandchild = static_cast<pid_t>(std::atoi(run.out.c_str()));
  ASSERT_GT(grandchild, 0) << run.out;
  EXPECT_FALSE(waitForProcessEnd(grandchild, 0ms)) << "it never ends by itself";
  EXPECT_EQ(::kill(grandchild, SIGKILL), 0);
  EXPECT_TRUE(waitForProcessEnd(grandchild, 5s)) << "also for a process of another parent";
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
}

TEST(ChildProcessTest, OptionsLimitDescriptorsAndDiscardOutput) {
  ChildOptions limited;
  limited.descriptorLimit = 12;
  EXPECT_EQ(ChildProcess(shell("ulimit -n"), limited).wait().out, "12\n");

  ChildOptions quiet;
  quiet.captureOutput = false;
  ChildProcess child(shell("echo hidden; echo hidden >&2; exit 4"), quiet);
  const ProgramRun run = child.wait();
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.out + run.err, "");
}

TEST(ChildProcessTest, BuiltProgramsLieBesideTheRunningOne) {
  EXPECT_EQ(builtProgram("quend"), std::string(ORVANE_TEST_BIN_DIR) + "/quend");
  EXPECT_EQ(runProgram({builtProgram("orvane_integration_empty_app"), "--version"}).out,
            "empty 0\n");
}

}  // namespace
}  // namespace Orvane::TestSupport
