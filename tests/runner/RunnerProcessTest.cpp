// A runner application as a process on a live bus: its console lines, its help, its
// colour, the exit-status table end to end, and a terminate in the middle of a run.
#include "ProbeRun.h"
#include "integration/LiveBus.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Args = std::vector<std::string>;

class RunnerProcessTest : public ::testing::Test {
 protected:
  // Done before each test, so that every probe started by it finds a bus.
  void SetUp() override { startDaemon(); }
};

struct ProcessCase {
  // Forms the end of the gtest name, so it has to be unique in the table.
  const char* name;
  Args args;
  int status;
  // Pieces of standard output, in this order; none: nothing on it.
  std::vector<std::string> out;
  // How standard error begins; all of it when it ends in a line feed; empty: nothing
  // on it.
  std::string err;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from ::testing::Test; TestWithParam would bring in that base a
// second time, so only the parameter interface is added.
class ExitTableTest : public RunnerProcessTest, public ::testing::WithParamInterface<ProcessCase> {};

TEST_P(ExitTableTest, StatusConsoleAndStandardError) {
  const ProcessCase& c = GetParam();
  const ProgramRun r = probe(c.args);
  EXPECT_EQ(r.status, c.status);
  if (c.out.empty()) {
    EXPECT_EQ(r.out, "");
  }
  // Each search starts behind the piece found before, so the pieces must come in order and cannot
  // overlap. What lies between them, such as running times, is free.
  std::size_t at = 0;
  for (const std::string& piece : c.out) {
    const std::size_t found = r.out.find(piece, at);
    // An assertion that ends the test: without a position for this piece, the search for the next
    // has no starting point.
    ASSERT_NE(found, std::string::npos) << "missing \"" << piece << "\" in:\n" << r.out;
    at = found + piece.size();
  }
  if (c.err.empty() || c.err.back() == '\n') {
    EXPECT_EQ(r.err, c.err);
  } else {
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // Holds for every case, because none passes an environment that asks for colour.
  EXPECT_EQ(r.out.find('\033'), std::string::npos) << "colour in a pipe";
}

// The pieces break off where a running time is printed: in "PassedWithASkip" the second starts
// with the " s" after the first test's time. That skip keeps status 0 and is left out of the
// score, 1 of 1, while the error in "Error" counts against it, 1 of 2. "FailureWinsOverError" runs
// the error first and still expects 2, so the status follows the kind of outcome and not the
// order.
const ProcessCase sProcessCases[] = {
    {"PassedWithASkip", {"--batch", "-t", "green"}, 0,
     {"[1/2] pass  passed   ", " s\n[2/2] skip  skipped  ", " s\n    no lab here\n\n",
      "2 selected: 1 passed, 0 failed, 1 skipped; weighted score 1 of 1; "},
     ""},
    {"Failed", {"--batch", "-t", "fail"}, 2,
     {"[1/1] fail  FAILED   ", " s\n    ProbeMain.cpp:", ": 7 / 2 == 4: 3 != 4\n"},
     "[ERROR] ProbeMain.cpp:"},
    {"Error", {"--batch", "-t", "boom", "-t", "pass"}, 3,
     {"[1/2] boom  ERROR    ", " s\n    boom\n[2/2] pass  passed ",
      "2 selected: 1 passed, 0 failed, 1 error, 0 skipped; weighted score 1 of 2; "},
     ""},
    {"NonStandardException", {"--batch", "-t", "throw-int", "-t", "pass"}, 3,
     {"[1/2] throw-int  ERROR    ", " s\n    unknown exception\n[2/2] pass       passed ",
      "2 selected: 1 passed, 0 failed, 1 error, 0 skipped;"},
     ""},
    {"FailureWinsOverError", {"--batch", "-t", "boom", "-t", "fail"}, 2, {"1 failed, 1 error"},
     "[ERROR] ProbeMain.cpp:"},
    {"NothingSelected", {"--batch"}, 4, {"Nothing selected.\n"},
     "[ERROR] Please specify one or more tags that contain tests.\n"},
    {"UnknownTag", {"--batch", "-t", "pass", "-t", "nope"}, 1, {}, "[ERROR] Unknown tag: nope\n"},
    {"MaxFailures", {"--batch", "--max-failures=1", "-t", "fail", "-t", "pass"}, 2,
     {"[1/2] fail  FAILED ", "Stopped early: maximum failures reached.\n",
      "2 selected: 0 passed, 1 failed, 0 skipped, 1 not run;"},
     "[ERROR] ProbeMain.cpp:"},
    // A report that cannot be written stops the run before its first test.
    {"JUnitInMissingFolder", {"--batch", "-t", "pass", "--junit-xml=/nonexistent-orvane-folder/run.xml"}, 1,
     {}, "[ERROR] cannot write the JUnit report \"/nonexistent-orvane-folder/run.xml\": No such file or directory\n"},
    {"JUnitOnAFolder", {"--batch", "-t", "pass", "--junit-xml=/"}, 1, {},
     "[ERROR] cannot write the JUnit report \"/\": Is a directory\n"},
    {"JsonInMissingFolder", {"--batch", "-t", "pass", "--report-json=/nonexistent-orvane-folder/run.jsonl"}, 1,
     {}, "[ERROR] cannot write the JSON report \"/nonexistent-orvane-folder/run.jsonl\": No such file or directory\n"},
    {"JsonOnAFolder", {"--batch", "-t", "pass", "--report-json=/"}, 1, {},
     "[ERROR] cannot write the JSON report \"/\": Is a directory\n"},
    {"StateFolderInMissingFolder", {"--batch", "-t", "pass", "--write-state=/nonexistent-orvane-folder/state"}, 1,
     {}, "[ERROR] cannot write the state folder \"/nonexistent-orvane-folder/state\": No such file or directory\n"},
    {"StateFolderOnAFile", {"--batch", "-t", "pass", "--write-state=/dev/null"}, 1, {},
     "[ERROR] cannot write the state folder \"/dev/null\": not a folder\n"},
    {"ResumeWithoutARecordedRun", {"--batch", "--resume=/nonexistent-orvane-folder/state"}, 1, {},
     "[ERROR] Cannot resume from \"/nonexistent-orvane-folder/state\": "
     "\"/nonexistent-orvane-folder/state/selected.state\" cannot be read\n"},
    {"Durations", {"--batch", "--durations=1", "-t", "green"}, 0, {"\nSlowest 1:\n  ", "\n\n2 selected"}, ""},
    {"Repeat", {"--batch", "--repeat=2", "-t", "pass"}, 0,
     {"[1/1] pass  passed ", "\npass 2\n[1/1] pass  passed ", "1 selected, 2 passes: 2 passed"}, ""},
    {"Help", {"--help"}, 0,
     {"Usage: runner-probe [OPTION]...\n", "  -t, --tag=TAG ", "      --max-failures=N ",
      "      --resume=DIR ", "\nExit status of a run: 0 every test passed", "4 nothing was selected.\n"},
     ""},
    {"BadRunnerOption", {"--batch", "--retries=many"}, 1, {},
     "[ERROR] Malformed argument to retries option: many (a whole number of at least 0)\n"},
};

INSTANTIATE_TEST_SUITE_P(Runner, ExitTableTest, ::testing::ValuesIn(sProcessCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The version and the help that cannot be written fail, as a listing does.
TEST_F(RunnerProcessTest, VersionAndHelpOnAFullDiskFail) {
  for (const char* option : {"--version", "--help"}) {
    std::string command;
    // Quoted for the shell word by word; this holds only while no word contains a single quote
    // itself.
    for (const std::string& word : probeCommand({option})) command += "'" + word + "' ";
    // The shell is there for the redirection: every write to /dev/full fails for lack of space. As
    // this goes around probe(), the environment has to be passed by hand.
    const ProgramRun r = runProgram({"/bin/sh", "-c", command + ">/dev/full"}, probeEnvironment());
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "cannot write to standard output: No space left on device\n") << option;
  }
}

TEST_F(RunnerProcessTest, ColourOnlyWhenForcedAndNotRefused) {
  const ProgramRun forced = probe({"--batch", "-t", "pass"}, {{"CLICOLOR_FORCE", "1"}});
  // The padding is inside the coloured part: "passed" and its space come before the reset.
  EXPECT_NE(forced.out.find("\033[32mpassed \033[0m"), std::string::npos) << forced.out;
  // With both variables set the refusal wins, even though colour is forced.
  const ProgramRun refused =
      probe({"--batch", "-t", "pass"}, {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}});
  EXPECT_EQ(refused.out.find('\033'), std::string::npos) << refused.out;
}

TEST_F(RunnerProcessTest, TerminateCompletesTheReportsAndEndsWithZero) {
  // Declared before the child process, so the folder is still there for as long as that object
  // lives.
  TempDir dir;
  const std::string events = dir.path() + "/events";
  ChildOptions options;
  options.environment = probeEnvironment({{"ORVANE_RUNNER_PROBE_EVENTS", events}});
  // Started as a ChildProcess because probe() returns only at the end, and the terminate has to
  // come in the middle.
  ChildProcess app(probeCommand({"--batch", "-t", "pass", "-t", "bus"}), options);
  // The status shows that the run has reached the test that waits on the bus. A terminate sent
  // earlier could stop the run before "pass" had ended and change the events below.
  ASSERT_TRUE(waitForStatus(app.pid(), "waiting"));
  const ProgramRun ctl = runProgram({builtProgram("quenctl"), "terminate", std::to_string(app.pid())});
  EXPECT_EQ(ctl.status, 0) << ctl.err;
  const ProgramRun r = app.wait();
  // Tests left unrun by a terminate do not raise the status; the one that finished had passed.
  EXPECT_EQ(r.status, 0);
  std::ifstream in(events);
  std::stringstream text;
  text << in.rdbuf();
  // "bus" stands for two tests, which makes three with "pass". The one interrupted has a start and
  // an end; "after-terminate" never began, so it has an end only. Both count as not run, and
  // runEnded still closes the report.
  EXPECT_EQ(text.str(),
            "runStarted 3\n"
            "testStarted pass\n"
            "testEnded pass passed: \n"
            "testStarted wait-for-terminate\n"
            "testEnded wait-for-terminate not run: not run (terminated)\n"
            "testEnded after-terminate not run: not run (terminated)\n"
            "runEnded terminated\n");
  EXPECT_NE(r.out.find("Stopped early: terminated.\n3 selected: 1 passed, 0 failed, 0 skipped, 2 not run;"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace Orvane::TestSupport
