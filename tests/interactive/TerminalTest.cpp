// The text-terminal runner in a real terminal: a tmux server of the test's own runs
// the application; keys go in with send-keys and the screen comes back with
// capture-pane, waited for with a deadline. Every test checks that the terminal's
// modes are as before and the alternate screen is left, on every way out.
#include "integration/LiveBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Fd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

// Single quotes for sh.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One tmux server on a socket of its own, with one pane that stays after its command
// ends so that the last screen and the exit status can be read.
class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : mDir(dir.path()), mTmux(onPath("tmux")) {
    mSocket = mDir + "/tmux.sock";
    // No status line: the pane is the whole window, 80 by 24 as asked.
    std::ofstream(mDir + "/tmux.conf") << "set -g remain-on-exit on\nset -g status off\n";
  }
  ~Tmux() { tmux({"kill-server"}); }

  bool available() const { return !mTmux.empty(); }

  // Runs the application in the pane under `term`, noting the terminal's modes
  // before and after and the exit status on the screen ("status=N"); once the modes
  // after are written, the pane signals the tmux channel "finished".
  void start(const Args& args, const std::string& term, int columns = 80, int rows = 24,
             const std::string& environment = "") {
    std::string command = quoted(builtProgram("orvane_interactive_app"));
    for (const std::string& arg : args) command += " " + quoted(arg);
    const std::string self = TestSupport::quoted(mTmux) + " -S " + TestSupport::quoted(mSocket);
    // The application starts only once the pane is piped: one that ends at once would
    // otherwise leave a dead pane, which pipe-pane refuses.
    const std::string script = self + " wait-for piped; stty -g > " + quoted(mDir + "/before") + "; TERM=" + term + " " +
                               environment + " " + command + "; echo status=$?; stty -g > " + quoted(mDir + "/after") + "; " +
                               self + " wait-for -S finished";
    const ProgramRun r = tmux({"-f", mDir + "/tmux.conf", "new-session", "-d", "-s", "t", "-x",
                               std::to_string(columns), "-y", std::to_string(rows), "sh -c " + quoted(script)});
    ASSERT_EQ(r.status, 0) << r.err;
    // Everything the pane writes from now on also goes down a FIFO, whose descriptor
    // turns readable at each change of the screen. Holding a writing end of our own
    // keeps it from reading as ended while tmux's has not opened yet.
    const std::string fifo = mDir + "/pane.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    mOutput.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    mKeepOpen.reset(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(mOutput && mKeepOpen);
    const ProgramRun piped = tmux({"pipe-pane", "-t", "t", "exec cat > " + quoted(fifo)});
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(tmux({"wait-for", "-S", "piped"}).status, 0);
  }

  std::string screen(bool escapes = false) {
    // With the history: after the application the shell's lines scroll up there.
    Args args{"capture-pane", "-p", "-S", "-100", "-t", "t"};
    if (escapes) args.push_back("-e");
    return tmux(args).out;
  }

  // Reads the screen again each time the pane has written something, until it holds
  // `text`; the last screen otherwise, for the failure.
  ::testing::AssertionResult waitFor(const std::string& text, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    const auto end = Clock::now() + deadline;
    for (;;) {
      const std::string last = screen();
      if (last.find(text) != std::string::npos) return ::testing::AssertionSuccess();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd written{mOutput.get(), POLLIN, 0};
      if (left <= 0 || Quen::retryOnEintr([&] { return ::poll(&written, 1, static_cast<int>(left)); }) <= 0)
        return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n" << last;
      char drained[4096];
      while (::read(mOutput.get(), drained, sizeof drained) > 0) {
      }
    }
  }

  void keys(const Args& keys) {
    Args args{"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }

  void resize(int columns, int rows) {
    tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }

  std::string format(const std::string& name) {
    std::string out = tmux({"display-message", "-p", "-t", "t", "#{" + name + "}"}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // After "status=N": the modes as before and the alternate screen left.
  void expectRestored() {
    // tmux remembers a signal that came before anyone waited, so this cannot miss it;
    // the runner's deadline ends the wait if the pane never gets there.
    ASSERT_EQ(tmux({"wait-for", "finished"}).status, 0);
    EXPECT_EQ(readFile(mDir + "/after"), readFile(mDir + "/before"));
    EXPECT_FALSE(readFile(mDir + "/before").empty());
    EXPECT_EQ(format("alternate_on"), "0");
  }

 private:
  ProgramRun tmux(Args args) {
    args.insert(args.begin(), {mTmux, "-S", mSocket});
    return runProgram(args);
  }

  std::string mDir;
  std::string mTmux;
  std::string mSocket;
  Quen::Fd mOutput;
  Quen::Fd mKeepOpen;
};

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    startDaemon();
  }
  TempDir dir;
  Tmux tmux{dir};
};

// Rows of the interactive application's tree, from the top:
//   basics, quick, one, two, noisy, hostile, waiting, bus, wait-for-terminate

TEST_F(TerminalTest, ToggleRunRerunFailedReadTheLogAndQuit) {
  const std::string state = dir.path() + "/state";
  tmux.start({"--nograph", "--write-state=" + state}, "screen");
  ASSERT_TRUE(tmux.waitFor("0 of 4 checked"));
  EXPECT_TRUE(tmux.waitFor("space check  r run"));
  tmux.keys({"j", "Space"});  // the group "quick"
  ASSERT_TRUE(tmux.waitFor("2 of 4 checked"));
  EXPECT_TRUE(tmux.waitFor("[x] - quick"));
  tmux.keys({"r"});
  ASSERT_TRUE(tmux.waitFor("2/2 run: 1 passed, 1 failed, 0 errors, 0 skipped | done"));
  const std::string ran = tmux.screen();
  EXPECT_NE(ran.find("[x] one"), std::string::npos) << ran;
  EXPECT_NE(ran.find("passed"), std::string::npos) << ran;
  EXPECT_NE(ran.find("FAILED"), std::string::npos) << ran;

  tmux.keys({"f"});
  ASSERT_TRUE(tmux.waitFor("1/1 run: 0 passed, 1 failed"));
  // The state folder is the last run's, as a batch run would leave it.
  EXPECT_EQ(readFile(state + "/selected.state"), "two\n");
  EXPECT_EQ(readFile(state + "/failed.state"), "two\n");

  tmux.keys({"j", "j", "Enter"});  // the log of "two"
  ASSERT_TRUE(tmux.waitFor("two: failed in"));
  EXPECT_TRUE(tmux.waitFor("[ERROR] InteractiveApp.cpp:"));
  EXPECT_TRUE(tmux.waitFor("two is wrong"));
  tmux.keys({"q"});
  ASSERT_TRUE(tmux.waitFor("f rerun failed"));
  tmux.keys({"q"});
  ASSERT_TRUE(tmux.waitFor("status=2"));
  tmux.expectRestored();
  EXPECT_EQ(tmux.screen().find("test runner"), std::string::npos) << tmux.screen();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sAddressSanitizer = true;
#else
constexpr bool sAddressSanitizer = false;
#endif
#else
constexpr bool sAddressSanitizer = false;
#endif

// A test that crashes takes the runner down with it, and the terminal comes back all
// the same: its modes, the normal screen and the cursor keys; after a stack overflow
// too, whose handler needs a stack of its own.
TEST(TerminalCrashTest, ACrashInATestRestoresTheTerminal) {
  // Under AddressSanitizer the fault ends in its report and its status instead.
  const bool sanitized = sAddressSanitizer;
  for (const auto& [how, status] : {std::pair<const char*, int>{"segv", sanitized ? 1 : 128 + SIGSEGV},
                                    {"overflow", sanitized ? 1 : 128 + SIGSEGV},
                                    {"abort", 128 + SIGABRT}}) {
    SCOPED_TRACE(how);
    TempDir dir;
    Tmux tmux{dir};
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    startDaemon();
    tmux.start({"--nograph", "-t", "crash"}, "screen", 80, 24, std::string("ORVANE_INTERACTIVE_CRASH=") + how);
    ASSERT_TRUE(tmux.waitFor("1 of 5 checked"));
    tmux.keys({"r"});
    ASSERT_TRUE(tmux.waitFor("status=" + std::to_string(status)));
    tmux.expectRestored();
    EXPECT_EQ(tmux.format("keypad_cursor_flag"), "0");
  }
}

TEST_F(TerminalTest, FilterNarrowsTheTreeAndHostileBytesShowEscaped) {
  tmux.start({"--nograph"}, "screen");
  ASSERT_TRUE(tmux.waitFor("0 of 4 checked"));
  tmux.keys({"/", "HOS"});
  ASSERT_TRUE(tmux.waitFor("filter: HOS"));
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.waitFor("[ ] hostile"));
  const std::string filtered = tmux.screen();
  EXPECT_EQ(filtered.find("one"), std::string::npos) << filtered;
  EXPECT_EQ(filtered.find("waiting"), std::string::npos) << filtered;
  // Rows: basics, noisy, hostile.
  tmux.keys({"j", "j", "Space", "r"});
  ASSERT_TRUE(tmux.waitFor("1/1 run: 1 passed"));
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.waitFor("[INFO] bytes \\x1b[2J\\x1b]0;owned\\x07 \\xff\\xfe end"));
  EXPECT_EQ(tmux.format("pane_title").find("owned"), std::string::npos);
  tmux.keys({"q", "q"});
  ASSERT_TRUE(tmux.waitFor("status=0"));
  tmux.expectRestored();
}

TEST_F(TerminalTest, SmallTerminalsDegradeAndResizeRedraws) {
  tmux.start({"--nograph", "-t", "fast"}, "screen");
  ASSERT_TRUE(tmux.waitFor("2 of 4 checked"));
  tmux.resize(20, 5);
  // Five rows: no title, no help, four rows of tree and the status line.
  ASSERT_TRUE(tmux.waitFor(" 2 of 4 checked"));
  EXPECT_TRUE(tmux.waitFor("[-] - basics"));
  EXPECT_EQ(tmux.screen().find("test runner"), std::string::npos) << tmux.screen();
  tmux.keys({"r"});
  ASSERT_TRUE(tmux.waitFor("2/2 run:"));
  tmux.resize(12, 3);
  ASSERT_TRUE(tmux.waitFor("Terminal too"));
  tmux.resize(80, 24);
  ASSERT_TRUE(tmux.waitFor("2/2 run: 1 passed, 1 failed"));
  EXPECT_TRUE(tmux.waitFor("interactive_app - test runner"));
  tmux.keys({"q"});
  ASSERT_TRUE(tmux.waitFor("status=2"));
  tmux.expectRestored();
}

struct ColourCase {
  const char* name;
  const char* term;
  bool colour;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourTest : public TerminalTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTest, StatusesReadWithOrWithoutColour) {
  tmux.start({"--nograph", "-t", "quick"}, GetParam().term);
  ASSERT_TRUE(tmux.waitFor("2 of 4 checked"));
  tmux.keys({"r"});
  ASSERT_TRUE(tmux.waitFor("2/2 run: 1 passed, 1 failed"));
  const std::string shown = tmux.screen(true);
  // tmux writes the pane's colours back as SGR sequences: red text is 31.
  const bool red = shown.find("\x1b[31m") != std::string::npos;
  EXPECT_EQ(red, GetParam().colour) << shown;
  EXPECT_NE(tmux.screen().find("FAILED"), std::string::npos);
  tmux.keys({"q"});
  ASSERT_TRUE(tmux.waitFor("status=2"));
  tmux.expectRestored();
}

const ColourCase sColourCases[] = {
    {"Colour", "screen", true},
    {"NoColour", "vt100", false},
};

INSTANTIATE_TEST_SUITE_P(Interactive, ColourTest, ::testing::ValuesIn(sColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pid of the process that the daemon lists with that status.
int pidWithStatus(const std::string& status) {
  return waitForListed(-1, status, std::chrono::seconds(20));
}

// What the command line excludes starts unchecked, and the run's progress shows on the
// bus as a batch run's does.
TEST_F(TerminalTest, ExcludedTestsStartUncheckedAndTheBusShowsTheRun) {
  tmux.start({"--nograph", "-t", "quick", "--exclude-tag=two"}, "screen");
  ASSERT_TRUE(tmux.waitFor("1 of 4 checked"));
  tmux.keys({"r"});
  ASSERT_TRUE(tmux.waitFor("1/1 run: 1 passed, 0 failed"));
  // The listing's status column starts with the status's first word.
  ASSERT_GT(pidWithStatus("done:"), 0);
  const ProgramRun listed = runProgram({builtProgram("quenctl"), "list"});
  EXPECT_NE(listed.out.find("done: 1 passed, 0 failed"), std::string::npos) << listed.out;
  tmux.keys({"q"});
  ASSERT_TRUE(tmux.waitFor("status=0"));
  tmux.expectRestored();
}

struct EndCase {
  const char* name;
  int signal;  // 0: a terminate from quenctl
  int status;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndTest : public TerminalTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, EndingInTheMiddleOfATestRestoresTheTerminal) {
  const EndCase& c = GetParam();
  const std::string state = dir.path() + "/state";
  tmux.start({"--nograph", "-t", "wait-for-terminate", "--write-state=" + state}, "screen");
  ASSERT_TRUE(tmux.waitFor("1 of 4 checked"));
  tmux.keys({"r"});
  const int pid = pidWithStatus("waiting");
  ASSERT_GT(pid, 0);
  if (c.signal == 0) {
    const ProgramRun ctl = runProgram({builtProgram("quenctl"), "terminate", std::to_string(pid)});
    EXPECT_EQ(ctl.status, 0) << ctl.err;
  } else {
    ASSERT_EQ(::kill(pid, c.signal), 0);
  }
  ASSERT_TRUE(tmux.waitFor("status=" + std::to_string(c.status)));
  tmux.expectRestored();
  // A terminate ends the run's reports first; a signal leaves what was written.
  EXPECT_EQ(readFile(state + "/selected.state"), "wait-for-terminate\n");
  if (c.signal == 0) {
    EXPECT_EQ(readFile(state + "/notrun.state"), "wait-for-terminate\n");
  }
}

const EndCase sEndCases[] = {
    {"TerminateFromTheBus", 0, 0},
    {"Sigterm", SIGTERM, 128 + SIGTERM},
    {"Sigint", SIGINT, 128 + SIGINT},
    {"Sighup", SIGHUP, 128 + SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(Interactive, EndTest, ::testing::ValuesIn(sEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, DumbTerminalIsAClearErrorWithStatusOne) {
  tmux.start({"--nograph"}, "dumb");
  ASSERT_TRUE(tmux.waitFor("status=1"));
  EXPECT_TRUE(tmux.waitFor("[ERROR] The text-terminal interface cannot drive the terminal TERM=dumb"));
  tmux.expectRestored();
}

// ---- what stops an interactive runner before it starts

struct StartCase {
  const char* name;
  Args args;
  std::string err;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTest, IsOneErrorLineAndStatusOne) {
  startDaemon();
  Args args = GetParam().args;
  args.insert(args.begin(), builtProgram("orvane_interactive_app"));
  const ProgramRun r = runProgram(args, {{"TERM", "xterm"}, {"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.out, "");
}

const StartCase sStartCases[] = {
    {"NoTerminal",
     {"--nograph"},
     "[ERROR] The text-terminal interface needs a terminal: standard input and output must be one "
     "(use --batch to run without one).\n"},
    {"UnknownTagInTheWindow", {"-t", "one", "-t", "nope"}, "[ERROR] Unknown tag: nope\n"},
    {"ReportThatCannotBeWritten",
     {"--junit-xml=/nonexistent/report.xml"},
     "[ERROR] cannot write the JUnit report \"/nonexistent/report.xml\": No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Interactive, StartTest, ::testing::ValuesIn(sStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
