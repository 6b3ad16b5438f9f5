/*
 * Runs Perl scripts that call the logging methods of a C++ test through a blessed reference, and
 * checks what reaches the test's log and what goes to stderr. The fixture registers the logging
 * module, then a test body writes its script to a temporary folder and gets an interpreter plus a
 * reference to the fixture's own test. Calls go in through evalInt or evalStr, and the listener
 * attached to that test collects the records. The reference is released through the interpreter
 * that made it, before that interpreter is deleted.
 */
#include <orvane/invksvc/PerlScript.h>
#include <orvane/logs/MsgType.h>

#include "doubles/FixedTagTest.h"
#include "support/RecordingListener.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace Orvane::TestSupport {
namespace {

using InvkSvc::PerlScript;

// A test whose log is recorded.
class RecordedTest : public FixedTagTest {
 public:
  // The log gets the address of a member, so the destructor detaches it: its body runs while the
  // recorder and the base's log both still exist.
  RecordedTest() : FixedTagTest("recorded", "perl", "scripting") { log().addListener(&recorder); }
  ~RecordedTest() override { log().removeListener(&recorder); }

  Tests::Test<int>* duplicate() override { return new RecordedTest; }

  RecordingListener recorder;
};

// A script, an interpreter with the logging module, and a blessed reference to a
// recorded test, released before the interpreter goes.
class PerlGlueTest : public ::testing::Test {
 protected:
  void SetUp() override { PerlScript::registerStandardAutoloadModules(); }
  // A null mPerl means that the test never got an interpreter, and then there is no reference to
  // release either.
  void TearDown() override {
    if (mPerl != nullptr) mPerl->releaseReference(mReference);
    delete mPerl;
    PerlScript::removeAutoloadModule("Orvane::Tests::PerlScript");
  }

  // Call it once per test: TearDown frees just the pair stored last. The reference holds the
  // address of mTest, a fixture member, which therefore outlives the interpreter deleted in
  // TearDown.
  PerlScript& perl(const std::string& text) {
    mPerl = new PerlScript(mDir.write("glue.pl", text));
    mReference = mPerl->newTestReference(&mTest);
    return *mPerl;
  }

  TempDir mDir;
  RecordedTest mTest;
  PerlScript* mPerl = nullptr;
  SV* mReference = nullptr;
};

struct MethodCase {
  const char* method;
  Logs::MsgType type;
};

const MethodCase sMethodCases[] = {
    {"debug", Logs::DEBUG},
    {"info", Logs::INFO},
    {"warning", Logs::WARNING},
    {"error", Logs::ERROR},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MethodCase.
void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.method; }

class PerlMethodTest : public PerlGlueTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(PerlMethodTest, MethodLogsTheTextOnceAtItsSeverityAndReturnsNothing) {
  const std::string method = GetParam().method;
  // "report" counts the values the method gave back, so 0 means an empty list. A failed call also
  // makes evalInt return 0, and the empty stderr below tells the two apart. "number" passes 42.5
  // unquoted, and the log must hold it as the text "42.5".
  PerlScript& script = perl("sub report { my @r = $_[0]->" + method +
                            "(\"from perl\"); return scalar(@r) }\n"
                            "sub number { $_[0]->" +
                            method + "(42.5); return 1 }\n");
  StderrCapture capture;
  EXPECT_EQ(script.evalInt("report", mReference), 0) << "an empty list comes back";
  EXPECT_EQ(script.evalInt("number", mReference), 1);
  EXPECT_EQ(capture.release(), "");
  ASSERT_EQ(mTest.recorder.records.size(), 2u);
  EXPECT_EQ(mTest.recorder.records[0].type, GetParam().type);
  EXPECT_EQ(mTest.recorder.records[0].text, "from perl");
  EXPECT_EQ(mTest.recorder.records[0].source, &mTest.log());
  EXPECT_EQ(mTest.recorder.records[1].type, GetParam().type);
  EXPECT_EQ(mTest.recorder.records[1].text, "42.5");
}

TEST_P(PerlMethodTest, WrongArgumentCountRaisesTheUsageError) {
  const std::string full = std::string("Orvane::Tests::PerlScript::") + GetParam().method;
  // The methods are called here as plain functions by full name, because the arrow form would add
  // the object as a first argument. So "alone" passes one argument and "three" passes three, where
  // two are expected.
  PerlScript& script = perl("sub alone { " + full + "($_[0]); return 1 }\n" + "sub three { " +
                            full + "($_[0], 'a', 'b'); return 1 }\n");
  const std::string usage = "Perl error: Usage: " + full + "(THIS, msg) at ";
  for (const char* sub : {"alone", "three"}) {
    StderrCapture capture;
    EXPECT_EQ(script.evalInt(sub, mReference), 0);
    const std::string text = capture.release();
    EXPECT_EQ(text.rfind(usage, 0), 0u) << sub << ": " << text;
    // The search starts at 1 to step over the expected message at 0, so a second report of the
    // same error would be found.
    EXPECT_EQ(text.find("Perl error: ", 1), std::string::npos) << text;
  }
  EXPECT_TRUE(mTest.recorder.records.empty());
}

TEST_P(PerlMethodTest, ObjectsThatAreNotBlessedScalarsWarnAndReturnUndef) {
  const std::string full = std::string("Orvane::Tests::PerlScript::") + GetParam().method;
  // "probe" turns undef into 7 and a defined value into 9, while a call that died would give 0. A
  // 7 thus shows both that undef came back and that the sub ran on to its end.
  PerlScript& script =
      perl("sub probe { my $r = " + full + "($_[0], 'x'); return defined($r) ? 9 : 7 }\n" +
           "sub hash { return probe({}) }\n" + "sub plain { return probe(12) }\n" +
           "sub blessedHash { return probe(bless {}, 'Orvane::Tests::PerlScript') }\n" +
           "sub blessedArray { return probe(bless [], 'Orvane::Tests::PerlScript') }\n" +
           "sub unblessedScalar { my $v = 5; return probe(\\$v) }\n" +
           "sub className { return probe('Orvane::Tests::PerlScript') }\n");
  const std::string warning = full + "() -- THIS is not a blessed SV reference at ";
  for (const char* sub :
       {"hash", "plain", "blessedHash", "blessedArray", "unblessedScalar", "className"}) {
    StderrCapture capture;
    EXPECT_EQ(script.evalInt(sub), 7) << sub << ": undef comes back and Perl code goes on";
    const std::string text = capture.release();
    EXPECT_EQ(text.rfind(warning, 0), 0u) << sub << ": " << text;
    // With empty text both sides are npos and this holds, so the prefix check above is what
    // catches a missing warning.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  }
  EXPECT_TRUE(mTest.recorder.records.empty());
}

// A blessed scalar stands for the test whose address it holds, also when the embedding
// code or Perl made it rather than newTestReference. One that holds 0 or no number, or a
// reference of newTestReference whose value Perl changed, names no test: a Perl error
// that ends the call, and the host goes on.
TEST_P(PerlMethodTest, BlessedScalarsLogToTheTestTheyHoldAndOthersAreAPerlError) {
  const std::string method = GetParam().method;
  // "changed" overwrites the address with 1, a number that is not 0, and catches the error in an
  // eval block. That lets it put the address back before it dies again with the same message,
  // which the later "made" call relies on.
  PerlScript& script = perl(
      "sub call { $_[0]->" + method + "($_[1]); return 1 }\n" +
      "sub zero { return call((bless \\(my $x = 0), 'Orvane::Tests::PerlScript'), 'zero') }\n" +
      "sub text { return call((bless \\(my $x = 'abc'), 'Orvane::Tests::PerlScript'), 'text') }\n" +
      "sub changed { my $keep = ${$_[0]}; ${$_[0]} = 1; my $r = eval { call($_[0], 'changed') };\n" +
      "  my $e = $@; ${$_[0]} = $keep; die $e if $e; return $r }\n" +
      // The address of the live test in a scalar blessed by Perl code itself, as an
      // application that makes its own references does.
      "sub own { return call((bless \\(my $x = ${$_[0]}), 'Orvane::Tests::PerlScript'), 'own') }\n" +
      "sub made { return call($_[0], 'made') }\n");
  const std::string error = "Perl error: Orvane::Tests::PerlScript::" + method +
                            "() -- THIS does not refer to a test at ";
  for (const char* sub : {"zero", "text", "changed"}) {
    StderrCapture capture;
    EXPECT_EQ(script.evalInt(sub, mReference), 0) << sub;
    const std::string text = capture.release();
    EXPECT_EQ(text.rfind(error, 0), 0u) << sub << ": " << text;
    EXPECT_EQ(text.find("Perl error: ", 1), std::string::npos) << text;
  }
  EXPECT_TRUE(mTest.recorder.records.empty());
  StderrCapture capture;
  // "own" copies the number out of the reference into a new scalar, so the method sees the right
  // address in a scalar that newTestReference did not make.
  EXPECT_EQ(script.evalInt("own", mReference), 1);
  EXPECT_EQ(script.evalInt("made", mReference), 1) << "a changed value set back is the test again";
  EXPECT_EQ(capture.release(), "");
  ASSERT_EQ(mTest.recorder.records.size(), 2u);
  EXPECT_EQ(mTest.recorder.records[0].text, "own");
  EXPECT_EQ(mTest.recorder.records[0].type, GetParam().type);
  EXPECT_EQ(mTest.recorder.records[1].text, "made");
}

INSTANTIATE_TEST_SUITE_P(Methods, PerlMethodTest, ::testing::ValuesIn(sMethodCases),
                         [](const auto& info) { return std::string(info.param.method); });

TEST_F(PerlGlueTest, BootstrapDefinesTheFourMethodsAndReturnsTrue) {
  // The subs reach the methods by name through symbolic references, which work because the script
  // does not turn on strict. In "kind", ref gives the package and reftype the type beneath the
  // blessing.
  PerlScript& script = perl(
      "sub defined_methods { return join ',', grep { defined &{\"Orvane::Tests::PerlScript::$_\"} }"
      " qw(debug info warning error) }\n"
      "sub boot { return Orvane::Tests::PerlScript::bootstrap() ? 'true' : 'false' }\n"
      "sub kind { require Scalar::Util; return ref($_[0]) . ' ' . Scalar::Util::reftype($_[0]) "
      "}\n"
      "sub files { require B; return join ',', map { B::svref_2object(\\&{\"Orvane::Tests::PerlScript::$_\"})"
      "->FILE } qw(debug info warning error) }\n");
  EXPECT_EQ(script.evalStr("defined_methods"), "debug,info,warning,error");
  EXPECT_EQ(script.evalStr("boot"), "true");
  EXPECT_EQ(script.evalStr("kind", mReference), "Orvane::Tests::PerlScript SCALAR");
  EXPECT_EQ(script.evalStr("files"),
            "PerlScript_perlglue,PerlScript_perlglue,PerlScript_perlglue,PerlScript_perlglue");
}

TEST_F(PerlGlueTest, ReferenceWorksAcrossCallsAndInterpreters) {
  PerlScript& script = perl("sub say { $_[0]->info('call ' . ++$main::n); return $main::n }\n");
  PerlScript other(mDir.write("other.pl", "sub say { $_[0]->error('other'); return 1 }\n"));
  // This second reference belongs to the other interpreter and is released through it before it
  // goes out of scope. Both references name mTest, so one recorder shows the calls of both in
  // order, and $main::n reaches 2 despite the call in between.
  SV* otherReference = other.newTestReference(&mTest);
  EXPECT_EQ(script.evalInt("say", mReference), 1);
  EXPECT_EQ(other.evalInt("say", otherReference), 1);
  EXPECT_EQ(script.evalInt("say", mReference), 2);
  other.releaseReference(otherReference);
  EXPECT_EQ(mTest.recorder.lines(),
            (std::vector<std::string>{"[INFO] call 1", "[ERROR] other", "[INFO] call 2"}));
}

}  // namespace
}  // namespace Orvane::TestSupport
