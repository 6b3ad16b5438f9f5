// Applications on the runner, in this process and without the bus: registration
// faults become one message and status 1, the runner's options and their errors, and
// what reaches the run from the command line.
#include "RecordingReporter.h"

#include "doubles/ArgvBuilder.h"
#include "support/RecordingListener.h"
#include "support/StderrCapture.h"

#include <orvane/commandline/Argv.h>
#include <orvane/runner/Runner.h>
#include <orvane/runner/RunnerApp.h>
#include <orvane/app/Batch.h>
#include <orvane/app/Curses.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Tests::Case;
using Tests::Check;

/// The words after a program name of "probe".
ArgvBuilder arguments(std::vector<std::string> words) {
  // The first word of argv is the program's name, so the options have to start at the second.
  words.insert(words.begin(), "probe");
  return ArgvBuilder(std::move(words));
}

/// A runner application without the bus, whose tests come from a function and whose
/// console goes to a file.
class ProbeApp : public Runner::RunnerApp {
 public:
  // The base class is given pointers obtained from args, so each test declares args before the
  // application and thereby destroys it after.
  ProbeApp(ArgvBuilder& args, std::function<void(ProbeApp&)> tests)
      : RunnerApp(args.argc(), args.argv(), "probe", "0"), mTests(std::move(tests)) {
    // The raw pointer is taken before the move, which leaves recording empty. It owns nothing: it
    // is there for the tests to set openError and read the events.
    auto recording = std::make_unique<RecordingReporter>();
    reporter = recording.get();
    addReporter(std::move(recording));
  }
  // A file from tmpfile() is deleted when it is closed, so the console text leaves nothing on the
  // disk.
  ~ProbeApp() override { std::fclose(mConsole); }

  // Reports success without connecting to anything, which lets main() go on with no daemon
  // running.
  bool initQuen() override { return true; }
  bool deinitQuen() override { return true; }
  using App::mSpace;

  int registrations = 0;
  RecordingReporter* reporter;

 protected:
  // mTests gets the application itself, so that a case's function can call add() and addShortcut()
  // on it. The count lets a test prove that main() came here once.
  void registerTests() override {
    ++registrations;
    mTests(*this);
  }
  void createBatchAppCtrl() override { mAppCtrl = new AppCtrl::Runner(mConsole); }

 private:
  std::function<void(ProbeApp&)> mTests;
  std::FILE* mConsole = std::tmpfile();
};

// What main() returned, and all it wrote to standard error meanwhile.
struct Outcome {
  int status;
  std::string err;
};

// The capture starts before main(), and the status is stored before the text is released, so the
// text covers the whole call.
Outcome runApp(App& app) {
  StderrCapture capture;
  const int status = app.main();
  return {status, capture.release()};
}

// A test body that reports nothing counts as passed.
void pass(Check&) {}

// ---- registration

struct ClashCase {
  // Becomes the last part of the test's name in gtest, so it must be unique in its table and made
  // of letters, digits and underscores.
  const char* name;
  std::function<void(ProbeApp&)> tests;
  // Without the "[ERROR] " in front and the line feed at the end, which the test adds.
  std::string message;
};

// Without this, gtest would describe a failing parameter by the raw bytes of the struct.
void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

class ClashTest : public ::testing::TestWithParam<ClashCase> {};

// Standard error is compared whole, so a second message would fail the case. The empty event list
// shows that the fault ends the run before the reporters are even opened.
TEST_P(ClashTest, IsOneErrorAndStatusOne) {
  const ClashCase& c = GetParam();
  ArgvBuilder args = arguments({"--batch", "-t", "all"});
  ProbeApp app(args, c.tests);
  const Outcome o = runApp(app);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "[ERROR] " + c.message + "\n");
  EXPECT_TRUE(app.reporter->events.empty());
}

// Must stay above sClashCases: objects at namespace scope are initialised in their order in the
// file, and the table's messages are built from this string.
const std::string sShared = "; tests, groups, families and shortcuts share one namespace.";

const ClashCase sClashCases[] = {
    {"SameTagTwice",
     [](ProbeApp& a) {
       // The groups differ and the tag still clashes, because a tag must be unique over the whole
       // application. The message names the newcomer in g2 first, then the holder in g1.
       a.add(Case("f", "g1", "t", pass));
       a.add(Case("f", "g2", "t", pass));
     },
     "The test \"t\" (group \"g2\", family \"f\") cannot be registered: \"t\" is already the test "
     "in the group \"g1\" of the family \"f\"" + sShared},
    {"TestTaggedLikeItsGroup",
     [](ProbeApp& a) { a.add(Case("f", "g", "g", pass)); },
     "The test \"g\" (group \"g\", family \"f\") cannot be registered: its group has the same tag" +
         sShared},
    {"TestTaggedLikeItsFamily",
     [](ProbeApp& a) { a.add(Case("f", "g", "f", pass)); },
     "The test \"f\" (group \"g\", family \"f\") cannot be registered: its family has the same tag" +
         sShared},
    {"TestTaggedLikeAnotherFamily",
     [](ProbeApp& a) {
       // The first test makes "arith" a family. The second has another family and group, so the
       // clash can only come from its own tag.
       a.add(Case("arith", "add", "t", pass));
       a.add(Case("text", "strings", "arith", pass));
     },
     "The test \"arith\" (group \"strings\", family \"text\") cannot be registered: \"arith\" is "
     "already a family" + sShared},
    {"GroupTaggedLikeATest",
     [](ProbeApp& a) {
       // Here the second test's tag "u" is free; it is its group "t" that collides with the first
       // test.
       a.add(Case("f", "g", "t", pass));
       a.add(Case("f", "t", "u", pass));
     },
     "The test \"u\" (group \"t\", family \"f\") cannot be registered: its group \"t\" is already "
     "the test in the group \"g\" of the family \"f\"" + sShared},
    {"ShortcutTaggedLikeAGroup",
     [](ProbeApp& a) {
       // The tests themselves are fine and the shortcut comes last, so the fault is worded for the
       // registration as a whole and not for one test.
       a.add(Case("f", "g", "t", pass));
       a.addShortcut("g", {"t"});
     },
     "The tests could not be registered: Duplicate tag: g\n    \"g\" is already a group of the "
     "family \"f\"" + sShared},
    {"TestWithoutAGroup",
     [](ProbeApp& a) { a.add(Case("f", "", "t", pass)); },
     "The test \"t\" (group \"\", family \"f\") cannot be registered: it has no group."},
    {"OnlyTheFirstFaultIsReported",
     [](ProbeApp& a) {
       // Both calls are faulty in the same way, and the expected message speaks of "g" alone.
       a.add(Case("f", "g", "g", pass));
       a.add(Case("f", "h", "h", pass));
     },
     "The test \"g\" (group \"g\", family \"f\") cannot be registered: its group has the same tag" +
         sShared},
};

INSTANTIATE_TEST_SUITE_P(Registration, ClashTest, ::testing::ValuesIn(sClashCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// An application without the runner that registers its one test straight into the
/// tag space, with no guard against a second registration.
class ClassicApp : public App {
 public:
  // With runner false this is an application with neither the runner's options nor its handling of
  // registration, which the tests below use as the contrast.
  ClassicApp(ArgvBuilder& args, bool runner) : App(args.argc(), args.argv()) {
    if (runner) enableRunner();
  }
  bool initQuen() override { return true; }
  bool deinitQuen() override { return true; }
  void runTests(std::list<std::string>&) override {}
  void reportResults(std::list<std::string>&) override {}
  // Opens the protected registerTests() to the tests, which call it before main() to act as a
  // constructor that registers.
  void registerAgain() { registerTests(); }

  // A test written directly against the base interface, without Case. It is a member of the
  // application, so every registration passes the same object.
  class Answer : public Tests::_Test {
   public:
    bool prerequisitesSatisfied() override { return true; }
    int exec() override { return 0; }
    int weight() override { return 1; }
    std::string tag() override { return "answer"; }
    std::string group() override { return "basics"; }
    std::string family() override { return "hello"; }
  } answer;
  // While false, findTest() gives null for every tag, even for one that is registered.
  bool lookUp = false;

 protected:
  int showVersion() override { return 0; }
  int showHelp() override { return 0; }
  // A second call adds the tag "answer" again, which is the duplicate that the tests below
  // provoke.
  void registerTests() override { mSpace.addTest(&answer); }
  void unregisterTests() override {}
  void createGraphicalAppCtrl() override { mAppCtrl = new AppCtrl::Curses; }
  void createNographAppCtrl() override { mAppCtrl = new AppCtrl::Curses; }
  void createBatchAppCtrl() override { mAppCtrl = new AppCtrl::Runner(mConsole); }
  Tests::_Test* findTest(const std::string& tag) override {
    return lookUp && tag == "answer" ? &answer : nullptr;
  }

  // Declared before mConsole, which is initialised from it: members are initialised in the order
  // of their declaration. The deleter closes the file with the application.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> mConsoleFile{std::tmpfile(), &std::fclose};
  std::FILE* mConsole = mConsoleFile.get();
};

TEST(RegistrationTest, ListingThatRegistersTwiceIsAnErrorNotAnAbort) {
  ArgvBuilder args = arguments({"--show-tests"});
  ClassicApp app(args, false);
  // This is the first registration; the listing in main() makes the second, and that one meets the
  // tag already taken.
  app.registerAgain();  // as a constructor would, before main()
  const Outcome o = runApp(app);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "[ERROR] The tests could not be registered: Duplicate tag: answer\n"
            "    \"answer\" is already the test in the group \"basics\" of the family \"hello\"" +
                sShared + "\n");
}

// The counter shows that listing does not register a second time. The listing goes to standard
// error, with the tag alone on a line indented by six spaces.
TEST(RegistrationTest, RunnerApplicationRegistersOnceForEveryMode) {
  ArgvBuilder args = arguments({"--show-tests"});
  ProbeApp app(args, [](ProbeApp& a) { a.add(Case("f", "g", "t", pass)); });
  const Outcome o = runApp(app);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(app.registrations, 1);
  EXPECT_NE(o.err.find("\n      t\n"), std::string::npos) << o.err;
}

TEST(RegistrationTest, SelectionKeepsTheCommandLineOrder) {
  // The tags are selected in the reverse of their registration, so the two orders cannot be
  // confused.
  ArgvBuilder args = arguments({"--batch", "-t", "b", "-t", "a"});
  ProbeApp app(args, [](ProbeApp& a) {
    a.add(Case("f", "g", "a", pass));
    a.add(Case("f", "g", "b", pass));
  });
  EXPECT_EQ(runApp(app).status, 0);
  const auto& events = app.reporter->events;
  // Seven events: open, runStarted, a start and an end for each of two tests, and runEnded. The
  // starts are therefore at 2 and 4.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[2], "testStarted b 1/2");
  EXPECT_EQ(events[4], "testStarted a 2/2");
}

TEST(RegistrationTest, TestsKeptByTheApplicationAreFoundThroughFindTest) {
  ArgvBuilder args = arguments({"--batch", "-t", "answer"});
  ClassicApp app(args, true);
  // Lets findTest() hand over the object for "answer"; left false, the same command line ends with
  // 3, as a test below shows.
  app.lookUp = true;
  EXPECT_EQ(runApp(app).status, 0);
}

TEST(RegistrationTest, TestsRegisteredBeforeMainAreNotRegisteredAgain) {
  ArgvBuilder args = arguments({"--batch", "-t", "answer"});
  ClassicApp app(args, true);
  app.lookUp = true;
  // Unlike the listing without the runner above, the earlier registration is accepted here: status
  // 0, and not a word on standard error.
  app.registerAgain();  // as a constructor that registers would
  const Outcome o = runApp(app);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
}

// lookUp stays false, so the tag is known but findTest() has no object for it. That ends as a test
// in error, status 3, and not as a wrong command line, status 1.
TEST(RegistrationTest, TestWithoutAnObjectIsAnError) {
  ArgvBuilder args = arguments({"--batch", "-t", "answer"});
  ClassicApp app(args, true);
  EXPECT_EQ(runApp(app).status, 3);
}

// ---- the command line

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  // The whole of standard error, prefix and line feed included; empty means that nothing may be
  // written.
  std::string err;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class RunnerOptionTest : public ::testing::TestWithParam<OptionCase> {};

// One registration serves every case: a test that passes, one that fails, one that throws, and a
// shortcut to the passing one. Cases with a faulty option end with 1 before any of these matter.
TEST_P(RunnerOptionTest, StatusAndStandardError) {
  const OptionCase& c = GetParam();
  ArgvBuilder args = arguments(c.args);
  ProbeApp app(args, [](ProbeApp& a) {
    a.add(Case("f", "g", "good", pass));
    a.add(Case("f", "g", "bad", [](Check& ch) { ch.fail("no"); }));
    a.add(Case("f", "g", "boom", [](Check&) { throw std::runtime_error("boom"); }));
    a.addShortcut("smoke", {"good"});
  });
  const Outcome o = runApp(app);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.err, c.err);
}

// The framework's own errors reach standard error only when the client does not listen
// to the application log itself; a client that does gets them once, on its listener.
TEST(RunnerOptionTest, OwnErrorsReachTheClientsListenerOnly) {
  ArgvBuilder args = arguments({"--batch", "-t", "nope"});
  ProbeApp app(args, [](ProbeApp& a) { a.add(Case("f", "g", "good", pass)); });
  RecordingListener listener;
  app.log().addListener(&listener);
  const Outcome o = runApp(app);
  // The listener is declared after the application and so is destroyed first; taken off here, it
  // leaves no dangling pointer in the log.
  app.log().removeListener(&listener);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "");
  ASSERT_EQ(listener.records.size(), 1u);
  EXPECT_EQ(listener.records[0].text, "Unknown tag: nope");
}

TEST(RunnerOptionTest, FailedTestShowsItsErrorOnStandardError) {
  ArgvBuilder args = arguments({"--batch", "-t", "bad"});
  ProbeApp app(args, [](ProbeApp& a) { a.add(Case("f", "g", "bad", [](Check& c) { c.fail("no"); })); });
  const Outcome o = runApp(app);
  EXPECT_EQ(o.status, 2);
  // The expression must match the whole text. The line number is left open so that edits above do
  // not break it, but the file name is fixed: it is where fail() was called.
  EXPECT_THAT(o.err, ::testing::MatchesRegex("\\[ERROR\\] RunnerAppTest\\.cpp:[0-9]+: no\n"));
}

// In "Error" the passing test runs after the throwing one and the status is still 3; the
// exception's text does not go to standard error. The numeric cases probe the lower bounds:
// max-failures refuses 0, its least value being 1, while retries accepts 0 and refuses -1.
// "EscapedArgument" expects the escape byte as the four characters \x1b.
const OptionCase sOptionCases[] = {
    {"Passed", {"--batch", "-t", "smoke"}, 0, ""},
    {"Error", {"--batch", "-t", "boom", "-t", "good"}, 3, ""},
    {"NothingSelected", {"--batch"}, 4, "[ERROR] Please specify one or more tags that contain tests.\n"},
    {"UnknownTag", {"--batch", "-t", "good", "-t", "nope"}, 1, "[ERROR] Unknown tag: nope\n"},
    {"MaxFailuresZero", {"--max-failures=0"}, 1,
     "[ERROR] Malformed argument to max-failures option: 0 (a whole number of at least 1)\n"},
    {"RepeatNotANumber", {"--repeat", "x"}, 1,
     "[ERROR] Malformed argument to repeat option: x (a whole number of at least 1)\n"},
    {"NegativeRetries", {"--retries=-1"}, 1,
     "[ERROR] Malformed argument to retries option: -1 (a whole number of at least 0)\n"},
    {"DurationsWithTrailingText", {"--durations=3x"}, 1,
     "[ERROR] Malformed argument to durations option: 3x (a whole number of at least 0)\n"},
    {"EscapedArgument", {"--repeat=\x1b[2J"}, 1,
     "[ERROR] Malformed argument to repeat option: \\x1b[2J (a whole number of at least 1)\n"},
    {"EmptyReportPath", {"--junit-xml="}, 1, "[ERROR] No argument specified for junit-xml option.\n"},
    {"ReportPathLikeAnOption", {"--report-json=-v"}, 1,
     "[ERROR] Malformed argument to report-json option: -v\n"},
    {"RepeatUntilFailTakesNoArgument", {"--repeat-until-fail=3"}, 1,
     "[ERROR] --repeat-until-fail=3: option does not take an argument\n"},
};

INSTANTIATE_TEST_SUITE_P(Runner, RunnerOptionTest, ::testing::ValuesIn(sOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same option is accepted by the applications that have the runner; here it is unknown, and
// the run ends before the test.
TEST(RunnerOptionTest, OptionsExistOnlyWithTheRunner) {
  ArgvBuilder args = arguments({"--batch", "--retries=1", "-t", "answer"});
  ClassicApp app(args, false);
  const Outcome o = runApp(app);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "[ERROR] --retries=1: unknown option\n");
}

// "flaky" fails on its first call and passes on the retry, so it is FLAKY and does not use up the
// one failure allowed. "bad" fails on both attempts, which reaches the maximum; "never" is then
// not run, and of three repetitions only the first is begun.
TEST(RunnerOptionTest, OptionsReachTheRun) {
  ArgvBuilder args = arguments({"--batch", "-t", "f", "--retries=1", "--max-failures=1", "--repeat=3"});
  // Counts across attempts, so it lives outside the test body; declared before the application, it
  // outlives the functions that refer to it.
  int calls = 0;
  ProbeApp app(args, [&calls](ProbeApp& a) {
    a.add(Case("f", "g", "flaky", [&calls](Check& c) {
      if (++calls == 1) c.fail("once");
    }));
    a.add(Case("f", "g", "bad", [](Check& c) { c.fail("no"); }));
    a.add(Case("f", "g", "never", pass));
    a.addShortcut("smoke", {"flaky", "bad", "never"});
  });
  EXPECT_EQ(runApp(app).status, 2);
  const RecordingReporter& r = *app.reporter;
  EXPECT_EQ(r.result("flaky").status, Runner::Status::FLAKY);
  EXPECT_EQ(r.result("bad").attempts, 2);
  EXPECT_EQ(r.result("never").message, "not run (maximum failures reached)");
  EXPECT_EQ(r.summary.stopReason, "maximum failures reached");
  EXPECT_EQ(r.summary.repetitions, 1);
}

// "good" is reached through both the shortcut and its group, "other" through the group alone, so
// only the first may carry the shortcut's name.
TEST(RunnerOptionTest, SelectedShortcutsReachTheResults) {
  ArgvBuilder args = arguments({"--batch", "-t", "smoke", "-t", "g"});
  ProbeApp app(args, [](ProbeApp& a) {
    a.add(Case("f", "g", "good", pass));
    a.add(Case("f", "g", "other", pass));
    a.addShortcut("smoke", {"good"});
  });
  EXPECT_EQ(runApp(app).status, 0);
  EXPECT_EQ(app.reporter->result("good").shortcuts, std::vector<std::string>{"smoke"});
  EXPECT_TRUE(app.reporter->result("other").shortcuts.empty());
}

TEST(RunnerOptionTest, ReporterThatCannotOpenStopsBeforeAnyTest) {
  ArgvBuilder args = arguments({"--batch", "-t", "t"});
  bool ran = false;
  ProbeApp app(args, [&ran](ProbeApp& a) { a.add(Case("f", "g", "t", [&ran](Check&) { ran = true; })); });
  // Set before main(), because the reporter is opened inside it.
  app.reporter->openError = "cannot write /nowhere/report.xml";
  const Outcome o = runApp(app);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "[ERROR] cannot write /nowhere/report.xml\n");
  EXPECT_FALSE(ran);
  // A reporter that failed to open gets no further call, not even runEnded.
  EXPECT_EQ(app.reporter->events, std::vector<std::string>{"open"});
}

TEST(RunnerOptionTest, ResumeWithoutARecordedRunFailsBeforeAnyTest) {
  ArgvBuilder args = arguments({"--batch", "--resume=/nonexistent/state"});
  ProbeApp app(args, [](ProbeApp& a) { a.add(Case("f", "g", "t", pass)); });
  const Outcome o = runApp(app);
  EXPECT_EQ(o.status, 1);
  // Only the beginning is compared, since the reason after it is left open: rfind with position 0
  // matches at the start or not at all.
  EXPECT_EQ(o.err.rfind("[ERROR] Cannot resume from \"/nonexistent/state\": ", 0), 0u) << o.err;
  // The missing record is found before the reporters are opened, so not even "open" is there.
  EXPECT_TRUE(app.reporter->events.empty());
}

}  // namespace
}  // namespace Orvane::TestSupport
