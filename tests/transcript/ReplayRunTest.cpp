// zerithde --run: the scripts of a replay file run in order after the start script,
// each outcome on a line of its own.
#include "doubles/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace Orvane::TestSupport {
namespace {

// The default environment of the runs below. A test that passes its own environment replaces this
// one as a whole, ZERITH_DIR included.
const EnvironmentChanges sStartScript{{"ZERITH_DIR", ORVANE_TEST_BINARY_DIR "/share/zerith"}};

ProgramRun runFile(const std::string& path, const EnvironmentChanges& environment = sStartScript) {
  return runProgram({builtProgram("zerithde"), "--run", path}, environment);
}

struct RunCase {
  const char* name;
  // The whole text of the replay file, markers included.
  std::string file;
  std::string out;
  // As the cases show, 0 when no script fails, 1 when at least one does, and 2 when the file is
  // refused, with nothing printed on standard output.
  int status;
};

class ReplayRunTest : public ::testing::TestWithParam<RunCase> {
 protected:
  TempDir mDir;
};

TEST_P(ReplayRunTest, PrintsEachOutcome) {
  // write returns the path of the new file, which goes straight to --run.
  const ProgramRun r = runFile(mDir.write("replay.tov", GetParam().file));
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
}

// The number after a token is the script's length in bytes, without the line end that follows:
// "return 1;" is 9. In CountHoldsAMarkerLine, 10 bytes, a line end, the 9 bytes of "#@tov b 9", a
// line end and 9 more bytes make 30, so b is never a script of its own.
INSTANTIATE_TEST_SUITE_P(
    Zerithde, ReplayRunTest,
    ::testing::Values(
        RunCase{"CountedScripts", "# a comment\n#@tov a 9\nreturn 1;\n# between\n#@tov b 17\nreturn sum(1, 1);\n",
                "tov a result: 1\ntov b result: 2\n", 0},
        // The count keeps a line that looks like a marker inside the script.
        RunCase{"CountHoldsAMarkerLine", "#@tov a 30\nset x = 4;\n#@tov b 9\nreturn x;\n",
                "tov a result: 4\n", 0},
        RunCase{"UncountedRunsToTheNextMarker", "#@tov a\nset x = 2;\nreturn x;\n\n#@tov b\nreturn sum_to(4);",
                "tov a result: 2\ntov b result: 10\n", 0},
        RunCase{"ErrorsKeepTheirLineNumbers", "#@tov a\nset x = 1;\nfrob x;\n#@tov b 10\nfail(\"x\");\n",
                "tov a error: line 2: unknown command 'frob'\ntov b error: x\n", 1},
        // Without the line end the script ends where the count says: the error is the same.
        RunCase{"TheCountDecidesTheEnd", "#@tov a 8\nreturn 1\n",
                "tov a error: line 1: expected ';' but found end of script\n", 1},
        RunCase{"ResultsStayOnTheirLine", "#@tov a\nreturn \"a\\nb\\tc\";\n", "tov a result: a\\nb\\tc\n", 0},
        RunCase{"DieFailsOnlyItsOwnScript", "#@tov a 9\nreturn 1;\n#@tov b\ndie;\n#@tov c 9\nreturn 3;\n",
                "tov a result: 1\ntov b error: line 1: die is disabled here\ntov c result: 3\n", 1},
        RunCase{"NoScriptsAtAll", "# nothing\n", "", 0},
        RunCase{"CountPastTheEnd", "#@tov a 99\nreturn 1;\n", "", 2},
        RunCase{"MarkerWithoutToken", "#@tov \n", "", 2}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(ReplayRunErrorsTest, SayWhy) {
  TempDir dir;
  const std::string file = dir.write("replay.tov", "#@tov a 9\nreturn 1;\n");
  // The replay file itself is well formed here; the run ends with status 2 because it has no start
  // script.
  ProgramRun r = runFile(file, {{"ZERITH_DIR", ""}});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("couldn't find Orvane.tov"), std::string::npos) << r.err;

  r = runFile(dir.path() + "/missing.tov");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;

  // Only 10 bytes follow the marker, fewer than the 99 it announces. The message gives the
  // marker's line and token.
  r = runFile(dir.write("short.tov", "#@tov a 99\nreturn 1;\n"));
  EXPECT_NE(r.err.find("line 1: the script of tov a is not 99 bytes long"), std::string::npos) << r.err;

  // Calls runProgram directly because runFile always adds a path.
  r = runProgram({builtProgram("zerithde"), "--run"}, sStartScript);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--run takes one FILE"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace Orvane::TestSupport
