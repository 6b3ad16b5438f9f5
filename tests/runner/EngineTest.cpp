// The runner's core against a recording reporter: what each kind of test ends with,
// the order of the events, retries, stops, repeats, a terminate and the captured log.
#include "RecordingReporter.h"

#include "support/StderrCapture.h"

#include <orvane/runner/Case.h>
#include <orvane/runner/Check.h>
#include <orvane/runner/Engine.h>
#include <orvane/tagspace/_Test.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Runner::Engine;
using Runner::Item;
using Runner::RunOptions;
using Runner::RunSummary;
using Runner::Status;
using Tests::Case;
using Tests::Check;
using Events = std::vector<std::string>;

/// A test object whose operations are functions, for what a Case cannot show.
class ScriptedTest : public Tests::_Test {
 public:
  // The defaults describe a test that is ready and passes, so each case replaces only the
  // operation it is about.
  std::function<int(ScriptedTest&)> run = [](ScriptedTest&) { return 0; };
  std::function<bool()> ready = [] { return true; };
  std::string reason;

  bool prerequisitesSatisfied() override { return ready(); }
  int exec() override { return run(*this); }
  int weight() override { return 4; }
  std::string tag() override { return "object"; }
  std::string group() override { return "objects"; }
  std::string family() override { return "things"; }
  std::string skipReason() override { return reason; }
};

/// Keeps the cases and objects that items point to.
struct Holder {
  // The case is moved into the holder first and the item then points at the stored one, since the
  // parameter is gone when this returns.
  Item add(Case c) {
    cases.push_back(std::move(c));
    Item item;
    item.tag = cases.back().tag();
    item.testCase = &cases.back();
    return item;
  }
  Item body(const std::string& tag, Case::Body body) { return add(Case("f", "g", tag, std::move(body))); }
  // setUp changes the object before the item is made. The item holds a plain pointer, and the
  // unique_ptr keeps the object at one address however much the vector grows.
  Item object(std::function<void(ScriptedTest&)> setUp) {
    objects.push_back(std::make_unique<ScriptedTest>());
    setUp(*objects.back());
    // An item refers to either a testCase or a test object. One with neither is what the "ghost"
    // entry of the status table uses.
    Item item;
    item.tag = "object";
    item.test = objects.back().get();
    return item;
  }

  // A deque, because push_back leaves the addresses of its elements valid. In a vector, adding a
  // second case could move the first and leave its item pointing at freed memory.
  std::deque<Case> cases;
  std::vector<std::unique_ptr<ScriptedTest>> objects;
};

class EngineTest : public ::testing::Test {
 protected:
  // Each call makes a new engine on the fixture's options and reporter, so a test sets its options
  // before calling. The reporter outlives the engine and can be examined afterwards.
  RunSummary run(const std::vector<Item>& items) {
    // Echo is off here, so the one test about what appears on stderr makes its own engine.
    options.echo = false;
    Engine engine(options, {&reporter});
    // Lets a test body reach the engine that is running it. The engine is local to this function,
    // so the pointer is valid only during the run and is cleared after it.
    active = &engine;
    std::string error;
    EXPECT_TRUE(engine.open(error)) << error;
    RunSummary summary = engine.run(items, {"selection"});
    active = nullptr;
    return summary;
  }

  Holder holder;
  RunOptions options;
  RecordingReporter reporter;
  Engine* active = nullptr;
};

// ---- how one test ends

struct StatusCase {
  const char* name;
  // A function rather than a ready item: the table is built before any fixture exists, and each
  // item needs the holder of its own test.
  std::function<Item(Holder&)> make;
  Status status;
  const char* message;  // a regular expression over the whole message
  const char* errorKind;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes from WithParamInterface because EngineTest already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class StatusTest : public EngineTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, EndsWithItsStatusAndMessage) {
  const StatusCase& c = GetParam();
  const RunSummary summary = run({c.make(holder)});
  ASSERT_EQ(reporter.results.size(), 1u);
  const Runner::Result& r = reporter.results[0];
  EXPECT_EQ(r.status, c.status) << Runner::statusName(r.status) << ": " << r.message;
  // MatchesRegex must match the whole message, so an extra line of text fails the case. The
  // patterns leave the line number open, so the table can move within the file.
  EXPECT_THAT(r.message, ::testing::MatchesRegex(c.message));
  EXPECT_EQ(r.errorKind, c.errorKind);
  EXPECT_EQ(r.attempts, 1);
  // One test adds to exactly one counter. Flaky and not run are left out of the sum because no
  // entry of the table ends that way.
  EXPECT_EQ(summary.passed + summary.failed + summary.errors + summary.skipped, 1);
}

const StatusCase sStatusCases[] = {
    {"EmptyBodyPasses", [](Holder& h) { return h.body("t", [](Check&) {}); }, Status::PASSED, "", ""},
    {"ExpectationsGoOn",
     [](Holder& h) {
       // A failed expect lets the body continue, so both failures are reported, joined by a
       // newline in the order they occurred. The true one adds nothing.
       return h.body("t", [](Check& c) {
         c.expect(false, "first");
         c.expect(true, "fine");
         c.expect(false, "second");
       });
     },
     Status::FAILED, "EngineTest\\.cpp:[0-9]+: first\nEngineTest\\.cpp:[0-9]+: second", ""},
    {"RequirementEndsTheTest",
     [](Holder& h) {
       // A failed require leaves the body at once. If it did not, the text of the next line would
       // join the message and the pattern would no longer match.
       return h.body("t", [](Check& c) {
         c.require(false, "needed");
         c.fail("not reached");
       });
     },
     Status::FAILED, "EngineTest\\.cpp:[0-9]+: needed", ""},
    {"ExpectEqShowsBothValues",
     [](Holder& h) { return h.body("t", [](Check& c) { c.expectEq(std::string("ab"), "ba"); }); },
     Status::FAILED, "EngineTest\\.cpp:[0-9]+: \"ab\" != \"ba\"", ""},
    {"MacroShowsTheExpression",
     [](Holder& h) { return h.body("t", [](Check& c) { ORVANE_EXPECT_EQ(c, 7 / 2, 3.5); }); },
     Status::FAILED, "EngineTest\\.cpp:[0-9]+: 7 / 2 == 3\\.5: 3 != 3\\.5", ""},
    {"BoolsReadAsWords",
     [](Holder& h) { return h.body("t", [](Check& c) { ORVANE_REQUIRE_EQ(c, 1 > 2, true); }); },
     Status::FAILED, "EngineTest\\.cpp:[0-9]+: 1 > 2 == true: false != true", ""},
    {"ErrorOnTheLogFails",
     [](Holder& h) { return h.body("t", [](Check& c) { c.test().error("the device is gone"); }); },
     Status::FAILED, "the device is gone", ""},
    {"StandardExceptionIsAnError",
     [](Holder& h) { return h.body("t", [](Check&) { throw std::runtime_error("boom"); }); },
     Status::ERROR, "boom", "exception"},
    {"OtherThrowIsAnUnknownException",
     [](Holder& h) { return h.body("t", [](Check&) { throw 42; }); },
     Status::ERROR, "unknown exception", "exception"},
    {"UnmetPrerequisiteSkipsWithTheReason",
     [](Holder& h) {
       // The body fails if it is run, so a skipped status also shows that the prerequisite is
       // asked first.
       return h.add(Case("f", "g", "t", [](Check& c) { c.fail("ran"); }).onlyIf([] { return false; }, "needs a lab"));
     },
     Status::SKIPPED, "needs a lab", ""},
    {"ObjectReturningNonZeroFails",
     [](Holder& h) { return h.object([](ScriptedTest& t) { t.run = [](ScriptedTest&) { return 3; }; }); },
     Status::FAILED, "exec\\(\\) returned 3", ""},
    {"ObjectWithACheckInsideExec",
     [](Holder& h) {
       // A Check can be made on the object itself within exec(). Its failure becomes the message,
       // in place of the "exec() returned" text that a non-zero return gives.
       return h.object([](ScriptedTest& t) {
         t.run = [](ScriptedTest& self) {
           Check c(self);
           c.require(false, "inside exec");
           return 0;
         };
       });
     },
     Status::FAILED, "EngineTest\\.cpp:[0-9]+: inside exec", ""},
    {"ObjectWithoutAReasonSkips",
     [](Holder& h) { return h.object([](ScriptedTest& t) { t.ready = [] { return false; }; }); },
     Status::SKIPPED, "prerequisites not met", ""},
    {"ThrowingPrerequisiteIsAnError",
     [](Holder& h) {
       return h.object([](ScriptedTest& t) {
         // The return type is spelled out because a lambda that only throws would be deduced as
         // void, which does not convert to a function returning bool.
         t.ready = []() -> bool { throw std::logic_error("no lab"); };
       });
     },
     Status::ERROR, "no lab", "exception"},
    {"NothingToRunIsAnError", [](Holder&) { Item item; item.tag = "ghost"; return item; }, Status::ERROR,
     "no test object is registered for this tag", "no-test"},
};

INSTANTIATE_TEST_SUITE_P(Engine, StatusTest, ::testing::ValuesIn(sStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the run as a whole

TEST_F(EngineTest, ReportsEveryEventInOrderWithTheScore) {
  // The weights 2, 3 and 5 differ so that each sum shows which tests went into it.
  Item a = holder.add(Case("fa", "ga", "a", [](Check&) {}).withWeight(2));
  a.shortcuts = {"smoke"};
  const Item b = holder.add(Case("fa", "ga", "b", [](Check& c) { c.fail("no"); }).withWeight(3));
  const Item c = holder.add(Case("fb", "gb", "c", [](Check&) {}).withWeight(5).onlyIf([] { return false; }, "later"));
  const RunSummary summary = run({a, b, c});
  EXPECT_EQ(reporter.events,
            (Events{"open", "runStarted 3", "testStarted a 1/3", "testEnded a passed 1/3",
                    "testStarted b 2/3", "testEnded b failed 2/3", "testStarted c 3/3",
                    "testEnded c skipped 3/3", "runEnded"}));
  EXPECT_EQ(summary.testTags, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(summary.selectedTags, (std::vector<std::string>{"selection"}));
  EXPECT_EQ(summary.passed, 1);
  EXPECT_EQ(summary.failed, 1);
  EXPECT_EQ(summary.skipped, 1);
  // Skipped tests count in neither side of the score.
  EXPECT_EQ(summary.score, 2);
  // The passed 2 and the failed 3; the skipped test's 5 would have made it 10.
  EXPECT_EQ(summary.maxScore, 5);
  EXPECT_EQ(Engine::exitStatus(summary), 2);
  const Runner::Result& first = reporter.result("a");
  EXPECT_EQ(first.group, "ga");
  EXPECT_EQ(first.family, "fa");
  EXPECT_EQ(first.weight, 2);
  EXPECT_EQ(first.shortcuts, (std::vector<std::string>{"smoke"}));
  EXPECT_EQ(first.repetition, 1);
  EXPECT_GE(first.seconds, 0.0);
}

TEST_F(EngineTest, OpenStopsAtTheFirstReporterThatCannot) {
  RecordingReporter broken;
  broken.openError = "cannot write /nowhere/report.xml";
  RecordingReporter after;
  // Reporters are opened in the order of the list. The one before the broken one has been opened
  // by then, and the one after it is never asked.
  Engine engine(options, {&reporter, &broken, &after});
  std::string error;
  EXPECT_FALSE(engine.open(error));
  EXPECT_EQ(error, "cannot write /nowhere/report.xml");
  EXPECT_EQ(reporter.events, Events{"open"});
  EXPECT_TRUE(after.events.empty());
}

// An exit() on a thread that the test started is not the test's own: the exit
// handler leaves the run alone there (the process would end as the test asked).
// The weights of many heavy tests add up past an int.
TEST_F(EngineTest, TheScoreHoldsTheSumOfLargeWeights) {
  // Each weight fits a 32-bit int, whose largest value is 2147483647, but their sum of 4000000000
  // does not.
  const RunSummary summary = run({holder.add(Case("f", "g", "a", [](Check&) {}).withWeight(2000000000)),
                                  holder.add(Case("f", "g", "b", [](Check&) {}).withWeight(2000000000))});
  EXPECT_EQ(summary.score, 4000000000LL);
  EXPECT_EQ(summary.maxScore, 4000000000LL);
}

// A reporter that throws from open() is refused like one that says no; its reason is
// shown escaped.
TEST_F(EngineTest, AReporterThatThrowsFromOpenIsRefused) {
  struct Throwing : RecordingReporter {
    // This override does not call the base, so the throwing reporter records no event of its own.
    bool open(std::string&) override { throw std::runtime_error("no \x1b[2Jroom"); }
  } throwing;
  Engine engine(options, {&reporter, &throwing});
  std::string error;
  EXPECT_FALSE(engine.open(error));
  // The escape byte comes back as the four characters \x1b, so showing the error cannot send a
  // control sequence to a terminal.
  EXPECT_EQ(error, "no \\x1b[2Jroom");
  EXPECT_EQ(reporter.events, Events{"open"});
}

TEST_F(EngineTest, AnExitOffTheTestsThreadLeavesTheRunAlone) {
  // endOnExit() is called directly, so the process goes on and the outcome can be checked. The
  // join completes the call while active still points to the engine.
  run({holder.body("threaded", [this](Check&) { std::thread([this] { active->endOnExit(); }).join(); }),
       holder.body("after", [](Check&) {})});
  EXPECT_EQ(reporter.result("threaded").status, Status::PASSED);
  EXPECT_EQ(reporter.result("after").status, Status::PASSED);
}

TEST_F(EngineTest, RetriedTestThatPassesIsFlakyAndDoesNotFailTheRun) {
  int calls = 0;
  options.retries = 2;
  // Retries of errors of the design environment are no attempts that a failure has.
  options.retriesOnError = 2;
  // Two retries allow 1 + 2 = 3 attempts, the "of 3" in the message. The second attempt passes, so
  // the third is not used.
  const RunSummary summary = run({holder.body("shaky", [&calls](Check& c) {
    if (++calls == 1) c.fail("first time");
  })});
  const Runner::Result& r = reporter.result("shaky");
  EXPECT_EQ(r.status, Status::FLAKY);
  EXPECT_EQ(r.attempts, 2);
  EXPECT_THAT(r.message, ::testing::MatchesRegex("passed on attempt 2 of 3 after: EngineTest\\.cpp:[0-9]+: first time"));
  EXPECT_EQ(summary.flaky, 1);
  // A flaky test earns its full weight, as a passed one does, and the exit status stays 0.
  EXPECT_EQ(summary.score, 1);
  EXPECT_EQ(Engine::exitStatus(summary), 0);
  // The log runs on across attempts instead of starting afresh, with a marker where the new
  // attempt begins.
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[1].text, "attempt 2 of 3");
}

TEST_F(EngineTest, RetriesEndWithTheLastFailure) {
  int calls = 0;
  options.retries = 2;
  const RunSummary summary = run({holder.body("broken", [&calls](Check& c) {
    // error() puts no file and line before its text, so the final message can be compared exactly.
    // The number shows which attempt it came from.
    c.test().error("failure " + std::to_string(++calls));
  })});
  const Runner::Result& r = reporter.result("broken");
  EXPECT_EQ(r.status, Status::FAILED);
  EXPECT_EQ(r.attempts, 3);
  EXPECT_EQ(r.message, "failure 3");
  EXPECT_EQ(summary.failed, 1);
}

TEST_F(EngineTest, MaxFailuresEndsTheRestAsNotRun) {
  // The limit counts failures over the whole run, not in a row: p1 passes between f1 and f2, and
  // the run still stops after f2.
  options.maxFailures = 2;
  const auto fail = [](Check& c) { c.fail("no"); };
  const auto pass = [](Check&) {};
  const RunSummary summary =
      run({holder.body("f1", fail), holder.body("p1", pass), holder.body("f2", fail),
           holder.body("p2", pass), holder.body("p3", pass)});
  // The tests that never started get their testEnded only.
  EXPECT_EQ(reporter.events,
            (Events{"open", "runStarted 5", "testStarted f1 1/5", "testEnded f1 failed 1/5",
                    "testStarted p1 2/5", "testEnded p1 passed 2/5", "testStarted f2 3/5",
                    "testEnded f2 failed 3/5", "testEnded p2 not run 4/5", "testEnded p3 not run 5/5",
                    "runEnded maximum failures reached"}));
  EXPECT_EQ(reporter.result("p3").message, "not run (maximum failures reached)");
  EXPECT_EQ(summary.notRun, 2);
  EXPECT_EQ(Engine::exitStatus(summary), 2);
}

TEST_F(EngineTest, MaxFailuresOnTheLastTestIsNoStop) {
  options.maxFailures = 1;
  // The limit is reached, but no test is left to hold back, so the run counts as complete and has
  // no stop reason.
  const RunSummary summary = run({holder.body("p", [](Check&) {}), holder.body("f", [](Check& c) { c.fail("no"); })});
  EXPECT_EQ(summary.stopReason, "");
  EXPECT_EQ(summary.notRun, 0);
}

TEST_F(EngineTest, RepeatRunsEveryPassAndNumbersThem) {
  options.repeat = 3;
  const RunSummary summary = run({holder.body("a", [](Check&) {}), holder.body("b", [](Check&) {})});
  EXPECT_EQ(summary.repetitions, 3);
  EXPECT_EQ(summary.passed, 6);
  ASSERT_EQ(reporter.results.size(), 6u);
  EXPECT_EQ(reporter.results[5].repetition, 3);
  // Two events come first and each pass adds four, so pass 1 takes 2 to 5 and pass 2 takes 6 to 9.
  // Index 9 is therefore the end of b in the second pass.
  EXPECT_EQ(reporter.events[9], "testEnded b passed 2/2");  // indexes count within a pass
}

TEST_F(EngineTest, RepeatUntilFailStopsAfterThePassThatFailed) {
  int calls = 0;
  options.repeatUntilFail = true;
  // The failing pass is completed: "other" still runs after "third" fails. Three passes of two
  // tests give six results, five of them passed.
  const RunSummary summary = run({holder.body("third", [&calls](Check& c) {
    if (++calls == 3) c.fail("now");
  }), holder.body("other", [](Check&) {})});
  EXPECT_EQ(summary.repetitions, 3);
  EXPECT_EQ(summary.failed, 1);
  EXPECT_EQ(summary.passed, 5);
}

TEST_F(EngineTest, RepeatUntilFailIsBoundedByRepeat) {
  options.repeatUntilFail = true;
  // The test never fails, so this limit is what ends the loop.
  options.repeat = 4;
  const RunSummary summary = run({holder.body("fine", [](Check&) {})});
  EXPECT_EQ(summary.repetitions, 4);
  EXPECT_EQ(summary.passed, 4);
}

TEST_F(EngineTest, TerminateEndsTheRunningTestAndTheRest) {
  // terminate() is called from inside t2, which has started and so gets both events. It ends as
  // not run, like t3, which never starts and gets testEnded alone.
  const RunSummary summary = run({holder.body("t1", [](Check&) {}), holder.body("t2", [this](Check&) {
                                    active->terminate();
                                  }),
                                  holder.body("t3", [](Check&) {})});
  EXPECT_EQ(reporter.events,
            (Events{"open", "runStarted 3", "testStarted t1 1/3", "testEnded t1 passed 1/3",
                    "testStarted t2 2/3", "testEnded t2 not run 2/3", "testEnded t3 not run 3/3",
                    "runEnded terminated"}));
  EXPECT_EQ(reporter.result("t2").message, "not run (terminated)");
  EXPECT_EQ(reporter.result("t3").message, "not run (terminated)");
  EXPECT_EQ(summary.stopReason, "terminated");
  EXPECT_EQ(summary.notRun, 2);
  EXPECT_EQ(summary.passed, 1);
}

TEST_F(EngineTest, TerminateOutsideARunDoesNothing) {
  // This engine has been neither opened nor run, so an empty event list shows that terminate()
  // reports nothing by itself.
  Engine engine(options, {&reporter});
  engine.terminate();
  EXPECT_TRUE(reporter.events.empty());
}

TEST_F(EngineTest, NothingSelectedIsStatusFour) {
  const RunSummary summary = run({});
  EXPECT_EQ(reporter.events, (Events{"open", "runStarted 0", "runEnded"}));
  EXPECT_EQ(Engine::exitStatus(summary), 4);
}

// ---- the test's log

TEST_F(EngineTest, LogIsCapturedAndShownAtTheThreshold) {
  const Item item = holder.body("talker", [](Check& c) {
    c.debug("d");
    c.info("i");
    c.warning("w");
  });
  options.threshold = Logs::WARNING;
  // Made here rather than through run(), which would turn the echo off. The capture must begin
  // before the run to receive what the engine prints.
  Engine engine(options, {&reporter});
  StderrCapture capture;
  engine.run({item}, {});
  EXPECT_EQ(capture.release(), "[WARNING] w\n");
  const Runner::Result& r = reporter.result("talker");
  // The threshold limits only what is printed. The result keeps all three entries, the debug one
  // included.
  ASSERT_EQ(r.log.size(), 3u);
  EXPECT_EQ(r.log[0].type, Logs::DEBUG);
  EXPECT_EQ(r.log[0].text, "d");
  EXPECT_EQ(r.log[2].type, Logs::WARNING);
  EXPECT_EQ(r.droppedLogBytes, 0u);
}

TEST_F(EngineTest, LogBeyondTheLimitIsCountedAndMarked) {
  // The first two texts fill the 10 bytes exactly and are kept. "abc" and "x" are dropped, 3 + 1 =
  // 4 bytes, and a single marker at the end stands for both.
  options.logLimit = 10;
  run({holder.body("chatty", [](Check& c) {
    c.info("12345");
    c.info("67890");
    c.info("abc");
    c.info("x");
  })});
  const Runner::Result& r = reporter.result("chatty");
  EXPECT_EQ(r.droppedLogBytes, 4u);
  ASSERT_EQ(r.log.size(), 3u);
  EXPECT_EQ(r.log[1].text, "67890");
  EXPECT_EQ(r.log[2].text, "\xe2\x80\xa6 4 more bytes");
}

// ---- the exit status

struct ExitCase {
  const char* name;
  // The order of these fields is the order of the columns in sExitCases.
  int passed, failed, errors, timeouts, flaky, tests;
  int status;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatusTest, FollowsTheTable) {
  const ExitCase& c = GetParam();
  RunSummary summary;
  summary.passed = c.passed;
  summary.failed = c.failed;
  summary.errors = c.errors;
  summary.timeouts = c.timeouts;
  summary.flaky = c.flaky;
  // The number of tags is what separates a run that selected nothing from one that only skipped:
  // both have zero in every count, yet the first gives 4 and the second 0.
  summary.testTags.assign(static_cast<std::size_t>(c.tests), "t");
  EXPECT_EQ(Engine::exitStatus(summary), c.status);
}

// A timeout is counted among the errors as well. One error that is a timeout gives 2, as a failure
// does, while one error without a timeout gives 3.
const ExitCase sExitCases[] = {
    {"AllPassed", 3, 0, 0, 0, 0, 3, 0},
    {"FlakyIsAPass", 1, 0, 0, 0, 1, 2, 0},
    {"OnlySkipped", 0, 0, 0, 0, 0, 2, 0},
    {"Failure", 2, 1, 0, 0, 0, 3, 2},
    {"FailureWinsOverError", 0, 1, 1, 0, 0, 2, 2},
    {"TimeoutIsAFailure", 0, 0, 1, 1, 0, 2, 2},
    {"ErrorWithoutFailure", 1, 0, 1, 0, 0, 2, 3},
    {"NothingSelected", 0, 0, 0, 0, 0, 0, 4},
};

INSTANTIATE_TEST_SUITE_P(Engine, ExitStatusTest, ::testing::ValuesIn(sExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
