// The interactive runners' model without an interface: the tree and its check marks,
// the filter, runs of one test per step, stopping, state files and what is made
// printable; and the engine's stepped run that it drives.
#include "doubles/FixedTagTest.h"
#include "support/TempDir.h"

#include <orvane/runner/Case.h>
#include <orvane/runner/Check.h>
#include <orvane/runner/Engine.h>
#include <orvane/runner/Interactive.h>
#include <orvane/runner/JUnitReport.h>
#include <orvane/tagspace/Space.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Runner::Engine;
using Runner::Item;
using Runner::Result;
using Runner::RunOptions;
using Runner::RunSummary;
using Runner::Session;
using Runner::Status;
using Tests::Case;
using Tests::Check;
using Tags = std::vector<std::string>;

RunOptions quiet() {
  RunOptions options;
  options.echo = false;
  return options;
}

// Turns each reporter call into one line of text, so that a test can compare a run's whole
// sequence at once. A test without a message gives "end one passed", one with a message "end four
// not run: not run (stopped)". A run that was not stopped ends in "stop " with a trailing space,
// as its reason is empty.
class Recorder : public Runner::Reporter {
 public:
  bool open(std::string&) override { return true; }
  void runStarted(const RunSummary& run) override { events.push_back("start " + std::to_string(run.testTags.size())); }
  void testStarted(const Result& test, int, int) override { events.push_back("begin " + test.tag); }
  void testEnded(const Result& result, int, int) override {
    events.push_back("end " + result.tag + " " + Runner::statusName(result.status) +
                     (result.message.empty() ? "" : ": " + result.message));
  }
  void runEnded(const RunSummary& run) override { events.push_back("stop " + run.stopReason); }
  std::vector<std::string> events;
};

// A tag space of two families and a shortcut, with a Case behind every test:
//   basics / quick / one two      basics / slow / three      extra / misc / four
class SessionTest : public ::testing::Test {
 protected:
  // The order of registration matters: it is the order in which the tests run and are listed, and
  // it makes cases[1] the test "two", which one test replaces. The space is filled before the
  // session is built over it.
  void SetUp() override {
    add("basics", "quick", "one", [](Check&) {});
    add("basics", "quick", "two", [](Check& c) { c.fail("two is wrong"); });
    add("basics", "slow", "three", [this](Check& c) {
      // Looked up when the test runs, so a test can set threeBody after SetUp(). Left empty,
      // "three" does nothing and passes.
      if (threeBody) threeBody(c);
    });
    add("extra", "misc", "four", [](Check& c) { c.info("four ran"); });
    space.addShortcut("pair", {"two", "four"});
    session = std::make_unique<Session>(
        space,
        [this](const std::string& tag) {
          Item item;
          for (const Case& c : cases)
            if (c.tag() == tag) item.testCase = &c;
          return item;
        },
        quiet(), std::vector<Runner::Reporter*>{&recorder});
  }

  void add(const std::string& family, const std::string& group, const std::string& tag, Case::Body body) {
    cases.emplace_back(family, group, tag, std::move(body));
    registered.emplace_back(tag, group, family);
    space.addTest(&registered.back());
  }

  // Gives -1 for a tag that is not in the tree. test() and entry() use the result as an index
  // without a check, so they may only be given tags that exist.
  int node(const std::string& tag) const { return session->findNode(tag); }
  int test(const std::string& tag) const { return session->nodes()[static_cast<std::size_t>(node(tag))].test; }
  const Session::Test& entry(const std::string& tag) const {
    return session->tests()[static_cast<std::size_t>(test(tag))];
  }
  // The tags of the children that the current filter lets through; a parent of -1 stands for the
  // root and gives the families.
  Tags visible(int parent) const {
    Tags tags;
    for (int child : session->visibleChildren(parent))
      tags.push_back(session->nodes()[static_cast<std::size_t>(child)].tag);
    return tags;
  }
  // step() returns false from the call that ends the run, so the loop body has nothing left to do.
  void runToEnd() {
    while (session->step()) {
    }
  }

  // The session holds pointers into the members above it, so it is declared last and destroyed
  // first. The deques keep their elements in place as more are added, which the pointers in the
  // space and the items depend on.
  TagSpace::Space space;
  std::deque<Case> cases;
  std::deque<FixedTagTest> registered;
  std::function<void(Check&)> threeBody;
  Recorder recorder;
  std::unique_ptr<Session> session;
};

TEST_F(SessionTest, TreeAndShortcutsFollowTheTagSpace) {
  EXPECT_EQ(visible(-1), (Tags{"basics", "extra"}));
  EXPECT_EQ(visible(node("basics")), (Tags{"quick", "slow"}));
  EXPECT_EQ(visible(node("quick")), (Tags{"one", "two"}));
  // Counts tests through all levels below the family: "one" and "two" in quick plus "three" in
  // slow.
  EXPECT_EQ(session->nodes()[static_cast<std::size_t>(node("basics"))].tests, 3);
  ASSERT_EQ(session->shortcuts().size(), 1u);
  EXPECT_EQ(session->shortcuts()[0].tag, "pair");
  // A shortcut holds indices into tests(), not into nodes().
  EXPECT_EQ(session->shortcuts()[0].tests, (std::vector<int>{test("two"), test("four")}));
  EXPECT_EQ(node("nope"), -1);
}

// A shortcut that names a tag never defined does not stop the runner from starting: it
// holds no test, and checking it names the missing tag.
TEST_F(SessionTest, AShortcutToAnUndefinedTagHoldsNoTest) {
  space.addShortcut("broken", {"one", "never-defined"});
  // A second session, built after the shortcut was added. It runs nothing, so it can do without a
  // lookup of cases.
  Session withBroken(space, nullptr, quiet(), {});
  ASSERT_EQ(withBroken.shortcuts().size(), 2u);
  EXPECT_EQ(withBroken.shortcuts()[1].tag, "broken");
  // The tag "one" does exist, but a single undefined tag empties the whole shortcut.
  EXPECT_TRUE(withBroken.shortcuts()[1].tests.empty());
  EXPECT_EQ(withBroken.checkTags({"broken"}), (std::vector<std::string>{"never-defined"}));
}

// A runner left without a run leaves no empty report; after a run the report stays.
TEST_F(SessionTest, AReportWithoutARunIsRemovedAndOneWithARunKept) {
  TempDir dir;
  const std::string xml = dir.path() + "/run.xml";
  struct stat st {};
  // The pass without a run comes first and must leave no file behind, so the second pass starts
  // from a clean folder.
  for (const bool run : {false, true}) {
    {
      // The inner block ends the session's life before the file is looked for again, since an
      // unused report is removed only when the session goes.
      Session withReport(space, nullptr, quiet(), {});
      withReport.adoptReporter(std::make_unique<Runner::JUnitReport>(xml));
      std::string error;
      ASSERT_TRUE(withReport.open(error)) << error;
      // The report exists as soon as open() succeeds, so its absence later means that it was
      // removed and not that it was never written.
      ASSERT_EQ(::stat(xml.c_str(), &st), 0);
      if (run) {
        ASSERT_TRUE(withReport.start({0}, error)) << error;
        while (withReport.step()) {
        }
      }
    }
    EXPECT_EQ(::stat(xml.c_str(), &st) == 0, run) << (run ? "with" : "without") << " a run";
  }
}

// With --repeat the progress counts every pass: three passes over two tests are six.
TEST_F(SessionTest, ProgressCountsEveryPassOfARepeat) {
  RunOptions options = quiet();
  options.repeat = 3;
  Session repeated(space, nullptr, options, {});
  std::string error;
  ASSERT_TRUE(repeated.start({0, 1}, error)) << error;
  // The total is known as soon as the run starts, before any step.
  EXPECT_EQ(repeated.progress().total, 6);
  while (repeated.step()) {
  }
  EXPECT_EQ(repeated.progress().done, repeated.progress().total);
}

TEST_F(SessionTest, CheckMarksAddUpTheTree) {
  session->toggle(node("quick"));
  EXPECT_EQ(session->checkState(node("quick")), Session::CheckState::ALL);
  // Two of the three tests under basics are checked at this point, which makes the family SOME.
  EXPECT_EQ(session->checkState(node("basics")), Session::CheckState::SOME);
  EXPECT_EQ(session->checkState(node("extra")), Session::CheckState::NONE);
  session->toggle(node("basics"));  // partly checked: fills it
  EXPECT_EQ(session->checkedTags(), (Tags{"one", "two", "three"}));
  session->toggle(node("basics"));  // fully checked: clears it
  EXPECT_TRUE(session->checkedTags().empty());
  EXPECT_EQ(session->nodes()[static_cast<std::size_t>(node("basics"))].checked, 0);

  session->checkShortcut(0);
  EXPECT_EQ(session->checkedTags(), (Tags{"two", "four"}));
  session->clearChecks();
  // One call takes a group, an unknown tag and a shortcut: "slow" adds "three", "pair" adds "two"
  // and "four", and only "nope" comes back.
  EXPECT_EQ(session->checkTags({"slow", "nope", "pair"}), (Tags{"nope"}));
  // A selected tag that nothing defines is a placeholder in the space, and unknown.
  space.select("ghost");
  EXPECT_EQ(session->checkTags({"ghost"}), (Tags{"ghost"}));
  // The tags come in the order of the tree and not in the order they were named, and the call with
  // "ghost" left the earlier marks alone.
  EXPECT_EQ(session->checkedTags(), (Tags{"two", "three", "four"}));
}

TEST_F(SessionTest, FilterShowsMatchesTheirAncestorsAndTheirSubtrees) {
  // Matching ignores case: "TW" is found in "two" and in no other tag, and the group and family
  // stay visible as its ancestors.
  session->setFilter("TW");
  EXPECT_EQ(visible(-1), (Tags{"basics"}));
  EXPECT_EQ(visible(node("basics")), (Tags{"quick"}));
  EXPECT_EQ(visible(node("quick")), (Tags{"two"}));
  // Checking the family under a filter checks what the filter shows.
  session->toggle(node("basics"));
  EXPECT_EQ(session->checkedTags(), (Tags{"two"}));
  // Its hidden tests are unchecked, yet a second toggle unchecks what it shows.
  session->toggle(node("basics"));
  EXPECT_TRUE(session->checkedTags().empty());

  session->setFilter("slow");
  // "three" does not contain the filter's text; it shows because its group matches.
  EXPECT_EQ(visible(node("slow")), (Tags{"three"}));
  session->setFilter("nothing like it");
  EXPECT_TRUE(visible(-1).empty());
  session->setFilter("");
  EXPECT_EQ(visible(node("quick")), (Tags{"one", "two"}));
}

TEST_F(SessionTest, EachStepRunsOneTestAndTheRunReportsLikeABatch) {
  session->checkTags({"basics"});
  std::string error;
  ASSERT_TRUE(session->startChecked(error)) << error;
  EXPECT_EQ(entry("one").phase, Session::Phase::QUEUED);
  EXPECT_EQ(entry("three").phase, Session::Phase::QUEUED);
  EXPECT_EQ(entry("four").phase, Session::Phase::IDLE);

  ASSERT_TRUE(session->step());
  EXPECT_EQ(entry("one").phase, Session::Phase::DONE);
  EXPECT_EQ(entry("one").result.status, Status::PASSED);
  EXPECT_EQ(entry("two").phase, Session::Phase::QUEUED);
  EXPECT_EQ(session->progress().done, 1);
  EXPECT_TRUE(session->running());
  // The refused start must not disturb the run: the events checked below hold a single "start 3".
  EXPECT_FALSE(session->startChecked(error));  // one run at a time
  EXPECT_EQ(error, "A run is going on.");

  runToEnd();
  EXPECT_FALSE(session->running());
  EXPECT_EQ(entry("two").result.status, Status::FAILED);
  EXPECT_NE(entry("two").result.message.find("two is wrong"), std::string::npos);
  const Session::Progress& p = session->progress();
  EXPECT_EQ(p.total, 3);
  EXPECT_EQ(p.done, 3);
  EXPECT_EQ(p.passed, 2);
  EXPECT_EQ(p.failed, 1);
  // The exit status is 2 because one test failed, although the other two passed.
  EXPECT_EQ(session->exitStatus(), 2);
  ASSERT_EQ(recorder.events.size(), 8u);
  // Event 4 is the end of "two", after the start, both events of "one" and the beginning of "two".
  // Its message carries the source position of the fail() call, so it is checked in parts and then
  // replaced by fixed text, which lets the whole list be compared without a line number.
  EXPECT_EQ(recorder.events[4].rfind("end two failed: SessionTest.cpp:", 0), 0u) << recorder.events[4];
  EXPECT_NE(recorder.events[4].find(": two is wrong"), std::string::npos) << recorder.events[4];
  recorder.events[4] = "end two failed";
  EXPECT_EQ(recorder.events, (Tags{"start 3", "begin one", "end one passed", "begin two", "end two failed",
                                   "begin three", "end three passed", "stop "}));

  // Rerun failed: only "two", which now passes.
  cases[1] = Case("basics", "quick", "two", [](Check&) {});
  recorder.events.clear();
  ASSERT_TRUE(session->startFailed(error)) << error;
  runToEnd();
  EXPECT_EQ(recorder.events, (Tags{"start 1", "begin two", "end two passed", "stop "}));
  EXPECT_EQ(session->exitStatus(), 0);
  // The rerun replaced the earlier failure of "two" with a pass, so there is nothing left to
  // rerun.
  EXPECT_FALSE(session->startFailed(error));
  EXPECT_EQ(error, "No test has failed.");
}

TEST_F(SessionTest, NothingCheckedIsNoRun) {
  std::string error;
  EXPECT_FALSE(session->startChecked(error));
  EXPECT_EQ(error, "No test is checked.");
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(SessionTest, StopBetweenTestsEndsTheRestAsStopped) {
  session->checkTags({"basics", "extra"});
  std::string error;
  ASSERT_TRUE(session->startChecked(error));
  ASSERT_TRUE(session->step());
  session->stop();
  EXPECT_FALSE(session->step());
  EXPECT_FALSE(session->running());
  EXPECT_EQ(entry("two").result.status, Status::NOT_RUN);
  EXPECT_EQ(entry("four").result.message, "not run (stopped)");
  EXPECT_EQ(session->progress().stopReason, "stopped");
  // Four tests were checked and one step was taken, which leaves "two", "three" and "four".
  EXPECT_EQ(session->progress().notRun, 3);
  EXPECT_EQ(recorder.events.back(), "stop stopped");
}

TEST_F(SessionTest, StopFromInsideATestAbortsItAndStartsNoOther) {
  // The test stands for one that services an event loop while it waits: the stop
  // arrives from inside it, and it ends once it sees its abort flag.
  int polls = 0;
  // The third poll calls stop() while step() is still on the stack. The flag is up at the next
  // check of the loop, so polls stays at 3.
  threeBody = [&](Check& c) {
    while (!c.test().aborted())
      if (++polls == 3) session->stop();
  };
  session->checkTags({"slow", "extra"});
  std::string error;
  ASSERT_TRUE(session->startChecked(error));
  EXPECT_FALSE(session->step());
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(entry("three").result.status, Status::NOT_RUN);
  // The test that was interrupted reads "aborted", while one that never began reads "stopped".
  EXPECT_EQ(entry("three").result.message, "not run (aborted)");
  EXPECT_EQ(entry("four").result.message, "not run (stopped)");
  // "four" gets an end without a beginning: reporters hear about every test of the run, including
  // those that were not started.
  EXPECT_EQ(recorder.events, (Tags{"start 2", "begin three", "end three not run: not run (aborted)",
                                   "end four not run: not run (stopped)", "stop stopped"}));
}

TEST_F(SessionTest, StateFilesRoundTripAndNameUnknownTags) {
  TempDir dir;
  session->checkTags({"quick"});
  std::string error;
  ASSERT_TRUE(Session::writeStateFile(dir.path() + "/checked.state", session->checkedTags(), error)) << error;
  std::ifstream in(dir.path() + "/checked.state");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "one\ntwo\n");

  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before it is opened below.
  std::ofstream(dir.path() + "/mixed.state") << "pair\nnope\n";
  std::vector<std::string> unknown;
  ASSERT_TRUE(session->openStateFile(dir.path() + "/mixed.state", unknown, error)) << error;
  EXPECT_EQ(session->checkedTags(), (Tags{"two", "four"}));  // replaced, not added
  EXPECT_EQ(unknown, (Tags{"nope"}));

  // A file that cannot be read leaves the check marks as they were, as the comparison after it
  // shows.
  EXPECT_FALSE(session->openStateFile(dir.path() + "/absent.state", unknown, error));
  // rfind() with position 0 tests for a prefix; the system's error text that follows is left open.
  EXPECT_EQ(error.rfind("Cannot read \"" + dir.path() + "/absent.state\": ", 0), 0u) << error;
  EXPECT_EQ(session->checkedTags(), (Tags{"two", "four"}));
  EXPECT_FALSE(Session::writeStateFile(dir.path() + "/no/such/dir", {"one"}, error));
  EXPECT_EQ(error.rfind("Cannot write ", 0), 0u) << error;
  // The format has one tag per line, so a tag with a line break would be read back as two tags. It
  // is refused, and the message shows the break escaped.
  EXPECT_FALSE(Session::writeStateFile(dir.path() + "/bad.state", {"two\nlines"}, error));
  EXPECT_EQ(error, "The tag \"two\\nlines\" cannot be a line of a state file.");
}

// The texts are std::string and not const char* so that the case with an embedded NUL keeps its
// full length.
struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// object's bytes.
void PrintTo(const PrintableCase& c, std::ostream* os) { *os << c.name; }

class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, KeepsTextAndEscapesWhatATerminalWouldObey) {
  EXPECT_EQ(Session::printable(GetParam().text), GetParam().shown);
}

// Valid UTF-8 passes through, while control characters and bytes that do not form UTF-8 are
// escaped. C1Control is valid UTF-8 for U+009B, which terminals may take as the start of an escape
// sequence, so both of its bytes are escaped; its literal is split because "\x9b31" would read as
// one hex number. NotUtf8 ends in a lead byte without its continuation. Nul passes the length 3,
// as the constructor would otherwise stop at the NUL.
const PrintableCase sPrintableCases[] = {
    {"Plain", "add-small 42", "add-small 42"},
    {"Utf8", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
    {"LineBreaks", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
    {"EscapeSequence", "\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
    {"Delete", "a\x7f", "a\\x7f"},
    {"C1Control", "a\xc2\x9b" "31m", "a\\xc2\\x9b31m"},
    {"NotUtf8", "\xff\xfe ok \xc3", "\\xff\\xfe ok \\xc3"},
    {"Nul", std::string("a\0b", 3), "a\\x00b"},
};

INSTANTIATE_TEST_SUITE_P(Interactive, PrintableTest, ::testing::ValuesIn(sPrintableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, LogLinesAreLabelledAndPrintable) {
  Result result;
  result.log = {{Logs::INFO, "hello \x1b[31m"}, {Logs::ERROR, "bad"}};
  EXPECT_EQ(Session::logLines(result), (Tags{"[INFO] hello \\x1b[31m", "[ERROR] bad"}));
}

// ---- the engine's stepped run

class EngineStepTest : public ::testing::Test {
 protected:
  // Each item points at the case just added; the deque keeps that address valid as further cases
  // follow.
  EngineStepTest() {
    for (const char* tag : {"a", "b", "c"}) {
      cases.emplace_back("f", "g", tag, [](Check&) {});
      Item item;
      item.tag = tag;
      item.testCase = &cases.back();
      items.push_back(item);
    }
  }
  std::deque<Case> cases;
  std::vector<Item> items;
  Recorder recorder;
};

TEST_F(EngineStepTest, StepsRunOneTestEachAndRepeatAcrossPasses) {
  RunOptions options = quiet();
  options.repeat = 2;
  Engine engine(options, {&recorder});
  engine.begin(items, {"g"});
  EXPECT_TRUE(engine.running());
  // begin() reports the start but runs nothing, and it counts the three tests once, not once for
  // each repetition.
  EXPECT_EQ(recorder.events, (Tags{"start 3"}));
  int steps = 0;
  while (engine.step()) ++steps;
  // The sixth call runs the last test and returns false, so the loop counts 5 while the summary
  // has 6 passed.
  EXPECT_EQ(steps, 5);  // six tests, the last step reports the end
  EXPECT_EQ(engine.summary().passed, 6);
  EXPECT_EQ(engine.summary().repetitions, 2);
  EXPECT_FALSE(engine.step());
}

TEST_F(EngineStepTest, StopAndTerminateBetweenStepsEndTheTestsNotYetRun) {
  for (const char* reason : {"stopped", "terminated"}) {
    recorder.events.clear();
    Engine engine(quiet(), {&recorder});
    engine.begin(items, {"g"});
    ASSERT_TRUE(engine.step());
    if (std::string(reason) == "stopped")
      engine.stop(reason);
    else
      engine.terminate();
    // No further step is needed: stop() and terminate() themselves report the remaining tests and
    // the end of the run.
    EXPECT_FALSE(engine.running());
    // The first "not run" is the status and the second opens the message, giving for example "end
    // b not run: not run (stopped)".
    const std::string message = std::string(" not run: not run (") + reason + ")";
    EXPECT_EQ(recorder.events, (Tags{"start 3", "begin a", "end a passed", "end b" + message,
                                     "end c" + message, std::string("stop ") + reason}))
        << reason;
  }
}

TEST_F(EngineStepTest, EmptyRunEndsAtBegin) {
  const std::vector<Item> none;
  Engine engine(quiet(), {&recorder});
  // With no items begin() reports the start and the end itself, so a caller must not count on a
  // step to finish the run.
  engine.begin(none, {});
  EXPECT_FALSE(engine.running());
  EXPECT_FALSE(engine.step());
  EXPECT_EQ(recorder.events, (Tags{"start 0", "stop "}));
  // A run without tests has a status of its own, distinct from 0 for a pass and 2 for a failure.
  EXPECT_EQ(Engine::exitStatus(engine.summary()), 4);
}

}  // namespace
}  // namespace Orvane::TestSupport
