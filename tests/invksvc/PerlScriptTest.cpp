/*
 * Runs PerlScript against real Perl interpreters: separate state per object, init methods,
 * autoload modules, error reporting, argument passing and the environment set at start. The
 * fixture writes each script to a temporary directory and records what a test registers, so that
 * TearDown can undo it. Table-driven suites build a small script around each case, call a sub in
 * it and compare the result with the captured standard error. Scalars and $@ belong to the current
 * interpreter, so tests that touch them directly first make the right one current, through
 * setContext() or a call on the object.
 */
#include <orvane/invksvc/PerlScript.h>

#include "PerlProbe.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using InvkSvc::PerlScript;

// Counts matches that don't overlap, since each search resumes behind the previous match. The
// piece must not be empty: the search position would then never advance.
int countOf(const std::string& text, const std::string& piece) {
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// Writes script files and undoes every registration and environment change a test
// makes, so that tests also pass when one process runs them all.
class PerlScriptTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Each removal takes out one entry, so the list holds a method once per registration. Where a
    // test has already removed an entry itself, the extra call here only returns false.
    for (PerlScript::InitMethod method : mInitMethods) PerlScript::removeInitMethod(method);
    for (const std::string& name : mModules) PerlScript::removeAutoloadModule(name);
    ::unsetenv("ZERITH_DIR");
  }

  std::string script(const std::string& text) {
    // The running number gives each script of a test its own file, so a second script doesn't
    // overwrite the first.
    return mDir.write("script" + std::to_string(mScripts++) + ".pl", text);
  }
  void addInitMethod(PerlScript::InitMethod method) {
    PerlScript::addInitMethod(method);
    mInitMethods.push_back(method);
  }
  void addModule(const std::string& name, PerlScript::BootstrapFunction bootstrap) {
    PerlScript::addAutoloadModule(name, bootstrap);
    mModules.push_back(name);
  }

  TempDir mDir;
  int mScripts = 0;
  std::vector<PerlScript::InitMethod> mInitMethods;
  std::vector<std::string> mModules;
};

// The count is a package variable, so it lives as long as its interpreter and shows whether two
// objects share one.
const char* const sCounterScript =
    "sub bump { return ++$main::count }\n"
    "sub name { $main::name = $_[0] if @_; return $main::name // 'none' }\n";

TEST_F(PerlScriptTest, InterpretersUsedAlternatelyKeepSeparateState) {
  PerlScript first(script(sCounterScript));
  PerlScript second(script(sCounterScript));
  EXPECT_EQ(first.evalInt("bump"), 1);
  EXPECT_EQ(second.evalInt("bump"), 1);
  EXPECT_EQ(first.evalInt("bump"), 2);
  EXPECT_EQ(first.evalInt("bump"), 3);
  EXPECT_EQ(second.evalInt("bump"), 2);
  // The first object has counted to 3 by now and the second to 2, so the next values are 4 and 3.
  // The second call also shows that a name qualified with main:: reaches the same sub as the bare
  // name.
  EXPECT_EQ(first.evalStr("bump"), "4");
  EXPECT_EQ(second.evalStr("main::bump"), "3");
}

TEST_F(PerlScriptTest, CopyOfRunningObjectStartsItsOwnInterpreter) {
  PerlScript original(script(sCounterScript));
  EXPECT_EQ(original.evalInt("bump"), 1);
  EXPECT_EQ(original.evalInt("bump"), 2);
  // The copy is taken when the count stands at 2. Its first answer of 1 shows that it took over no
  // state, and the original's 3 shows that the copy didn't disturb it.
  PerlScript copy(original);
  EXPECT_EQ(copy.evalInt("bump"), 1);
  EXPECT_EQ(original.evalInt("bump"), 3);
}

TEST_F(PerlScriptTest, ObjectWithoutScriptCallsWhatModulesDefined) {
  addModule("Probe", bootProbe42);
  // With no script, the sub can only come from the registered bootstrap, which runs while the
  // interpreter starts.
  PerlScript perl;
  EXPECT_EQ(perl.evalInt("Probe::answer"), 42);
  EXPECT_EQ(perl.evalStr("Probe::answer"), "42");
}

// Kept outside the fixture because countingInit is a plain function without arguments. The test
// sets the count back to zero before it registers anything.
int sInitCalls = 0;
// The interpreter that was current during the latest countingInit call.
PerlInterpreter* sInitInterpreter = nullptr;
void countingInit() {
  ++sInitCalls;
  sInitInterpreter = currentInterpreter();
}
void otherInit() {}

TEST_F(PerlScriptTest, InitMethodsRunAtEveryStartOnTheNewInterpreter) {
  sInitCalls = 0;
  addInitMethod(countingInit);
  // Registering the same function again adds a second entry instead of being ignored. The first
  // start therefore makes 2 calls; after one entry is removed, the second start adds 1 and the
  // count is 3.
  addInitMethod(countingInit);
  PerlScript first;
  first.setContext();
  EXPECT_EQ(sInitCalls, 2);
  // The init method saw the same interpreter that setContext() made current, so it ran with the
  // new one already in place.
  EXPECT_EQ(sInitInterpreter, currentInterpreter());
  // No such sub exists, but the failed call is irrelevant here: it only has to reach the
  // interpreter without starting it again.
  first.evalInt("Probe::nothing");
  EXPECT_EQ(sInitCalls, 2) << "a running interpreter does not start again";

  EXPECT_TRUE(PerlScript::removeInitMethod(countingInit));
  EXPECT_FALSE(PerlScript::removeInitMethod(otherInit));
  PerlScript second;
  second.setContext();
  EXPECT_EQ(sInitCalls, 3) << "one of the two entries is left";
  EXPECT_NE(sInitInterpreter, nullptr);
}

TEST_F(PerlScriptTest, ModuleRegisteredAfterStartReachesOnlyLaterInterpreters) {
  PerlScript early;
  // Makes sure this interpreter has started before the module is registered; otherwise its start
  // would pick the module up.
  early.setContext();
  addModule("Probe", bootProbe42);
  StderrCapture capture;
  EXPECT_EQ(early.evalInt("Probe::answer"), 0);
  // The message names no script line because the call comes from C++. Perl's own message ends in
  // one newline and the report adds the other.
  EXPECT_EQ(capture.release(), "Perl error: Undefined subroutine &Probe::answer called.\n\n");
  PerlScript late;
  EXPECT_EQ(late.evalInt("Probe::answer"), 42);
}

TEST_F(PerlScriptTest, ModuleRegistryReplacesByNameAndReportsRemoval) {
  addModule("Probe", bootProbe42);
  // The later registration under the same name wins, hence 7 and not 42. It replaces the entry
  // instead of adding one, which is why the first removal below succeeds and the second finds
  // nothing.
  addModule("Probe", bootProbe7);
  PerlScript perl;
  EXPECT_EQ(perl.evalInt("Probe::answer"), 7);
  EXPECT_TRUE(PerlScript::removeAutoloadModule("Probe"));
  EXPECT_FALSE(PerlScript::removeAutoloadModule("Probe"));
  EXPECT_FALSE(PerlScript::removeAutoloadModule("Never::Registered"));
  PerlScript after;
  StderrCapture capture;
  EXPECT_EQ(after.evalInt("Probe::answer"), 0);
  EXPECT_EQ(countOf(capture.release(), "Perl error: "), 1);
}

// Each failing call ends only itself: one "Perl error: " line, 0 or "", and the
// interpreter goes on answering.
struct FailureCase {
  const char* name;
  const char* sub;
  // SCRIPT stands for the path of the script file, which is known only when the test runs.
  const char* error;  // the expected standard error, exactly
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

const FailureCase sFailureCases[] = {
    {"DieWithNewline", "sub fails { die \"boom\\n\" }", "Perl error: boom\n\n"},
    {"DieWithLocation", "sub fails {\n die \"boom\" }", "Perl error: boom at SCRIPT line 3.\n\n"},
    {"UndefinedSubroutine", "sub fails { return nowhere() }",
     "Perl error: Undefined subroutine &main::nowhere called at SCRIPT line 2.\n\n"},
    {"ExitInSubroutine", "sub fails { exit 3 }",
     "Perl error: exit(3) called at SCRIPT line 2.\n\n"},
    {"ExitDeepInside", "sub inner { exit(5) }\nsub fails { inner(); return 5 }",
     "Perl error: exit(5) called at SCRIPT line 2.\n\n"},
    // The core function itself, which no override reaches.
    {"CoreExit", "sub fails { CORE::exit(6) }", "Perl error: exit(6) called at SCRIPT line 2.\n\n"},
};

class PerlFailureTest : public PerlScriptTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  std::string expectedError(const std::string& path) const {
    std::string text = GetParam().error;
    const std::string placeholder = "SCRIPT";
    // Replaces the first placeholder only, as no case has more than one. A case without a
    // location, such as "boom\n", passes through unchanged.
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), path);
    return text;
  }
};

TEST_P(PerlFailureTest, EvalIntReportsOneLineAndReturnsZero) {
  const std::string path = script(std::string("sub ok { 11 }\n") + GetParam().sub + "\n");
  PerlScript perl(path);
  StderrCapture capture;
  EXPECT_EQ(perl.evalInt("fails"), 0);
  EXPECT_EQ(capture.release(), expectedError(path));
  // A call after the failure must still work, which matters most for the exit cases: they may end
  // neither the process nor the interpreter.
  EXPECT_EQ(perl.evalInt("ok"), 11);
}

TEST_P(PerlFailureTest, EvalStrReportsOneLineAndReturnsEmpty) {
  const std::string path = script(std::string("sub ok { 'fine' }\n") + GetParam().sub + "\n");
  PerlScript perl(path);
  StderrCapture capture;
  EXPECT_EQ(perl.evalStr("fails"), "");
  EXPECT_EQ(capture.release(), expectedError(path));
  EXPECT_EQ(perl.evalStr("ok"), "fine");
}

TEST_P(PerlFailureTest, EvalReportsNothingAndLeavesTheError) {
  const std::string path = script(std::string("sub ok { 1 }\n") + GetParam().sub + "\n");
  PerlScript perl(path);
  StderrCapture capture;
  // Unlike evalInt and evalStr, eval prints nothing and leaves the message in $@ for the caller.
  perl.eval("fails");
  EXPECT_EQ(capture.release(), "");
  std::string expected = expectedError(path);
  // Turns the printed report back into the bare message by dropping the prefix and the newline
  // that the report adds: "Perl error: boom\n\n" becomes "boom\n".
  expected = expected.substr(std::string("Perl error: ").size());
  expected.pop_back();
  // Read before the next call on the interpreter, which could replace $@.
  EXPECT_EQ(lastError(), expected);
  EXPECT_EQ(perl.evalInt("ok"), 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, PerlFailureTest, ::testing::ValuesIn(sFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Scalar context always hands back exactly one value: Perl's scalar value of the
// returned list (undef for an empty one, the last element of a literal list).
struct ResultCase {
  const char* name;
  const char* body;
  int integer;
  const char* text;
};

void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }

// The integer and the text are two readings of one scalar. An array gives its element count, so
// (5, 6) yields 2, while '17 apples' read as a number keeps only its leading 17.
const ResultCase sResultCases[] = {
    {"EmptyReturn", "return", 0, ""},
    {"EmptyList", "return ()", 0, ""},
    {"ThreeValues", "return (1, 2, 3)", 3, "3"},
    {"ArrayCountsItsElements", "my @a = (5, 6); return @a", 2, "2"},
    {"Text", "return '17 apples'", 17, "17 apples"},
    {"Negative", "return -4", -4, "-4"},
};

class PerlResultTest : public PerlScriptTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(PerlResultTest, IntegerAndStringResultsAreTheScalarValue) {
  PerlScript perl(script(std::string("sub result { ") + GetParam().body + " }\n"));
  // Spans both calls, so a warning printed while converting the text to a number would fail the
  // test as well.
  StderrCapture capture;
  EXPECT_EQ(perl.evalInt("result"), GetParam().integer);
  EXPECT_EQ(perl.evalStr("result"), GetParam().text);
  EXPECT_EQ(capture.release(), "") << "no error is reported";
}

INSTANTIATE_TEST_SUITE_P(Values, PerlResultTest, ::testing::ValuesIn(sResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Perl runs BEGIN blocks while it compiles and the remaining top-level code only when the program
// is run. The variable therefore holds "begin" and not "begin+top", and only the first print
// reaches standard error.
TEST_F(PerlScriptTest, ParseRunsBeginBlocksButNotTopLevelCode) {
  const std::string path = script(
      "BEGIN { print STDERR \"begin ran\\n\"; $main::seen = 'begin' }\n"
      "print STDERR \"top level ran\\n\";\n"
      "$main::seen .= '+top';\n"
      "sub seen { return $main::seen }\n");
  // Starts before the object exists, so output from the parse is caught whenever the interpreter
  // starts.
  StderrCapture capture;
  PerlScript perl(path);
  perl.setContext();
  EXPECT_EQ(perl.evalStr("seen"), "begin");
  EXPECT_EQ(capture.release(), "begin ran\n");
}

TEST_F(PerlScriptTest, MissingScriptLeavesRunningInterpreterWithoutSubroutines) {
  PerlScript perl(mDir.path() + "/absent.pl");
  StderrCapture capture;
  EXPECT_EQ(perl.evalInt("anything"), 0);
  const std::string text = capture.release();
  // Checks only that the file is named, as the wording of the message about a file that can't be
  // opened isn't fixed here. The interpreter must still run, since the call after the failed load
  // reports an ordinary undefined sub.
  EXPECT_NE(text.find("absent.pl"), std::string::npos) << text;
  EXPECT_NE(text.find("Perl error: Undefined subroutine &main::anything called.\n"),
            std::string::npos)
      << text;
}

// These modules have compiled parts that Perl loads through DynaLoader, so they work only if the
// embedded interpreter has that loader set up. The sum is 6 and the maximum 9, giving 15;
// floor(2.7) gives 2.
TEST_F(PerlScriptTest, ModulesWithCompiledCodeLoadFromScript) {
  PerlScript perl(
      script("use POSIX ();\n"
             "use List::Util qw(sum max);\n"
             "use Scalar::Util qw(reftype);\n"
             "sub total { return sum(1, 2, 3) + max(4, 9) }\n"
             "sub floor { return POSIX::floor(2.7) }\n"
             "sub kind { return reftype([]) }\n"));
  EXPECT_EQ(perl.evalInt("total"), 15);
  EXPECT_EQ(perl.evalInt("floor"), 2);
  EXPECT_EQ(perl.evalStr("kind"), "ARRAY");
}

TEST_F(PerlScriptTest, EvalPassesTheScalarItselfAsOnlyArgument) {
  // @_ in arithmetic is the number of arguments, so 17 + @_ gives 18 only if exactly one was
  // passed. Assigning to $_[0] writes through the alias into the caller's scalar.
  PerlScript perl(script("sub store { $_[0] = 17 + @_ }\nsub count { return scalar(@_) }\n"));
  // The scalar is created on the current interpreter, so the one that will receive it must be
  // current first.
  perl.setContext();
  SV* value = newIntScalar(3);
  perl.eval("store", value);
  EXPECT_EQ(intOf(value), 18) << "the argument is the caller's scalar, aliased, and alone";
  EXPECT_EQ(perl.evalInt("count", value), 1);
  EXPECT_EQ(perl.evalInt("count"), 0);
  // The test still owns its reference after the calls and gives it back while the interpreter is
  // alive.
  releaseScalar(value);
}

TEST_F(PerlScriptTest, EvalStrImplTextOutlivesTheCallOnItsInterpreter) {
  const std::string path =
      script("sub word { return join '', map { chr(97 + $_ % 26) } 1 .. $_[0] }\n");
  PerlScript first(path);
  PerlScript second(path);
  // The _impl functions take no object and work on the current interpreter, so each group of calls
  // begins with setContext().
  first.setContext();
  SV* length = newIntScalar(300);
  const char* text = evalStr_impl("word", length);
  // Releasing the argument early shows that the returned text doesn't depend on it.
  releaseScalar(length);
  second.setContext();
  SV* shortLength = newIntScalar(2);
  const char* other = evalStr_impl("word", shortLength);
  releaseScalar(shortLength);
  EXPECT_STREQ(other, "bc");
  std::string expected;
  // Repeats the script's formula: 1 gives 'b', 25 gives 'z' and 26 wraps to 'a', so a length of 2
  // gives "bc".
  for (int i = 1; i <= 300; ++i) expected += static_cast<char>('a' + i % 26);
  // Compared before the first interpreter is used again, because the test only covers calls made
  // on another one.
  EXPECT_EQ(std::string(text), expected) << "another interpreter's call leaves it alone";
  first.setContext();
  // With a null argument the range 1 .. $_[0] is empty, so the sub returns an empty string, which
  // reads as 0.
  EXPECT_EQ(evalInt_impl("word", nullptr), 0);
  EXPECT_STREQ(evalStr_impl("nowhere", nullptr), "");
}

struct EnvironmentCase {
  const char* name;
  const char* zerithDir;     // null: unset
  const char* perl5lib;      // expected PERL5LIB afterwards
  const char* perl5libPath;  // expected PERL5LIB_Path afterwards, null: unset
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.name; }

// With ZERITH_DIR set, PERL5LIB becomes its value plus "/tools/lib"; a trailing slash isn't
// trimmed, so "/opt/zerith/" yields a double slash. Without it PERL5LIB keeps its value and
// PERL5LIB_Path is set instead.
const EnvironmentCase sEnvironmentCases[] = {
    {"WithoutZerithDir", nullptr, "/kept/as/it/was", "../tools/lib"},
    {"WithZerithDir", "/opt/zerith", "/opt/zerith/tools/lib", nullptr},
    {"ZerithDirTakenUnchanged", "/opt/zerith/", "/opt/zerith//tools/lib", nullptr},
};

class PerlEnvironmentTest : public PerlScriptTest,
                            public ::testing::WithParamInterface<EnvironmentCase> {
 protected:
  void TearDown() override {
    ::unsetenv("PERL5LIB");
    ::unsetenv("PERL5LIB_Path");
    ::unsetenv("PERLIO");
    // The base class still has to run: it removes registrations and unsets ZERITH_DIR for the next
    // case.
    PerlScriptTest::TearDown();
  }
};

TEST_P(PerlEnvironmentTest, StartSetsTheEnvironmentBeforeParsing) {
  ::setenv("PERL5LIB", "/kept/as/it/was", 1);
  ::unsetenv("PERL5LIB_Path");
  ::setenv("PERLIO", "unix", 1);
  // A null case sets nothing, so it relies on ZERITH_DIR being unset already.
  if (GetParam().zerithDir != nullptr) ::setenv("ZERITH_DIR", GetParam().zerithDir, 1);
  PerlScript perl(script("sub inc { return join ':', @INC }\n"));
  // The call guarantees that the interpreter has started, so the variables read below are those
  // the start left behind.
  const std::string inc = perl.evalStr("inc");

  const char* perlio = std::getenv("PERLIO");
  ASSERT_NE(perlio, nullptr);
  EXPECT_STREQ(perlio, "win32");
  const char* perl5lib = std::getenv("PERL5LIB");
  ASSERT_NE(perl5lib, nullptr);
  EXPECT_STREQ(perl5lib, GetParam().perl5lib);
  // rfind from position 0 tests for a prefix. The added colon makes the whole first @INC entry
  // match, so a longer path with the same beginning doesn't pass.
  EXPECT_EQ(inc.rfind(std::string(GetParam().perl5lib) + ":", 0), 0u)
      << "the parse saw PERL5LIB: " << inc;
  const char* perl5libPath = std::getenv("PERL5LIB_Path");
  if (GetParam().perl5libPath == nullptr) {
    EXPECT_EQ(perl5libPath, nullptr);
  } else {
    ASSERT_NE(perl5libPath, nullptr);
    EXPECT_STREQ(perl5libPath, GetParam().perl5libPath);
  }
}

INSTANTIATE_TEST_SUITE_P(Start, PerlEnvironmentTest, ::testing::ValuesIn(sEnvironmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Run under LeakSanitizer (the asan build), which reports at exit whatever the
// cycles failed to release.
TEST_F(PerlScriptTest, ThousandStartStopCyclesKeepWorking) {
  PerlScript::registerStandardAutoloadModules();
  // The standard modules are registered without addModule(), so this name is recorded by hand for
  // TearDown.
  mModules.push_back("Orvane::Tests::PerlScript");
  const std::string path = script("sub twice { return 2 * $_[0] }\n");
  for (int cycle = 0; cycle < 1000; ++cycle) {
    PerlScript perl(path);
    perl.setContext();
    SV* value = newIntScalar(cycle);
    // ASSERT ends the test at the first bad cycle instead of reporting up to a thousand failures.
    ASSERT_EQ(perl.evalInt("twice", value), 2 * cycle);
    // Must happen inside the cycle, before the object and its interpreter go at the end of the
    // loop body.
    releaseScalar(value);
    // Each cycle has a new interpreter, so the module's sub must have been installed again at
    // every start.
    ASSERT_EQ(perl.evalInt("Orvane::Tests::PerlScript::bootstrap"), 1);
  }
}

}  // namespace
}  // namespace Orvane::TestSupport
