// The eleven standard options, their handlers and what processCommandLine keeps.
#include "TestApp.h"

#include "support/RecordingListener.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Lines = std::vector<std::string>;
using Tags = std::list<std::string>;

// One row of the table below: the command line and starting threshold that go in, and the state
// expected of the application once processCommandLine has returned.
struct OptionCase {
  const char* name;
  std::vector<const char*> args;
  // Written into the application before parsing, so a row can tell a threshold that an option
  // changed from one that was already there: VerboseLowersError starts at ERROR and must end at
  // INFO.
  Logs::MsgType presetThreshold;
  bool ok;
  int execMode;
  int uiMode;
  Logs::MsgType threshold;
  Tags selected;
  Lines leftover;  // only checked when ok
  Lines errors;    // ERROR and WARNING lines on the application log
};

// gtest prints the parameter on failure and in listings; the row's name is easier to read there
// than a dump of the struct's bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

// Runs one row through processCommandLine and compares modes, threshold, selected tags, logged
// problems and the remaining arguments. Modes and tags are checked for failing rows too, because a
// rejected command line must not have applied the options after the bad one.
TEST_P(OptionTest, AppliesTheCommandLine) {
  const OptionCase& c = GetParam();
  // Declared before the application and so destroyed after it; the application works on this very
  // array, as the pointer comparison in the failure branch shows.
  ArgvBuilder args(c.args);
  TestApp app(args.argc(), args.argv());
  app.msgThreshold() = c.presetThreshold;
  RecordingListener recorder;
  app.log().addListener(&recorder);
  StderrCapture capture;
  EXPECT_EQ(app.processCommandLine(), c.ok);
  // Holds for failing rows as well: with a listener on the log, their error must arrive there and
  // not on standard error.
  EXPECT_EQ(capture.release(), "");

  EXPECT_EQ(app.mExecMode, c.execMode);
  EXPECT_EQ(app.mUIMode, c.uiMode);
  EXPECT_EQ(app.msgThreshold(), c.threshold);
  EXPECT_EQ(app.getSelectedTags(), c.selected);
  Lines problems;
  const Lines all = recorder.lines();
  // The index is used for both lists, so this relies on lines() giving one entry per record in the
  // same order. Types below WARNING, such as INFO and DEBUG, are dropped.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (recorder.records[i].type >= Logs::WARNING) problems.push_back(all[i]);
  EXPECT_EQ(problems, c.errors);
  if (c.ok) {
    Lines leftover;
    for (int i = 0; i < app.getArgv().argc(); ++i) leftover.emplace_back(app.getArgv().argv()[i]);
    EXPECT_EQ(leftover, c.leftover);
  } else {
    // A failed pass leaves the vector as it was.
    EXPECT_EQ(app.getArgv().argv(), args.argv());
  }
  // The recorder is declared after the application and dies first, so it has to be detached here
  // or the log would keep a pointer to a dead listener.
  app.log().removeListener(&recorder);
}

// Short names for the two threshold columns of the table: the one after the arguments is the
// preset, the one after the UI mode is the expected result.
constexpr auto D = Logs::DEBUG;
constexpr auto I = Logs::INFO;
constexpr auto E = Logs::ERROR;

// Options are applied from left to right. With "prog one --tag x two -v three" the tag takes "x",
// the flag goes, and "prog one two three" remains. HelpThenVersion and BatchThenGraphical show
// that the later of two modes wins, while "--verbose" only ever lowers the threshold, so DEBUG
// survives it. In FailureStopsLaterHandlers the UI mode stays GRAPHICAL because "--batch" is not
// reached after the bad tag. Failing rows leave the leftover column empty, as it is not compared.
const OptionCase sOptionCases[] = {
    {"NoOptions", {"prog"}, I, true, STANDARD, GRAPHICAL, I, {}, {"prog"}, {}},
    {"LeftoversKeepTheirOrder",
     {"prog", "one", "--tag", "x", "two", "-v", "three"},
     I,
     true,
     STANDARD,
     GRAPHICAL,
     I,
     {"x"},
     {"prog", "one", "two", "three"},
     {}},
    {"TagsInCommandLineOrder",
     {"prog", "-t", "b", "--tag=a", "-tc"},
     I,
     true,
     STANDARD,
     GRAPHICAL,
     I,
     {"b", "a", "c"},
     {"prog"},
     {}},
    {"EmptyTag",
     {"prog", "--tag="},
     I,
     false,
     STANDARD,
     GRAPHICAL,
     I,
     {},
     {},
     {"[ERROR] No argument specified for tag option."}},
    {"MalformedTag",
     {"prog", "--tag=-x"},
     I,
     false,
     STANDARD,
     GRAPHICAL,
     I,
     {},
     {},
     {"[ERROR] Malformed argument to tag option: -x"}},
    {"EmptyStateFile",
     {"prog", "--state-file="},
     I,
     false,
     STANDARD,
     GRAPHICAL,
     I,
     {},
     {},
     {"[ERROR] No argument specified for state-file option."}},
    {"MalformedStateFile",
     {"prog", "-f", "-y"},
     I,
     false,
     STANDARD,
     GRAPHICAL,
     I,
     {},
     {},
     {"[ERROR] Malformed argument to state-file option: -y"}},
    {"FailureStopsLaterHandlers",
     {"prog", "--tag=-x", "--batch"},
     I,
     false,
     STANDARD,
     GRAPHICAL,
     I,
     {},
     {},
     {"[ERROR] Malformed argument to tag option: -x"}},
    {"UnknownOption",
     {"prog", "--nope"},
     I,
     false,
     STANDARD,
     GRAPHICAL,
     I,
     {},
     {},
     {"[ERROR] --nope: unknown option"}},
    {"MissingTagArgument",
     {"prog", "--tag"},
     I,
     false,
     STANDARD,
     GRAPHICAL,
     I,
     {},
     {},
     {"[ERROR] --tag: missing argument"}},
    {"ShortHelp", {"prog", "-h"}, I, true, HELP, GRAPHICAL, I, {}, {"prog"}, {}},
    {"LongHelp", {"prog", "--help"}, I, true, HELP, GRAPHICAL, I, {}, {"prog"}, {}},
    {"HelpThenVersion",
     {"prog", "--help", "--version"},
     I,
     true,
     VERSION,
     GRAPHICAL,
     I,
     {},
     {"prog"},
     {}},
    {"ShowTests", {"prog", "--show-tests"}, I, true, REGISTRY, GRAPHICAL, I, {}, {"prog"}, {}},
    {"SelfCheck", {"prog", "--self-check"}, I, true, SELF_CHECK, GRAPHICAL, I, {}, {"prog"}, {}},
    {"Batch", {"prog", "--batch"}, I, true, STANDARD, BATCH, I, {}, {"prog"}, {}},
    {"Nograph", {"prog", "--nograph"}, I, true, STANDARD, NOGRAPH, I, {}, {"prog"}, {}},
    {"BatchThenGraphical",
     {"prog", "--batch", "--graphical"},
     I,
     true,
     STANDARD,
     GRAPHICAL,
     I,
     {},
     {"prog"},
     {}},
    {"VerboseLowersError",
     {"prog", "--verbose"},
     E,
     true,
     STANDARD,
     GRAPHICAL,
     I,
     {},
     {"prog"},
     {}},
    {"VerboseKeepsInfo", {"prog", "-v"}, I, true, STANDARD, GRAPHICAL, I, {}, {"prog"}, {}},
    {"Debug", {"prog", "-d"}, E, true, STANDARD, GRAPHICAL, D, {}, {"prog"}, {}},
    {"VerboseAfterDebugKeepsDebug",
     {"prog", "--debug", "--verbose"},
     I,
     true,
     STANDARD,
     GRAPHICAL,
     D,
     {},
     {"prog"},
     {}},
};

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores, or gtest rejects the instantiation.
INSTANTIATE_TEST_SUITE_P(App, OptionTest, ::testing::ValuesIn(sOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- state files through the option

class StateFileOptionTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test gets its own folder, and it outlives
  // the locals of the test body.
  TempDir dir;
};

// Mixes both ways of selecting: "c" from the command line, then the file's "a", "b", "a". The
// order of the options decides the order of the tags.
TEST_F(StateFileOptionTest, FileTagsFollowEarlierTagsInOrder) {
  const std::string file = dir.write("state", "a\nb\na\n");
  ArgvBuilder args{"prog", "--tag", "c", "--state-file", file.c_str()};
  RecordingListener spaceLog;  // outlives the application, whose space reports to the end
  TestApp app(args.argc(), args.argv());
  app.mSpace.addListener(&spaceLog);
  ASSERT_TRUE(app.processCommandLine());
  // Each selection is reported as it happens, so the messages show the order of the
  // select calls, repeats included; the selection itself lists a tag once.
  Lines added;
  // Searching backwards from position 0 can only match at the start, so this is a prefix test;
  // other messages of the space are ignored.
  for (const auto& r : spaceLog.records)
    if (r.text.rfind("Adding \"", 0) == 0) added.push_back(r.text);
  EXPECT_EQ(added, (Lines{"Adding \"c\" to shortcut \"__selected__\".",
                          "Adding \"a\" to shortcut \"__selected__\".",
                          "Adding \"b\" to shortcut \"__selected__\".",
                          "Adding \"a\" to shortcut \"__selected__\"."}));
  // Four select calls give three tags: the second "a" neither adds an entry nor moves the first
  // one.
  EXPECT_EQ(app.getSelectedTags(), (Tags{"c", "a", "b"}));
}

// The bad option stands between two good ones: "c" was applied before the failure and stays, "d"
// comes after it and is not selected.
TEST_F(StateFileOptionTest, MissingFileFailsOnStderrAndKeepsEarlierTags) {
  const std::string file = dir.path() + "/absent";
  ArgvBuilder args{"prog", "-t", "c", "-f", file.c_str(), "-t", "d"};
  TestApp app(args.argc(), args.argv());
  RecordingListener recorder;
  app.log().addListener(&recorder);
  StderrCapture capture;
  EXPECT_FALSE(app.processCommandLine());
  EXPECT_EQ(capture.release(), "The state-file \"" + file + "\" cannot be opened.\n");
  // The file error bypasses the application log, so even an attached listener gets nothing.
  EXPECT_TRUE(recorder.records.empty());
  EXPECT_EQ(app.getSelectedTags(), (Tags{"c"}));
  app.log().removeListener(&recorder);
}

// A blank line in a file counts as a tag, unlike "--tag=" on the command line, which is refused as
// a missing argument.
TEST_F(StateFileOptionTest, EmptyLineSelectsAnEmptyTag) {
  const std::string file = dir.write("state", "first\n\nthird\n");
  ArgvBuilder args{"prog", "-f", file.c_str()};
  TestApp app(args.argc(), args.argv());
  ASSERT_TRUE(app.processCommandLine());
  EXPECT_EQ(app.getSelectedTags(), (Tags{"first", "", "third"}));
}

// An application can change the standard options by overriding the definition.
class RenamingApp : public TestApp {
 public:
  using TestApp::TestApp;
  bool defineCommandLineOptions(CommandLine::Processor* processor) override {
    // Has to come first: it defines the option 't' that the next line looks up and renames.
    App::defineCommandLineOptions(processor);
    (*processor)['t'].setLongName("select");
    return true;
  }
};

// Only the long name changes. "--select x" still reaches the handler of the tag option, so "x"
// ends up among the selected tags.
TEST(OptionOverrideTest, OverridingTheDefinitionAdjustsStandardOptions) {
  ArgvBuilder args{"prog", "--select", "x"};
  RenamingApp app(args.argc(), args.argv());
  ASSERT_TRUE(app.processCommandLine());
  EXPECT_EQ(app.getSelectedTags(), (Tags{"x"}));
}

}  // namespace
}  // namespace Orvane::TestSupport
