/*
 * Runs small scripts through the interpreter and compares the outcome: the returned text on
 * success, the error message on failure. Scripts reach the outside through a recording host, so
 * waits, deaths and sent texts can be checked afterwards. A start script given to load leaves
 * procedures and globals for later calls of run, while what run sets is gone when it ends. Further
 * tests pin down the limits on size, depth, steps and waiting, how long a loaded syntax tree
 * lives, and that a failed load leaves the earlier definitions in place.
 */
#include "Interpreter.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDir.h"

namespace Orvane::TestSupport {
namespace {

using Zerithde::Interpreter;
using Zerithde::Limits;
using Zerithde::Outcome;

// Records what scripts ask of the program instead of sleeping or exiting. A test can act
// in the middle of a run through mOnPause.
class RecordingHost : public Zerithde::Host {
 public:
  // Records the pause before calling the hook. The script is suspended in its wait at that moment,
  // so a hook can look into the interpreter or load another script in the middle of a run.
  void pause(std::int64_t milliseconds) override {
    mPauses.push_back(milliseconds);
    if (mOnPause) mOnPause();
  }
  // Returns to the caller, which a host that really ended the program would not do. The
  // interpreter takes the return as a refusal.
  void die() override { ++mDeaths; }
  // The text is recorded even when the send is made to fail.
  bool send(const std::string& text) override {
    mSent.push_back(text);
    return mSendWorks;
  }
  // Hands the replies out once: the exchange leaves an empty string for the next call.
  std::string takeReplies() override { return std::exchange(mReplies, std::string()); }
  std::vector<std::int64_t> mPauses;
  int mDeaths = 0;
  std::vector<std::string> mSent;
  bool mSendWorks = true;
  std::string mReplies;
  std::function<void()> mOnPause;
};

const char kStart[] =
    "# the start script of the tests\n"
    "set greeting = \"hello\";\n"
    "proc sum(a, b) { return a + b; }\n"
    "proc fact(n) {\n"
    "  if n <= 1 { return 1; }\n"
    "  return n * fact(n - 1);\n"
    "}\n"
    "proc check(x) { if x { error \"bad \" + x; } return \"fine\"; }\n"
    "proc nothing() { set unused = 1; }\n"
    "proc broken() {\n"
    "  return 1 / 0;\n"
    "}\n"
    "proc forever(n) { return forever(n + 1); }\n";

// One script and its outcome. The text is the returned value when ok is true and the error message
// otherwise.
struct RunCase {
  const char* name;
  const char* script;
  bool ok;
  const char* text;
};

// Precedence: 8 / 2 is 4, 4 % 3 is 1, and 1 + 6 - 1 gives 6. Comparisons yield 1 or 0, so three
// true ones and a false one add up to 3. A script's own error statement gives its bare text, while
// the interpreter's errors start with the line, and with the script's name when they arise in the
// start script. The growing string doubles to exactly 65536 bytes and is refused at the next
// doubling. The numbers in the limit messages are the defaults of Limits.
const RunCase sRunCases[] = {
    {"ReturnsString", "return \"hi\";", true, "hi"},
    {"ReturnsNumber", "return 6 * 7;", true, "42"},
    {"NoReturnGivesEmptyText", "set x = 1;", true, ""},
    {"BareReturnGivesEmptyText", "return; return 2;", true, ""},
    {"EmptyScript", "", true, ""},
    {"PlusConcatenatesLeftToRight", "return \"a\" + 1 + 2;", true, "a12"},
    {"PlusAddsNumbersFirst", "return 1 + 2 + \"a\";", true, "3a"},
    {"Precedence", "return 1 + 2 * 3 - 8 / 2 % 3;", true, "6"},
    {"Parentheses", "return (1 + 2) * 3;", true, "9"},
    {"NegativeRemainder", "return -7 % 3;", true, "-1"},
    {"Comparisons", "return (1 < 2) + (2 <= 2) + (\"b\" > \"a\") + (3 >= 4);", true, "3"},
    {"NumberEqualsItsText", "return 1 == \"1\";", true, "1"},
    {"StringsDiffer", "return \"a\" != \"b\";", true, "1"},
    {"Escapes", "return \"q\\\"b\\\\t\\tx\\n\";", true, "q\"b\\t\tx\n"},
    {"Variables", "set a = 2;\nset b = a * a;\nreturn b;", true, "4"},
    {"ProcedureFromStartScript", "return sum(2, 3);", true, "5"},
    {"Recursion", "return fact(10);", true, "3628800"},
    {"ProcedureWithoutReturnGivesEmpty", "return \"[\" + nothing() + \"]\";", true, "[]"},
    {"GlobalFromStartScript", "return greeting + \" world\";", true, "hello world"},
    {"LocalShadowsGlobal", "set greeting = \"hi\"; return greeting;", true, "hi"},
    {"ElseIfChain",
     "set n = 5;\nif n < 3 { return \"small\"; } else if n < 10 { return \"medium\"; }"
     " else { return \"large\"; }",
     true, "medium"},
    {"Else", "if 0 { return 1; } else { return 2; }", true, "2"},
    {"While", "set i = 0; set s = 0; while i < 100 { set i = i + 1; set s = s + i; } return s;",
     true, "5050"},
    {"Repeat", "set s = \"\"; repeat 3 { set s = s + \"ab\"; } return s;", true, "ababab"},
    {"ReturnInsideLoop", "repeat 10 { return \"early\"; }", true, "early"},
    {"Builtins", "return len(\"abc\") + num(\"-12\") + len(123);", true, "-6"},
    {"StrOfNumber", "return str(5) + str(\"x\");", true, "5x"},
    {"ShortCircuitAnd", "return 0 && nope();", true, "0"},
    {"ShortCircuitOr", "return 2 || nope();", true, "1"},
    {"Not", "return !0 + !\"x\";", true, "1"},
    {"Comments", "# a comment\nreturn 1; // the rest is ignored", true, "1"},
    {"UserError", "error \"no such net \" + 7;", false, "no such net 7"},
    {"UserErrorStopsTheScript", "error \"first\"; return 2;", false, "first"},
    {"UserErrorInProcedure", "return check(1);", false, "bad 1"},
    {"ProcedureWithoutError", "return check(0);", true, "fine"},
    {"UnknownCommand", "set x = 1;\nfoo;", false, "line 2: unknown command 'foo'"},
    {"UnknownCommandWithArguments", "frob 1 2;", false, "line 1: unknown command 'frob'"},
    {"ForeignSyntax", "TOV load( \"x\" );", false, "line 1: unknown command 'TOV'"},
    {"UnknownProcedure", "\n\nreturn nope(1);", false, "line 3: unknown procedure 'nope'"},
    {"MissingSemicolon", "return 1", false, "line 1: expected ';' but found end of script"},
    {"UnterminatedString", "\n\nreturn \"abc;", false, "line 3: unterminated string"},
    {"UnknownEscape", "return \"\\q\";", false, "line 1: unknown escape \\q"},
    {"UnknownVariable", "return y;", false, "line 1: unknown variable 'y'"},
    {"DivisionByZero", "set z = 0;\nreturn 1 / z;", false, "line 2: division by zero"},
    {"Overflow", "return 9223372036854775807 + 1;", false, "line 1: number overflow"},
    {"NumberTooLarge", "return 9223372036854775808;", false, "line 1: number too large"},
    {"StringArithmetic", "return \"a\" - 1;", false, "line 1: '-' needs numbers"},
    {"MixedComparison", "return 1 < \"a\";", false,
     "line 1: cannot compare a number with a string"},
    {"WrongArgumentCount", "return sum(1);", false, "line 1: sum takes 2 arguments"},
    {"NotANumber", "return num(\"12x\");", false, "line 1: not a number: \"12x\""},
    {"ProcedureOutsideStartScript", "proc f() { }", false,
     "line 1: procedures are defined in the start script"},
    {"MissingBrace", "if 1 {\n return 2;", false, "line 2: missing '}'"},
    {"ElseWithoutIf", "else { }", false, "line 1: 'else' without 'if'"},
    {"KeywordInExpression", "return wait;", false,
     "line 1: 'wait' cannot be used in an expression"},
    {"UnexpectedCharacter", "return 1 @ 2;", false, "line 1: unexpected character '@'"},
    {"ControlByte", "return \x01;", false, "line 1: unexpected byte 1"},
    {"ErrorInsideProcedureNamesTheStartScript", "\nreturn broken();", false,
     "Orvane.tov line 11: division by zero"},
    {"RecursionIsBounded", "return forever(0);", false,
     "Orvane.tov line 13: procedure calls nested deeper than 64"},
    {"EndlessLoopIsBounded", "while 1 { }", false,
     "line 1: script ran too long (more than 1000000 steps)"},
    {"HugeRepeatIsBounded", "repeat 9223372036854775807 { }", false,
     "line 1: script ran too long (more than 1000000 steps)"},
    {"GrowingStringIsBounded", "set s = \"x\";\nwhile 1 { set s = s + s; }", false,
     "line 2: string longer than 65536 bytes"},
    {"NegativeWait", "wait -1;", false, "line 1: wait needs a number of milliseconds"},
    {"TextWait", "wait \"10\";", false, "line 1: wait needs a number of milliseconds"},
    {"OverlongWait", "wait 10001;", false, "line 1: wait longer than allowed"},
    {"NegativeRepeat", "repeat -1 { }", false, "line 1: repeat needs a non-negative number"},
};

class InterpreterRunTest : public ::testing::TestWithParam<RunCase> {
 protected:
  // Loaded anew for each case, so no case sees variables or procedures left by another.
  void SetUp() override { ASSERT_TRUE(mInterpreter.load(kStart, "Orvane.tov").ok); }
  RecordingHost mHost;
  // Declared after the host, because members are constructed in this order and destroyed in
  // reverse, so the host outlives the interpreter that uses it.
  Interpreter mInterpreter{mHost};
};

TEST_P(InterpreterRunTest, GivesTheExpectedOutcome) {
  const RunCase& c = GetParam();
  const Outcome outcome = mInterpreter.run(c.script);
  EXPECT_EQ(outcome.ok, c.ok);
  EXPECT_EQ(outcome.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Scripts, InterpreterRunTest, ::testing::ValuesIn(sRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.name);
                         });

// Nesting and operator chains are refused before they can exhaust the stack.
struct ShapeCase {
  const char* name;
  std::string script;
  const char* text;
};

std::string repeated(const std::string& piece, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += piece;
  return s;
}

class InterpreterShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// No start script is loaded, so the messages carry a line but no script name.
TEST_P(InterpreterShapeTest, IsRefusedWithItsLine) {
  RecordingHost host;
  Interpreter interpreter(host);
  const Outcome outcome = interpreter.run(GetParam().script);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, InterpreterShapeTest,
    ::testing::Values(ShapeCase{"DeepParentheses",
                                "return " + repeated("(", 200) + "1" + repeated(")", 200) + ";",
                                "line 1: expression nested too deeply"},
                      ShapeCase{"DeepBlocks", repeated("if 1 {\n", 100) + repeated("}", 100),
                                "line 65: blocks nested too deeply"},
                      ShapeCase{"LongOperatorChain", "return 1" + repeated(" + 1", 5000) + ";",
                                "line 1: expression too long"},
                      ShapeCase{"DeepUnary", "return " + repeated("-", 500) + "1;",
                                "line 1: expression nested too deeply"},
                      ShapeCase{"LongElseIfChain", "if 0 { }" + repeated(" else if 0 { }", 200),
                                "line 1: blocks nested too deeply"},
                      // Chains within the bounds, each in the parentheses of the next,
                      // stack up into one tree deeper than evaluation may go.
                      ShapeCase{"DeepOperatorTree",
                                "return ((1" + repeated(" + 1", 200) + ")" + repeated(" * 1", 200) +
                                    ")" + repeated(" - 1", 200) + ";",
                                "line 1: expression nested too deeply"},
                      ShapeCase{"StatementsAroundADeepExpression",
                                repeated("if 1 {\n", 40) + "return (1" + repeated(" + 1", 250) +
                                    ")" + repeated(" + 1", 250) + ";" + repeated("}", 40),
                                "line 30: blocks nested too deeply"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// Runs `job` on a thread of its own with a 1 MiB stack, an eighth of the usual one, so
// that evaluation that is not bounded by the stack overflows in every build.
Outcome onSmallStack(const std::function<Outcome()>& job) {
  // Carries the job to the thread and its outcome back. It lives in this function's frame, which
  // stays in place until the join below.
  struct Task {
    const std::function<Outcome()>* job;
    Outcome outcome;
  } task{&job, {}};
  pthread_attr_t attributes;
  EXPECT_EQ(pthread_attr_init(&attributes), 0);
  EXPECT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so the lambda captures nothing and gets the
  // task through its data argument.
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* t = static_cast<Task*>(data);
        t->outcome = (*t->job)();
        return nullptr;
      },
      &task);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(created, 0);
  // A thread that was not created must not be joined. The outcome then keeps its initial value,
  // and the failed check above is what counts.
  if (created == 0) {
    // The outcome may be read only after the join, when the thread has finished writing it.
    EXPECT_EQ(pthread_join(thread, nullptr), 0);
  }
  return task.outcome;
}

// Each call is well within the call limit and each expression within the nesting limit,
// but the calls stack their expressions on each other: it is the depth of statements and
// expressions open at once, across calls, that must stay bounded.
TEST(InterpreterDepthTest, NestedCallsOfNestedExpressionsEndWithTheDepthLimit) {
  std::string nested = "deep(n - 1)";
  // The first round gives "(deep(n - 1) + 1)", and after 40 rounds the call lies beneath 40 sums.
  for (int i = 0; i < 40; ++i) nested = "(" + nested + " + 1)";
  // Only the innermost call, with n at 0, sends "bottom", so an empty list of sent texts proves
  // that the recursion was stopped on its way down.
  const std::string start =
      "proc deep(n) { if n > 0 { return " + nested + "; } return send(\"bottom\"); }";
  RecordingHost host;
  const Outcome outcome = onSmallStack([&] {
    Interpreter interpreter(host);
    const Outcome loaded = interpreter.load(start, "deep.tov");
    if (!loaded.ok) return loaded;
    // With its if, its return, 40 sums and the call, each level of recursion holds about 43 levels
    // open, so 512 are used up after about a dozen calls. The 60 requested stay below the limit of
    // 64 calls, which therefore cannot be what ends the run.
    return interpreter.run("return deep(60);");
  });
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "deep.tov line 1: expressions and statements nested deeper than 512");
  EXPECT_TRUE(host.mSent.empty()) << "the innermost call was reached";
}

TEST(InterpreterDepthTest, DepthLimitIsConfigurableAndLeavesShallowerCallsAlone) {
  RecordingHost host;
  Limits limits;
  limits.maxDepth = 40;
  Interpreter interpreter(host, limits);
  ASSERT_TRUE(
      interpreter
          .load("proc down(n) { if n > 0 { return down(n - 1) + 1; } return 0; }", "down.tov")
          .ok);
  // Each call holds four levels open: its if, its return, the sum and the call.
  const Outcome shallow = interpreter.run("return down(8);");
  // Eight calls of four levels hold 32 open, which leaves eight of the 40 for the outer return and
  // call and for the innermost body.
  EXPECT_TRUE(shallow.ok) << shallow.text;
  EXPECT_EQ(shallow.text, "8");
  // Ten calls of four levels take all 40 by themselves, and the outer return and call come on top.
  const Outcome deep = interpreter.run("return down(10);");
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.text, "down.tov line 1: expressions and statements nested deeper than 40");
}

// Starts without a start script; tests that need procedures or globals load their own.
class InterpreterTest : public ::testing::Test {
 protected:
  RecordingHost mHost;
  Interpreter mInterpreter{mHost};
};

// A wait of 0 is passed to the host as well and not skipped.
TEST_F(InterpreterTest, WaitAsksTheHostForEachPause) {
  const Outcome outcome = mInterpreter.run("wait 25;\nwait 0;\nreturn \"done\";");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "done");
  EXPECT_EQ(mHost.mPauses, (std::vector<std::int64_t>{25, 0}));
}

// Three waits of 10000 are accepted and the fourth is refused before the host is asked, so the
// total allowed in one run lies between 30000 and 40000 milliseconds. The next run starts counting
// from zero.
TEST_F(InterpreterTest, WaitsOfOneRunAreBoundedTogetherButNotAcrossRuns) {
  const Outcome first = mInterpreter.run("repeat 4 { wait 10000; }");
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.text, "line 1: wait longer than allowed");
  EXPECT_EQ(mHost.mPauses.size(), 3u);
  EXPECT_TRUE(mInterpreter.run("wait 10000;").ok);
  EXPECT_EQ(mHost.mPauses.size(), 4u);
}

// The recording host returns from die, which fails the script on that line, so the wait after it
// is not reached.
TEST_F(InterpreterTest, DieAsksTheHostAndFailsWhenTheHostRefuses) {
  const Outcome outcome = mInterpreter.run("set x = 1;\ndie;\nwait 5;");
  EXPECT_EQ(mHost.mDeaths, 1);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "line 2: die is disabled here");
  EXPECT_TRUE(mHost.mPauses.empty());
}

// The first replies() takes the waiting text and the second finds nothing, hence the result ending
// in "|". The sent text shows the number joined to the strings around it.
TEST_F(InterpreterTest, SendAndRepliesReachTheHost) {
  mHost.mReplies = "8 SCRIPT_RESULT 0001";
  const Outcome outcome = mInterpreter.run(
      "set before = replies();\nsend(\"SCRIPT_RESULT \" + 7 + \" x\");\n"
      "return before + \"|\" + replies();");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "8 SCRIPT_RESULT 0001|");
  EXPECT_EQ(mHost.mSent, (std::vector<std::string>{"SCRIPT_RESULT 7 x"}));
}

TEST_F(InterpreterTest, FailedSendFailsTheScript) {
  mHost.mSendWorks = false;
  const Outcome outcome = mInterpreter.run("\nsend(\"x\");\nreturn 1;");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "line 2: couldn't send");
}

TEST_F(InterpreterTest, SyntaxErrorRunsNothing) {
  const Outcome outcome = mInterpreter.run("wait 5;\ndie;\nreturn 1");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "line 3: expected ';' but found end of script");
  EXPECT_TRUE(mHost.mPauses.empty());
  EXPECT_EQ(mHost.mDeaths, 0);
}

// The counterpart to loading: a variable set by run is gone for the next run, while one set by
// load remains.
TEST_F(InterpreterTest, LocalsDoNotOutliveTheirRun) {
  ASSERT_TRUE(mInterpreter.run("set x = 1;").ok);
  const Outcome outcome = mInterpreter.run("return x;");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "line 1: unknown variable 'x'");
}

// g comes from the start script and is visible in the procedure. hidden belongs to the script that
// calls it and is not, and the error names the procedure's own script and line.
TEST_F(InterpreterTest, ProcedureSeesGlobalsButNotItsCallersLocals) {
  ASSERT_TRUE(mInterpreter.load("set g = 3;\nproc peek() { return g + hidden; }", "s.tov").ok);
  const Outcome outcome = mInterpreter.run("set hidden = 1; return peek();");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "s.tov line 2: unknown variable 'hidden'");
}

TEST_F(InterpreterTest, ReloadReplacesProcedures) {
  ASSERT_TRUE(mInterpreter.load("proc f() { return 1; }", "a.tov").ok);
  ASSERT_TRUE(mInterpreter.load("proc f() { return 2; }", "b.tov").ok);
  EXPECT_EQ(mInterpreter.run("return f();").text, "2");
}

// A start script's tree belongs to the procedures defined from it: it stays while one of
// them is defined or running and goes with the last.
TEST_F(InterpreterTest, StartScriptTreeLivesAsLongAsOneOfItsProcedures) {
  // g calls f, so the test can tell whether f is looked up when g is defined or when it runs.
  ASSERT_TRUE(
      mInterpreter.load("proc f() { return \"f1\"; }\nproc g() { return \"g1 \" + f(); }", "a.tov")
          .ok);
  // A weak pointer watches the tree without keeping it alive, so expired() tells whether the
  // interpreter still holds it.
  const std::weak_ptr<const Zerithde::detail::Program> first = mInterpreter.definingScript("g");
  ASSERT_FALSE(first.expired());
  // Replaces only f. g still comes from a.tov, so that script's tree has to stay.
  ASSERT_TRUE(mInterpreter.load("proc f() { return \"f2\"; }", "b.tov").ok);
  EXPECT_FALSE(first.expired());
  // Procedures are found by name at the time of the call: the old g gets the new f.
  EXPECT_EQ(mInterpreter.run("return g();").text, "g1 f2");
  // Replaces g, the last procedure from a.tov, and with it goes that script's tree. f from b.tov
  // is untouched.
  ASSERT_TRUE(mInterpreter.load("set g2 = 1;\nproc g() {\n  return missing;\n}", "c.tov").ok);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(mInterpreter.run("return f();").text, "f2");
  EXPECT_EQ(mInterpreter.run("return g();").text, "c.tov line 3: unknown variable 'missing'");
}

TEST_F(InterpreterTest, ReloadingAStartScriptReleasesItsEarlierTree) {
  const std::string script = "proc twice(x) { return x * 2; }";
  ASSERT_TRUE(mInterpreter.load(script, "a.tov").ok);
  // Taken before the second load, so it keeps watching the first tree even though the same text is
  // loaded under the same name again.
  const auto earlier = mInterpreter.definingScript("twice");
  ASSERT_TRUE(mInterpreter.load(script, "a.tov").ok);
  EXPECT_TRUE(earlier.expired());
  EXPECT_FALSE(mInterpreter.definingScript("twice").expired());
  EXPECT_EQ(mInterpreter.run("return twice(21);").text, "42");
  // A script that defines nothing keeps nothing.
  ASSERT_TRUE(mInterpreter.load("set only = 1;", "b.tov").ok);
  // A global is not a procedure, so no tree is found for its name. Its value stays available all
  // the same.
  EXPECT_TRUE(mInterpreter.definingScript("only").expired());
  EXPECT_EQ(mInterpreter.run("return only;").text, "1");
}

TEST_F(InterpreterTest, FailedStartScriptReleasesItsTree) {
  std::weak_ptr<const Zerithde::detail::Program> failed;
  // The wait in the script gives the test its chance to look at h after its definition and before
  // the error makes the load fail.
  mHost.mOnPause = [&] { failed = mInterpreter.definingScript("h"); };
  const Outcome outcome = mInterpreter.load("proc h() { }\nwait 0;\nerror \"no\";", "b.tov");
  EXPECT_FALSE(outcome.ok);
  // Shows that the hook ran. Had it not, the weak pointer would be expired simply because it was
  // never set.
  ASSERT_EQ(mHost.mPauses.size(), 1u);
  EXPECT_TRUE(failed.expired());
  EXPECT_FALSE(mInterpreter.hasProcedure("h"));
}

TEST_F(InterpreterTest, ProcedureReplacedWhileItRunsFinishesWithItsOwnTree) {
  ASSERT_TRUE(mInterpreter.load("proc slow() {\n  wait 1;\n  return \"old \" + 1;\n}", "a.tov").ok);
  const auto oldTree = mInterpreter.definingScript("slow");
  Outcome reload;
  // Loads the new version while the old one is suspended in its wait. The new one does not wait,
  // so the hook runs just once.
  mHost.mOnPause = [&] { reload = mInterpreter.load("proc slow() { return \"new\"; }", "b.tov"); };
  // The running call still evaluates the expression after its wait from the old tree, which
  // therefore has to stay until the call returns.
  EXPECT_EQ(mInterpreter.run("return slow();").text, "old 1");
  EXPECT_TRUE(reload.ok) << reload.text;
  // With the call finished and the name pointing to the new version, nothing holds the old tree
  // any longer.
  EXPECT_TRUE(oldTree.expired());
  EXPECT_EQ(mInterpreter.run("return slow();").text, "new");
}

// A start script that fails to load, and its message.
struct FailedLoadCase {
  const char* name;
  const char* source;
  const char* text;
};

class InterpreterFailedLoadTest : public ::testing::TestWithParam<FailedLoadCase> {};

// Each source defines g before it fails, and two of them also redefine f. Afterwards f must still
// be the old one and g unknown, so a load takes effect as a whole or not at all. The runtime error
// case even calls f during the load before it fails.
TEST_P(InterpreterFailedLoadTest, KeepsTheEarlierDefinitions) {
  RecordingHost host;
  Interpreter interpreter(host);
  ASSERT_TRUE(interpreter.load("proc f() { return \"old\"; }", "a.tov").ok);
  const Outcome outcome = interpreter.load(GetParam().source, "b.tov");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, GetParam().text);
  EXPECT_EQ(interpreter.run("return f();").text, "old");
  EXPECT_FALSE(interpreter.hasProcedure("g"));
}

INSTANTIATE_TEST_SUITE_P(
    Loads, InterpreterFailedLoadTest,
    ::testing::Values(
        FailedLoadCase{"SyntaxError", "proc f() { return \"new\"; }\nproc g() { }\nreturn (",
                       "b.tov line 3: unexpected end of script"},
        FailedLoadCase{
            "RuntimeError",
            "proc f() { return \"new\"; }\nproc g() { }\nset x = f();\nerror \"refused\";",
            "refused"},
        FailedLoadCase{"BuiltinRedefined", "proc g() { }\nproc len(x) { }",
                       "b.tov line 2: 'len' is a built-in procedure"},
        FailedLoadCase{"NestedProcedure", "proc g() {\n proc h() { }\n}",
                       "b.tov line 2: procedures are defined at the top level"}),
    [](const ::testing::TestParamInfo<FailedLoadCase>& info) {
      return std::string(info.param.name);
    });

// Loading succeeds because a variable is looked up only when the procedure runs. The error then
// names the file without its directory.
TEST_F(InterpreterTest, LoadFileNamesErrorsAfterTheFile) {
  TempDir dir;
  const std::string path = dir.write("Orvane.tov", "proc f() {\n  return missing;\n}\n");
  ASSERT_TRUE(mInterpreter.loadFile(path).ok);
  EXPECT_EQ(mInterpreter.run("return f();").text, "Orvane.tov line 2: unknown variable 'missing'");
}

TEST_F(InterpreterTest, LoadFileOfAMissingFileFails) {
  TempDir dir;
  const Outcome outcome = mInterpreter.loadFile(dir.path() + "/none.tov");
  EXPECT_FALSE(outcome.ok);
  // Unlike the errors inside a script, this message gives the full path as it was passed in.
  EXPECT_EQ(outcome.text, "cannot open " + dir.path() + "/none.tov");
}

TEST_F(InterpreterTest, OversizedSourceIsRefused) {
  Limits limits;
  limits.maxSourceBytes = 64;
  Interpreter small(mHost, limits);
  // The limit itself is still allowed: 64 spaces run as an empty script, and one byte more is
  // refused.
  EXPECT_TRUE(small.run(std::string(64, ' ')).ok);
  const Outcome outcome = small.run(std::string(65, ' '));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "script too large");
}

TEST_F(InterpreterTest, SameTextRunsAfreshEachTime) {
  Limits limits;
  // One run takes more than a third of the steps, so three only pass when each
  // counts its own.
  limits.maxSteps = 60;
  Interpreter small(mHost, limits);
  const std::string script = "set n = 0;\nrepeat 5 { set n = n + 1; }\nreturn n;";
  for (int run = 0; run < 3; ++run) {
    const Outcome outcome = small.run(script);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.text, "5");
  }
  // A text that does not parse gives the same error on each attempt.
  for (int run = 0; run < 2; ++run)
    EXPECT_EQ(small.run("return 1").text, "line 1: expected ';' but found end of script");
}

TEST_F(InterpreterTest, StepLimitIsConfigurable) {
  Limits limits;
  limits.maxSteps = 50;
  Interpreter small(mHost, limits);
  // Five rounds fit into 50 steps. Fifty rounds do not, as each takes at least one step and the
  // repeat statement adds its own, and the message names the configured number.
  EXPECT_TRUE(small.run("repeat 5 { set x = 1; }").ok);
  EXPECT_EQ(small.run("repeat 50 { set x = 1; }").text,
            "line 1: script ran too long (more than 50 steps)");
}

}  // namespace
}  // namespace Orvane::TestSupport
