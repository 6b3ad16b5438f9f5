// The console's lines, summary, escaping, colour and slowest-tests list, written to a
// file and read back.
#include <orvane/runner/ConsoleReporter.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Runner::ConsoleReporter;
using Runner::Result;
using Runner::RunSummary;
using Runner::Status;

// Fields not named here keep the defaults of Result; a test that needs another one, such as
// repetition, sets it on the returned value.
Result result(const std::string& tag, Status status, double seconds, const std::string& message = "") {
  Result r;
  r.tag = tag;
  r.status = status;
  r.seconds = seconds;
  r.message = message;
  return r;
}

class ConsoleReporterTest : public ::testing::Test {
 protected:
  // The stream belongs to the fixture, not to the console that writes to it: show() destroys its
  // console before this runs, and the file must be closed once. A file from tmpfile() is deleted
  // when it closes.
  ~ConsoleReporterTest() override { std::fclose(mFile); }

  // Feeds one pass of `results` through a console and returns what it wrote.
  std::string show(const std::vector<Result>& results, RunSummary run, bool colour = false,
                   int durations = 0) {
    ConsoleReporter console(mFile, colour, durations);
    std::string error;
    EXPECT_TRUE(console.open(error));
    // The caller sets only counts and texts; the tags are added here, to a copy of its summary.
    // They must be in place before runStarted, because the first line already pads its tag to the
    // widest of the run.
    for (const Result& r : results) run.testTags.push_back(r.tag);
    console.runStarted(run);
    const int total = static_cast<int>(results.size());
    for (int i = 0; i < total; ++i) {
      console.testStarted(results[i], i + 1, total);
      console.testEnded(results[i], i + 1, total);
    }
    console.runEnded(run);
    // One stream is written and then read, and C requires a reposition or flush between the two.
    // rewind does both, so the read starts at the first byte written.
    std::rewind(mFile);
    std::string text;
    char buffer[4096];
    // Reads until fread returns 0, so output longer than the buffer is gathered in pieces.
    // Appending by length keeps zero bytes as well.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, mFile)) > 0;) text.append(buffer, n);
    return text;
  }

  std::FILE* mFile = std::tmpfile();
};

// Tags are padded to the longest, the 15 columns of "divide-rounding", and statuses to the 7 of
// "skipped", each followed by two spaces. Times are rounded to hundredths, so 0.004 reads 0.00 and
// 1.234 reads 1.23.
TEST_F(ConsoleReporterTest, OneLinePerTestWithTheMessageIndentedAndASummary) {
  RunSummary run;
  run.passed = 1;
  run.failed = 1;
  run.skipped = 1;
  run.score = 1;
  run.maxScore = 3;
  run.seconds = 1.234;
  const std::string text = show({result("add", Status::PASSED, 0.004),
                                 result("divide-rounding", Status::FAILED, 0.011, "first\nsecond"),
                                 result("echo", Status::SKIPPED, 0, "needs a server")},
                                run);
  EXPECT_EQ(text,
            "[1/3] add              passed   0.00 s\n"
            "[2/3] divide-rounding  FAILED   0.01 s\n"
            "    first\n"
            "    second\n"
            "[3/3] echo             skipped  0.00 s\n"
            "    needs a server\n"
            "\n"
            "3 selected: 1 passed, 1 failed, 1 skipped; weighted score 1 of 3; 1.23 s\n");
}

TEST_F(ConsoleReporterTest, IndexIsAlignedToTheTotal) {
  std::vector<Result> results;
  for (int i = 0; i < 10; ++i) results.push_back(result("t" + std::to_string(i), Status::PASSED, 0));
  const std::string text = show(results, RunSummary());
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the line. The 1 is padded to the two digits of 10.
  EXPECT_EQ(text.rfind("[ 1/10] t0  passed ", 0), 0u) << text;
  EXPECT_NE(text.find("\n[10/10] t9  passed "), std::string::npos) << text;
}

TEST_F(ConsoleReporterTest, ControlCharactersAreShownEscaped) {
  const std::string text =
      show({result("bad\ttag\x1b", Status::ERROR, 0, "a\rb\x7f")}, RunSummary());
  EXPECT_EQ(text.rfind("[1/1] bad\\ttag\\x1b  ERROR    0.00 s\n    a\\rb\\x7f\n", 0), 0u) << text;
}

// The status column lines up by the columns a tag takes on the screen, not its bytes:
// an accented letter is one column, also as a letter and a combining accent, a CJK
// character and an emoji two, a broken byte one.
TEST_F(ConsoleReporterTest, TheStatusColumnLinesUpWithWideAndMultiByteTags) {
  const std::string text =
      show({result("caf\xc3\xa9", Status::PASSED, 0), result("cafe\xcc\x81", Status::PASSED, 0),
            result("\xe5\x85\xa8", Status::PASSED, 0), result("\xf0\x9f\x9a\x80go", Status::PASSED, 0),
            result("bad\xff", Status::PASSED, 0), result("abcde", Status::PASSED, 0)},
           RunSummary());
  // The text is cut at the first blank line, which leaves out the summary. The widest tag,
  // "abcde", takes 5 columns, so the CJK character with its 2 gets 3 more spaces than it does
  // before the status column.
  EXPECT_EQ(text.substr(0, text.find("\n\n")),
            "[1/6] caf\xc3\xa9   passed   0.00 s\n"
            "[2/6] cafe\xcc\x81   passed   0.00 s\n"
            "[3/6] \xe5\x85\xa8     passed   0.00 s\n"
            "[4/6] \xf0\x9f\x9a\x80go   passed   0.00 s\n"
            "[5/6] bad\xff   passed   0.00 s\n"
            "[6/6] abcde  passed   0.00 s");
}

TEST_F(ConsoleReporterTest, StoppedRunListsNotRunTestsOnlyInTheSummary) {
  // The counts need not add up to the two results: the summary prints them as given. Errors, flaky
  // and not run appear because they are above zero, while passed and skipped are printed even at
  // 0.
  RunSummary run;
  run.failed = 1;
  run.errors = 2;
  run.flaky = 1;
  run.notRun = 1;
  run.maxScore = 4;
  run.stopReason = "maximum failures reached";
  const std::string text =
      show({result("f", Status::FAILED, 0), result("later", Status::NOT_RUN, 0)}, run);
  EXPECT_EQ(text.find("later"), std::string::npos) << text;
  EXPECT_NE(text.find("\nStopped early: maximum failures reached.\n"
                      "2 selected: 0 passed, 1 failed, 2 errors, 1 flaky, 0 skipped, 1 not run; "
                      "weighted score 0 of 4; "),
            std::string::npos)
      << text;
}

TEST_F(ConsoleReporterTest, NothingSelectedSaysSo) {
  EXPECT_EQ(show({}, RunSummary()), "\nNothing selected.\n");
}

TEST_F(ConsoleReporterTest, SlowestTestsComeLastButTheSummary) {
  RunSummary run;
  // With a limit of 2 the list holds 0.3 and 0.2, slowest first, and leaves out the 0.1 of "a". A
  // failed test is listed like a passed one.
  const std::string text = show({result("a", Status::PASSED, 0.1), result("b", Status::PASSED, 0.2),
                                 result("c", Status::FAILED, 0.3)},
                                run, false, 2);
  EXPECT_NE(text.find("\n\nSlowest 2:\n  0.30 s  c\n  0.20 s  b\n\n3 selected"), std::string::npos)
      << text;
}

TEST_F(ConsoleReporterTest, LaterPassesAreAnnounced) {
  ConsoleReporter console(mFile, false);
  RunSummary run;
  run.testTags = {"a"};
  console.runStarted(run);
  Result second = result("a", Status::PASSED, 0);
  second.repetition = 2;
  console.testStarted(second, 1, 1);
  std::rewind(mFile);
  // The zeroed buffer is filled to one byte less than its size, so it stays terminated for the
  // string comparison.
  char buffer[64] = {};
  std::fread(buffer, 1, sizeof buffer - 1, mFile);
  EXPECT_STREQ(buffer, "\npass 2\n");
}

TEST_F(ConsoleReporterTest, ColourMarksTheStatusAndTheSummary) {
  RunSummary run;
  run.passed = 1;
  const std::string text = show({result("ok", Status::PASSED, 0)}, run, true);
  // The padding of "passed " lies inside the colour codes, so the codes, which take no columns, do
  // not shift the time.
  EXPECT_NE(text.find("[1/1] ok  \033[32mpassed \033[0m  0.00 s\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\033[32m1 selected: 1 passed"), std::string::npos) << text;
}

// A null pointer stands for a variable that is not set, as getenv reports it, which the table
// keeps apart from an empty one.
struct ColourCase {
  const char* name;
  bool terminal;
  const char* noColor;
  const char* force;
  const char* term;
  bool colour;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourWantedTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourWantedTest, FollowsTheTerminalAndTheEnvironment) {
  const ColourCase& c = GetParam();
  EXPECT_EQ(ConsoleReporter::colourWanted(c.terminal, c.noColor, c.force, c.term), c.colour);
}

// A non-empty noColor wins over all else, then a force other than "0" turns colour on even in a
// pipe. Failing both, it takes a terminal whose term is not "dumb".
const ColourCase sColourCases[] = {
    {"Terminal", true, nullptr, nullptr, "xterm", true},
    {"Pipe", false, nullptr, nullptr, "xterm", false},
    {"NoColorOnATerminal", true, "1", nullptr, "xterm", false},
    {"EmptyNoColorIsUnset", true, "", nullptr, "xterm", true},
    {"ForcedInAPipe", false, nullptr, "1", nullptr, true},
    {"ForceZeroIsNoForce", false, nullptr, "0", nullptr, false},
    {"NoColorWinsOverForce", false, "1", "1", nullptr, false},
    {"DumbTerminal", true, nullptr, nullptr, "dumb", false},
};

INSTANTIATE_TEST_SUITE_P(Console, ColourWantedTest, ::testing::ValuesIn(sColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
