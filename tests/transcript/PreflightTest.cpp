// --preflight: one line per check, exit 0 only when every check passed. The demo
// passes in the build as it stands; a missing simulator, a broken start script, a
// missing Perl module and a start script that never finishes loading each fail their
// one check.
#include "doubles/Lines.h"
#include "integration/LiveBus.h"
#include "support/TempDir.h"

#include <orvane/Config.h>
#include <quen/quen.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <cstdlib>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Adjacent string literals are joined at compile time, so ORVANE_TEST_BINARY_DIR must expand to a
// string literal. The tests use this folder unless a case sets its own ZERITH_DIR.
const char* const sZerithDir = ORVANE_TEST_BINARY_DIR "/share/zerith";


// Keeps the matching lines in their order. rfind with position 0 can match only at the start of
// the line, so this is a prefix test: a line that holds the head further on is left out.
std::vector<std::string> linesStarting(const std::vector<std::string>& lines, const std::string& head) {
  std::vector<std::string> out;
  for (const std::string& line : lines)
    if (line.rfind(head, 0) == 0) out.push_back(line);
  return out;
}

// A start-script folder of the test's own: <dir>/orvane/tov/Orvane.tov.
std::string startScriptFolder(const TempDir& dir, const std::string& source) {
  std::string path = dir.path();
  // mkdir makes one level at a time, so the parent comes first: for a folder /x the loop makes
  // /x/orvane, then /x/orvane/tov. Both must be there before the file is written into them.
  for (const char* part : {"/orvane", "/tov"}) {
    path += part;
    ::mkdir(path.c_str(), 0700);
  }
  dir.write("orvane/tov/Orvane.tov", source);
  // The caller gets the top folder, not the one with the file in it, because ZERITH_DIR names the
  // folder above orvane/tov.
  return dir.path();
}

class PreflightTest : public ::testing::Test {
 protected:
  // The preflight expects a running daemon: even the failure cases want an [ok] line for the bus.
  void SetUp() override { startDaemon(); }

  // Runs a built program with --preflight and returns its output and exit status. The changes are
  // added to the default environment, and args follow the --preflight option.
  ProgramRun preflight(const std::string& program, const EnvironmentChanges& changes,
                       std::vector<std::string> args = {}) {
    EnvironmentChanges environment{{"ZERITH_DIR", sZerithDir}};
    // The changes go after the default ZERITH_DIR. Cases that name the variable again rely on the
    // later entry winning; put in front, they would run against the demo's start script.
    environment.insert(environment.end(), changes.begin(), changes.end());
    // Inserted at the front, so {"-t", "plain-fail", "--batch"} becomes the program, --preflight,
    // -t, plain-fail, --batch.
    args.insert(args.begin(), {builtProgram(program), "--preflight"});
    return runProgram(args, environment);
  }

  // GoogleTest builds a new fixture object for each test, so each has a folder of its own, which
  // lasts until after the program has ended.
  TempDir mDir;
};

TEST_F(PreflightTest, EverythingPassesOnTheDemo) {
  const ProgramRun r = preflight("orvane-demo", {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = splitLines(r.out);
  // ElementsAre fixes both the number of lines and their order. The start script line is compared
  // as plain text, so characters of the build path that mean something in a regular expression do
  // no harm.
  EXPECT_THAT(lines, ::testing::ElementsAre(
                         MatchesRegex("\\[ok\\] bus: connected to the daemon at /.*, status round trip .* ms"),
                         MatchesRegex("\\[ok\\] design environment: zerithde is /.*/zerithde"),
                         MatchesRegex("\\[ok\\] design environment starts: answered after .* ms"),
                         std::string("[ok] start script: ") + sZerithDir + "/orvane/tov/Orvane.tov loaded",
                         ORVANE_WITH_PERL ? MatchesRegex("\\[ok\\] Perl runtime: an interpreter starts .*")
                                          : MatchesRegex("\\[skip\\] Perl: this build has no Perl support")));
}

// The options select a test that fails when it runs. Status 0 and the absence of its message "no
// script at all" show that --preflight came first and the test never ran.
TEST_F(PreflightTest, RunsNoTestAndWinsOverTheInterface) {
  const ProgramRun r = preflight("orvane_transcript_probe", {}, {"-t", "plain-fail", "--batch"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("selected"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("no script at all"), std::string::npos) << r.err;
}

struct FailureCase {
  const char* name;
  std::string program;
  // Applied on top of the fixture's default environment, so a case lists only what it changes.
  EnvironmentChanges environment;  // "@" stands for a start-script folder made by the test
  // Written out only when the environment holds an "@"; otherwise it is not used.
  std::string startScript;         // its Orvane.tov
  std::string failure;             // the one [FAIL] line, as a regular expression
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PreflightFailureTest : public PreflightTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PreflightFailureTest, FailsItsOneCheck) {
  const FailureCase& c = GetParam();
  // The parameter is const, so the "@" entries are replaced in a copy.
  EnvironmentChanges environment = c.environment;
  for (auto& change : environment)
    if (change.second == "@") change.second = startScriptFolder(mDir, c.startScript);
  const ProgramRun r = preflight(c.program, environment);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<std::string> lines = splitLines(r.out);
  const std::vector<std::string> failed = linesStarting(lines, "[FAIL]");
  // An ASSERT, not an EXPECT: failed[0] is read next and must exist.
  ASSERT_EQ(failed.size(), 1u) << r.out;
  // MatchesRegex must match the whole line, so a case that accepts varying text at the end needs a
  // closing ".*".
  EXPECT_THAT(failed[0], MatchesRegex(c.failure));
  // Every check still has its line.
  EXPECT_EQ(linesStarting(lines, "[ok] bus:").size(), 1u) << r.out;
  EXPECT_EQ(linesStarting(lines, ORVANE_WITH_PERL ? "[ok] Perl runtime:" : "[skip] Perl:").size(), 1u)
      << r.out;
}

// A function rather than a list in the macro below, because the Perl case belongs only in a build
// with Perl support.
std::vector<FailureCase> failureCases() {
  std::vector<FailureCase> cases{
      {"MissingSimulator", "orvane-demo", {{"ORVANE_PDE_PROGRAM", "/nonexistent"}}, "",
       "\\[FAIL\\] design environment: program not found: /nonexistent \\(from ORVANE_PDE_PROGRAM\\)"},
      {"BrokenStartScript", "orvane-demo", {{"ZERITH_DIR", "@"}}, "proc broken( {\n",
       "\\[FAIL\\] start script: /.*/orvane/tov/Orvane.tov does not load: Orvane.tov line 1: .*"},
      {"FailingStartScript", "orvane-demo", {{"ZERITH_DIR", "@"}}, "set x = 1 / 0;\n",
       "\\[FAIL\\] start script: /.*Orvane.tov does not load: .*division by zero"},
      {"NoStartScript", "orvane-demo", {{"ZERITH_DIR", "/nonexistent"}}, "",
       "\\[FAIL\\] start script: no Orvane.tov \\(or .ovt\\) in .*"},
      // The load outlasts the limit: the check fails in time and the simulator is ended.
      {"StartScriptTakesTooLong", "orvane-demo",
       {{"ZERITH_DIR", "@"}, {"ORVANE_PREFLIGHT_TIMEOUT", "0.2"}}, "wait 10000;\n",
       "\\[FAIL\\] start script: /.*Orvane.tov: no answer within 0.2 s \\(ORVANE_PREFLIGHT_TIMEOUT sets the "
       "limit\\)"},
  };
  if (ORVANE_WITH_PERL)
    cases.push_back({"MissingPerlModule", "orvane_transcript_probe",
                     {{"ORVANE_TRANSCRIPT_PROBE_PERL", "List::Util,No::Such::Module,strict"}}, "",
                     "\\[FAIL\\] Perl module No::Such::Module: Can't locate No/Such/Module.pm in @INC.*"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Preflight, PreflightFailureTest, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           // The name becomes part of the test's name, so each must be unique and
                           // use only characters that GoogleTest accepts there.
                           return std::string(info.param.name);
                         });

// The name in the middle is not a valid module name. It fails by itself: the modules before and
// after it still get their lines, and the exit status is 1.
TEST_F(PreflightTest, NamedPerlModulesHaveALineEach) {
  if (!ORVANE_WITH_PERL) GTEST_SKIP() << "no Perl support in this build";
  const ProgramRun r =
      preflight("orvane_transcript_probe", {{"ORVANE_TRANSCRIPT_PROBE_PERL", "List::Util,not a name;,strict"}});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = splitLines(r.out);
  EXPECT_THAT(linesStarting(lines, "[ok] Perl module"),
              ::testing::ElementsAre("[ok] Perl module List::Util: loads", "[ok] Perl module strict: loads"));
  EXPECT_THAT(linesStarting(lines, "[FAIL]"),
              ::testing::ElementsAre("[FAIL] Perl module not a name;: not a module name"));
}

// The bus library's search for peers, which the preflight reports from.
TEST(QuenFindProgramTest, FindsAsInvokeDoesAndSaysWhyNot) {
  char path[4096];
  // An ASSERT, because the next line reads the path that a successful call has filled in.
  ASSERT_EQ(quen_find_program("zerithde", path, sizeof path), 1) << quen_last_error();
  EXPECT_EQ(std::string(path), builtProgram("zerithde"));
  EXPECT_EQ(quen_find_program("/nonexistent/zerithde", path, sizeof path), 0);
  EXPECT_EQ(std::string(quen_last_error()), "program not found: /nonexistent/zerithde");
  // Four bytes cannot hold the full path, so the call must report the size problem instead of
  // returning a cut path.
  char tiny[4];
  EXPECT_EQ(quen_find_program("zerithde", tiny, sizeof tiny), 0);
  EXPECT_EQ(std::string(quen_last_error()), "the path of zerithde does not fit the buffer");
  EXPECT_EQ(quen_find_program("", path, sizeof path), 0);
  // Before quen_init: the socket that it would try, here the sandbox's.
  EXPECT_EQ(std::string(quen_socket_path()), std::string(std::getenv("QUEN_SOCKET")));
}

}  // namespace
}  // namespace Orvane::TestSupport
