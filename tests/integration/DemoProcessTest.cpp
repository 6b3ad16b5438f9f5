// The example application and a minimal one run as processes on a live bus: exact
// standard error and exit status for every mode, option error and state file.
#include "LiveBus.h"

#include "support/TempDir.h"

#include <orvane/Config.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Args = std::vector<std::string>;

// The arguments come by value, so the program's path can go in front without touching the caller's
// list. Callers therefore pass options only, and runProgram gets the path as the first element it
// expects.
ProgramRun demo(Args args, const EnvironmentChanges& env = {}) {
  args.insert(args.begin(), builtProgram("orvane-demo"));
  return runProgram(args, env);
}

// GoogleTest builds a new fixture for each test and for each row of a parameter table, so SetUp
// asks for the daemon every time. A test may therefore run alone or in any order.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { startDaemon(); }
};

// ---- standard error and status, byte for byte

struct ExactCase {
  // Becomes the last part of the test's name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* program;
  Args args;
  std::string err;
  int status;
};

// GoogleTest finds this overload by the argument's namespace and uses it in its messages; without
// it a failing row would be shown as raw bytes.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

// ProcessTest already derives from ::testing::Test, so only the parameter interface is added here.
// TestWithParam would bring in Test a second time and make the base ambiguous.
class ExactStderrTest : public ProcessTest, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(ExactStderrTest, StderrAndStatus) {
  const ExactCase& c = GetParam();
  Args args = c.args;
  args.insert(args.begin(), builtProgram(c.program));
  // An empty value removes the variable for the child. Without these three removals, the rows that
  // expect sNoDisplay would depend on the desktop session in which the tests run.
  const ProgramRun r =
      runProgram(args, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

// The table below copies this text while static objects are being initialised, which within one
// file happens in order of definition. This string and the two after it must therefore stay above
// sExactCases.
const std::string sDemoListing =
    "\nSHORTCUTS\n"
    "  smoke = ( add-small add-large divide-exact reverse upper perl-greeting tov-sum )\n\n"
    "  all = ( arithmetic text services scripting )\n\n"
    "\nFAMILIES, GROUPS, TESTS\n"
    "  arithmetic\n"
    "    addition\n      add-small\n      add-large\n\n"
    "    division\n      divide-exact\n      divide-rounding\n\n"
    "\n"
    "  text\n"
    "    strings\n      reverse\n      upper\n\n"
    "\n"
    "  services\n"
    "    network\n      remote-echo\n\n"
    "\n"
    "  scripting\n"
    "    perl\n      perl-greeting\n\n"
    "    tov\n      tov-sum\n\n"
    "\n"
    "\n";

const std::string sSelfCheckPassed =
    "\n[INFO] Orvane::TagSpace::UnitTest succeeded.\n"
    "[INFO] *** All Orvane UnitTests succeeded. ***\n\n";

const std::string sNoDisplay =
    "[ERROR] The graphical interface needs a display: DISPLAY and WAYLAND_DISPLAY are unset "
    "(set one, or QT_QPA_PLATFORM, for example QT_QPA_PLATFORM=offscreen).\n";

// Each row gives the complete standard error, newlines included, so one additional line from the
// program or the daemon fails it. The same options can end differently per program: a batch run
// without a selection gives 4 for the demo, but 0 and one more newline for the empty application.
const ExactCase sExactCases[] = {
    {"DemoListing", "orvane-demo", {"--show-tests"}, sDemoListing, 0},
    {"DemoListingIgnoresSelection",
     "orvane-demo",
     {"--show-tests", "-t", "smoke"},
     sDemoListing,
     0},
    {"EmptyListing",
     "orvane_integration_empty_app",
     {"--show-tests"},
     "\nSHORTCUTS\n\nFAMILIES, GROUPS, TESTS\n\n",
     0},
    {"SelfCheck", "orvane-demo", {"--self-check"}, sSelfCheckPassed, 0},
    {"SelfCheckOfEmptyApp", "orvane_integration_empty_app", {"--self-check"}, sSelfCheckPassed, 0},
    {"EmptyTag", "orvane-demo", {"--tag="}, "[ERROR] No argument specified for tag option.\n", 1},
    {"MalformedTag",
     "orvane-demo",
     {"--tag=-x"},
     "[ERROR] Malformed argument to tag option: -x\n",
     1},
    {"EmptyStateFile",
     "orvane-demo",
     {"--state-file="},
     "[ERROR] No argument specified for state-file option.\n",
     1},
    {"MalformedStateFile",
     "orvane-demo",
     {"-f", "-y"},
     "[ERROR] Malformed argument to state-file option: -y\n",
     1},
    {"UnknownOption", "orvane-demo", {"--nope"}, "[ERROR] --nope: unknown option\n", 1},
    {"MissingArgument",
     "orvane-demo",
     {"--batch", "--tag"},
     "[ERROR] --tag: missing argument\n",
     1},
    {"MissingStateFile",
     "orvane-demo",
     {"--state-file", "/nonexistent/state"},
     "The state-file \"/nonexistent/state\" cannot be opened.\n",
     1},
    {"UnknownTagInBatch",
     "orvane-demo",
     {"--batch", "-t", "smoke", "-t", "nope"},
     "[ERROR] Unknown tag: nope\n",
     1},
    {"UnknownTagInFrameworkBatch",
     "orvane_integration_empty_app",
     {"--batch", "-t", "nope"},
     "[ERROR] Unknown tag: nope\n",
     1},
    {"NoSelectionInBatch",
     "orvane-demo",
     {"--batch"},
     "[ERROR] Please specify one or more tags that contain tests.\n",
     4},
    {"NoSelectionInFrameworkBatch",
     "orvane_integration_empty_app",
     {"--batch"},
     "[ERROR] Please specify one or more tags that contain tests.\n\n",
     0},
    {"TextRunnerWithoutTerminal",
     "orvane-demo",
     {"--nograph"},
     "[ERROR] The text-terminal interface needs a terminal: standard input and output must be "
     "one (use --batch to run without one).\n",
     1},
    {"CursesOfEmptyApp",
     "orvane_integration_empty_app",
     {"--batch", "--nograph", "-d"},
     "[ERROR] The curses-based application is not yet implemented.\n",
     0},
    {"GraphicalWithoutDisplay", "orvane-demo", {}, sNoDisplay, 1},
    {"LastInterfaceOptionWins",
     "orvane-demo",
     {"--batch", "--graphical", "-t", "smoke"},
     sNoDisplay,
     1},
    {"HelpThenVersion", "orvane_integration_empty_app", {"--help", "--version"}, "", 0},
    {"HelpStatusIsTheApplications", "orvane_integration_empty_app", {"-h"}, "", 3},
};

INSTANTIATE_TEST_SUITE_P(Integration, ExactStderrTest, ::testing::ValuesIn(sExactCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- standard output of the modes and runs

TEST_F(ProcessTest, VersionWinsOverHelpWhenLast) {
  // The HelpThenVersion row above sees only standard error and status, which stay empty and 0; the
  // text that proves which option won is on standard output.
  const ProgramRun r =
      runProgram({builtProgram("orvane_integration_empty_app"), "--help", "--version"});
  EXPECT_EQ(r.out, "empty 0\n");
}

TEST_F(ProcessTest, SmokeRunPasses) {
  const ProgramRun r = demo({"--batch", "-t", "smoke"});
  EXPECT_EQ(r.status, 0);
  // The script tests report at INFO; nothing of the run is an error.
  EXPECT_EQ(r.err.find("[ERROR]"), std::string::npos) << r.err;
#if ORVANE_WITH_PERL
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // scan the rest of the text.
  EXPECT_EQ(r.err.rfind("[INFO] Hello from Perl ", 0), 0u) << r.err;
  EXPECT_NE(r.out.find("7 selected: 7 passed, 0 failed, 0 skipped"), std::string::npos) << r.out;
#else
  // Without Perl the greeting test is still selected but counted as skipped: 6 passed + 1 skipped
  // = the same 7 selected.
  EXPECT_NE(r.out.find("7 selected: 6 passed, 0 failed, 1 skipped"), std::string::npos) << r.out;
#endif
}

TEST_F(ProcessTest, AllRunIncludesTheFailureAndTheSkip) {
  const ProgramRun r = demo({"--batch", "-t", "all"});
  EXPECT_EQ(r.status, 2);
  // The shortcut covers all nine tests of the listing. divide-rounding fails and remote-echo is
  // skipped, which leaves 7 passed; without Perl its test moves from passed to skipped, giving 6 +
  // 1 + 2 = 9. The macro stands in an expression here, so it must be defined with a value such as
  // 0 or 1.
  const char* summary = ORVANE_WITH_PERL ? "9 selected: 7 passed, 1 failed, 1 skipped"
                                         : "9 selected: 6 passed, 1 failed, 2 skipped";
  EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
}

TEST_F(ProcessTest, FailingTestShowsItsMessageUnderItsLine) {
  // One failing and one skipped test are enough to see both kinds of detail line. The failure wins
  // the exit status: 2, although the other test was merely skipped.
  const ProgramRun r = demo({"--batch", "-t", "divide-rounding", "-t", "remote-echo"});
  EXPECT_EQ(r.status, 2);
  // The failed expectation is the test's ERROR message, shown on standard error as it
  // happens and under the test's console line, with the file and line of the check.
  const std::string failure = "7 / 2 == 3.5: 3 != 3.5";
  EXPECT_EQ(r.err.rfind("[ERROR] DemoApp.cpp:", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(failure + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[1/2] divide-rounding  FAILED "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n    DemoApp.cpp:"), std::string::npos) << r.out;
  // The search text joins the failure message to the next progress line, so it also proves that
  // nothing is printed between them. Tags are padded to the longest one: divide-rounding has 15
  // characters and 2 spaces, remote-echo 11 and 6, so both results start in the same column.
  EXPECT_NE(r.out.find(failure + "\n[2/2] remote-echo      skipped "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n    needs DEMO_ECHO_SERVER=host:port\n"), std::string::npos) << r.out;
  // The expected text stops after the last semicolon, so whatever the summary adds there is left
  // open.
  EXPECT_NE(r.out.find("2 selected: 0 passed, 1 failed, 1 skipped; weighted score 0 of 2; "),
            std::string::npos)
      << r.out;
}

// One set of verbosity options and whether the DEBUG message of add-small must then appear on
// standard error.
struct ThresholdCase {
  const char* name;
  Args options;
  bool debugShown;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class ThresholdTest : public ProcessTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, TestMessagesFollowTheThreshold) {
  const ThresholdCase& c = GetParam();
  Args args{"--batch", "-t", "add-small"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ProgramRun r = demo(args);
  EXPECT_EQ(r.status, 0);
  // The whole of standard error is compared, so the rows without debug output also prove that a
  // passing test writes nothing there.
  EXPECT_EQ(r.err, c.debugShown ? "[DEBUG] 2 + 3 = 5\n" : "");
}

// The last row fixes that a later --verbose does not take back what --debug has switched on: the
// DEBUG line still appears.
const ThresholdCase sThresholdCases[] = {
    {"Default", {}, false},
    {"Verbose", {"-v"}, false},
    {"Debug", {"-d"}, true},
    {"VerboseAfterDebug", {"--debug", "--verbose"}, true},
};

INSTANTIATE_TEST_SUITE_P(Integration, ThresholdTest, ::testing::ValuesIn(sThresholdCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- state files

class StateFileProcessTest : public ProcessTest {
 protected:
  // The tests in the order they ran, from the progress lines.
  static std::vector<std::string> ranTests(const std::string& out) {
    // Takes the word after each "] ": "[1/2] divide-rounding  FAILED" yields "divide-rounding",
    // since the word ends at the next space. Any other "] " in the output would be counted as a
    // test too, so this suits only runs that print none elsewhere.
    std::vector<std::string> tags;
    std::size_t at = 0;
    while ((at = out.find("] ", at)) != std::string::npos) {
      at += 2;
      tags.push_back(out.substr(at, out.find(' ', at) - at));
    }
    return tags;
  }
  TempDir dir;
};

TEST_F(StateFileProcessTest, FileTagsFollowTheTagOption) {
  // The file names reverse twice, yet it runs once, at its first place. The tag from the option
  // comes before those of the file, hence upper, reverse, add-small.
  const std::string file = dir.write("state", "reverse\nadd-small\nreverse\n");
  const ProgramRun r = demo({"--batch", "-t", "upper", "-f", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ranTests(r.out), (std::vector<std::string>{"upper", "reverse", "add-small"}));
}

TEST_F(StateFileProcessTest, EmptyLineIsAnEmptyTagThatNothingDefines) {
  // The empty middle line is not skipped: it is looked up like any tag, so the message ends right
  // after the colon and space, and the run stops with 1 although both other tags exist.
  const std::string file = dir.write("state", "add-small\n\nupper\n");
  const ProgramRun r = demo({"--batch", "-f", file});
  EXPECT_EQ(r.err, "[ERROR] Unknown tag: \n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(StateFileProcessTest, LongLineIsOneTag) {
  // A reader with a line buffer shorter than 3000 characters would cut the tag into pieces, and
  // the message would then name only the first of them.
  const std::string tag(3000, 'q');
  const std::string file = dir.write("state", tag + "\n");
  const ProgramRun r = demo({"--batch", "-f", file});
  EXPECT_EQ(r.err, "[ERROR] Unknown tag: " + tag + "\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace Orvane::TestSupport
