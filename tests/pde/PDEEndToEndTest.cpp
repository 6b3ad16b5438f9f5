// The design-environment link end to end: the real bus daemon, the real simulator
// (zerithde, launched from the build's program folder) and the real PDE, inside the
// test process's private sandbox.
#include "doubles/Lines.h"
#include <orvane/invksvc/TOVScript.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PdeTestSupport.h"
#include "doubles/MinimalApp.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

namespace Orvane::TestSupport {
namespace {

using InvkSvc::TOVScript;
using ::testing::Contains;
using ::testing::HasSubstr;

// The result given to scripts that were still pending when the peer ended.
const char kExited[] = "design environment exited";


// Gives each test a running application, an empty home folder and no design environment yet; the
// first eval() launches that. Tests may therefore still change the environment or write a start
// script before they evaluate anything.
class PDEEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A home of the test's own: start scripts written there die with the test.
    ::setenv("HOME", mHomeFiles.path().c_str(), 1);
    ::setenv("ZERITH_DIR", ORVANE_TEST_BINARY_DIR "/share/zerith", 1);
    ::unsetenv("ORVANE_PDE_PROGRAM");
    // The environment is settled first, so that the application and whatever it launches later see
    // the test's own folders.
    mApp = std::make_unique<MinimalApp>("orvane_tests_pde");
    ASSERT_TRUE(mApp->startup());
  }
  void TearDown() override {
    // stop() also succeeds when nothing is running, so tests that never launch the peer pass here
    // too. It comes before cleanup(), while the application is still up.
    EXPECT_TRUE(TestPDE::get().stop());
    EXPECT_FALSE(TestPDE::get().started());
    mApp->cleanup();
    mApp.reset();
  }

  // A start script of the test's own in the home location, which wins over the
  // framework's installed one.
  void writeHomeStartScript(const std::string& home, const std::string& source) {
    // The mkdir results are ignored because a second call in the same test finds the folders
    // already there; a real failure shows when the file cannot be opened.
    std::string path = home;
    for (const char* part : {"/zerith", "/orvane", "/tov"}) {
      path += part;
      ::mkdir(path.c_str(), 0700);
    }
    // Mode "w" empties an existing file, so a later call replaces the earlier start script.
    FILE* file = std::fopen((path + "/Orvane.tov").c_str(), "w");
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_NE(file, nullptr);
    // Written by size, not as a C string, because one test's source holds a NUL byte.
    std::fwrite(source.data(), 1, source.size(), file);
    std::fclose(file);
  }

  // Uses EXPECT because ASSERT needs a function returning void. wait() is true for failed scripts
  // too, so callers that care must check failed() themselves.
  std::string run(TOVScript& script) {
    EXPECT_TRUE(script.eval());
    EXPECT_TRUE(script.wait());
    return script.result();
  }

  // Declared first, so it is constructed before the other members and destroyed after them,
  // spanning the changes that SetUp() and the tests make to the environment.
  EnvironmentGuard mEnvironment;
  std::unique_ptr<MinimalApp> mApp;
  TempDir mHomeFiles;
};

TEST_F(PDEEndToEndTest, FirstEvalLaunchesAndLoadsTheStartScript) {
  EXPECT_FALSE(TestPDE::get().started());
  TOVScript script("return orvane_version();");
  ASSERT_TRUE(script.eval());
  EXPECT_TRUE(TestPDE::get().started());
  EXPECT_GE(TestPDE::get().connection(), 1);
  // eval() returns with the script sent but not answered; the completion is taken in during
  // wait().
  EXPECT_TRUE(script.pending());
  ASSERT_TRUE(script.wait());
  EXPECT_FALSE(script.pending());
  EXPECT_TRUE(script.finished());
  EXPECT_FALSE(script.failed());
  EXPECT_EQ(script.result(), "Orvane 1.0");
}

// When failed is true, result holds the error text.
struct OutcomeCase {
  const char* name;
  const char* script;
  bool failed;
  const char* result;
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class PDEOutcomeTest : public PDEEndToEndTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(PDEOutcomeTest, ComesBackWithItsText) {
  TOVScript script(GetParam().script);
  ASSERT_TRUE(script.eval());
  ASSERT_TRUE(script.wait());
  EXPECT_EQ(script.failed(), GetParam().failed);
  EXPECT_EQ(script.result(), GetParam().result);
}

// Raised errors, syntax errors and an oversized result all come back as failed completions, so
// wait() returns true for them as well. The 6000 bytes themselves never arrive, only the text that
// reports their number.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PDEOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Result", "return sum(40, 2);", false, "42"},
        OutcomeCase{"MultiLineScript", "set a = 1;\nset b = 2;\nreturn a + b;", false, "3"},
        OutcomeCase{"SpacesAndTabsSurvive", "return \"a\\tb  c \";", false, "a\tb  c "},
        OutcomeCase{"LeadingSpaceSurvives", "return \" x\";", false, " x"},
        OutcomeCase{"EmptyResult", "return \"\";", false, ""},
        OutcomeCase{"RaisedError", "fail(\"no such net\");", true, "no such net"},
        OutcomeCase{"UnknownCommand", "set x = 1;\nfrob x;", true,
                    "line 2: unknown command 'frob'"},
        OutcomeCase{"SyntaxError", "return 1", true,
                    "line 1: expected ';' but found end of script"},
        OutcomeCase{"ResultTooLongForTheBus", "return repeat_text(\"x\", 6000);", true,
                    "result too long for a bus message (6000 bytes)"}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// Texts on the bus end at their first NUL: a script or a result that holds one would
// arrive cut without a word, so neither travels.
TEST_F(PDEEndToEndTest, NulBytesDoNotTravelCut) {
  {
    StderrCapture capture;
    // The explicit length keeps the part behind the NUL: 9 + 1 + 9 = 19 bytes. Without it the
    // string would stop after "return 1;".
    TOVScript script(std::string("return 1;\0return 2;", 19));
    // This refusal has to come before a launch, because the start script written below is read
    // only when the design environment starts.
    EXPECT_FALSE(script.eval());
    EXPECT_NE(capture.release().find("the script holds a NUL byte"), std::string::npos);
  }
  // Joined from pieces because in one literal the \0 followed by 5 would be read as the octal
  // escape \05.
  std::string source = "proc nul() { return \"5";
  source += '\0';
  source += "5\"; }\n";
  writeHomeStartScript(mHomeFiles.path(), source);
  TOVScript result("return nul();");
  ASSERT_TRUE(result.eval());
  ASSERT_TRUE(result.wait());
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(result.result(), "result holds a NUL byte, which a bus message cannot carry");
}

TEST_F(PDEEndToEndTest, CompletionIsAnsweredWithHeadAndToken) {
  TOVScript first("return 1;");
  TOVScript replies("return replies();");
  // Has to run after the first script is complete, since it lists the answers that the simulator
  // has received so far.
  EXPECT_EQ(run(first), "1");
  // The answer repeats head and token but not the result "1". The second script's own completion
  // is not listed, as it is sent only after its result has been computed.
  EXPECT_EQ(run(replies), "8 SCRIPT_RESULT " + first.token());
}

// The simulator sends raw texts ahead of its own completion; the replies show how the
// framework answered each of them.
TEST_F(PDEEndToEndTest, StrayCompletionsAreAnsweredNegativelyAndChangeNothing) {
  // Never evaluated; it only lends its token to texts that must not finish it.
  TOVScript bystander("return 0;");
  // Four texts that finish nothing: an unknown token, a misspelt head, two spaces that make the
  // token empty, and a request that is no completion at all.
  TOVScript sender(
      "send(\"SCRIPT_RESULT 99999 x\");\n"
      "send(\"SCRIPT_RESULTX " +
      bystander.token() +
      " y\");\n"
      "send(\"SCRIPT_ERROR  " +
      bystander.token() +
      "\");\n"
      "send(\"UNKNOWN request\");\n"
      "return 1;");
  TOVScript replies("return replies();");
  EXPECT_EQ(run(sender), "1");
  // Answers arrive in sending order, and the refused ones start with 12 where the accepted
  // completion's starts with 8. Texts recognised as completions come back cut after the token, so
  // "SCRIPT_RESULT 99999 x" loses its "x" and the doubled space leaves an empty token; the others
  // return whole.
  EXPECT_EQ(run(replies),
            "12 SCRIPT_RESULT 99999\n"
            "12 SCRIPT_RESULTX " +
                bystander.token() +
                " y\n"
                "12 SCRIPT_ERROR \n"
                "12 UNKNOWN request\n"
                "8 SCRIPT_RESULT " +
                sender.token());
  EXPECT_FALSE(bystander.finished());
  EXPECT_EQ(bystander.result(), "");
}

TEST_F(PDEEndToEndTest, CompletionForAnotherScriptFinishesThatScript) {
  TOVScript target("return 0;");
  // Of the two spaces the first is the separator and the second belongs to the text, hence the
  // result " two spaces".
  TOVScript sender("send(\"SCRIPT_ERROR " + target.token() + "  two spaces\");\nreturn 1;");
  EXPECT_EQ(run(sender), "1");
  EXPECT_TRUE(target.finished());
  EXPECT_TRUE(target.failed());
  EXPECT_EQ(target.result(), " two spaces");
  // Succeeds although this script was never sent, because it counts as finished.
  EXPECT_TRUE(target.wait());
}

TEST_F(PDEEndToEndTest, ScriptsInFlightCompleteWhileEitherWaits) {
  TOVScript slow("wait 300; return \"slow\";");
  TOVScript quick("return \"quick\";");
  ASSERT_TRUE(slow.eval());
  ASSERT_TRUE(quick.eval());
  // Waiting for one script also takes in completions for others, so the slow one finishes during
  // this call.
  ASSERT_TRUE(quick.wait());
  EXPECT_EQ(quick.result(), "quick");
  // The simulator runs scripts in order, so the slow one's answer came first.
  EXPECT_TRUE(slow.finished());
  EXPECT_EQ(slow.result(), "slow");
  EXPECT_TRUE(slow.wait());

  // Now the script waited for is the later and slower one, and the answer to the first arrives
  // during that wait.
  TOVScript first("return \"first\";");
  TOVScript second("wait 200; return \"second\";");
  ASSERT_TRUE(first.eval());
  ASSERT_TRUE(second.eval());
  ASSERT_TRUE(second.wait());
  EXPECT_EQ(second.result(), "second");
  EXPECT_TRUE(first.finished());
  EXPECT_TRUE(first.wait());
  EXPECT_EQ(first.result(), "first");
}

TEST_F(PDEEndToEndTest, FinishedScriptRunsAgainUnderItsToken) {
  // Fails while the simulator has seen no reply yet, succeeds once it has one.
  TOVScript script("wait 50;\nif replies() == \"\" { error \"first\"; }\nreturn \"second\";");
  // Kept to show at the end that both runs used the same token.
  const std::string token = script.token();
  ASSERT_TRUE(script.eval());
  // A pending script cannot be sent a second time; the attempt fails and leaves the first run
  // going.
  EXPECT_FALSE(script.eval());
  ASSERT_TRUE(script.wait());
  EXPECT_TRUE(script.failed());
  EXPECT_EQ(script.result(), "first");

  ASSERT_TRUE(script.eval());
  EXPECT_TRUE(script.pending());
  EXPECT_FALSE(script.finished());
  EXPECT_FALSE(script.failed());
  // A new run clears the finished and failed flags at once, but the old text stays until the next
  // completion replaces it.
  EXPECT_EQ(script.result(), "first");
  ASSERT_TRUE(script.wait());
  EXPECT_FALSE(script.failed());
  EXPECT_EQ(script.result(), "second");
  EXPECT_EQ(script.token(), token);
}

TEST_F(PDEEndToEndTest, DyingWhilePendingEndsTheWaitAndTheNextEvalStartsAgain) {
  // The pause leaves time to send the second script before the peer dies.
  TOVScript dying("wait 100; die;");
  TOVScript queued("return 1;");
  TOVScript idle("return 2;");
  StderrCapture capture;
  ASSERT_TRUE(dying.eval());
  ASSERT_TRUE(queued.eval());
  // True means that the run is over, not that it succeeded; the outcome is in failed().
  ASSERT_TRUE(dying.wait());
  EXPECT_TRUE(dying.failed());
  EXPECT_EQ(dying.result(), kExited);
  // Ended by the same event without a wait() of its own. The idle script was never sent, so the
  // peer's death does not touch it.
  EXPECT_TRUE(queued.finished());
  EXPECT_TRUE(queued.failed());
  EXPECT_EQ(queued.result(), kExited);
  EXPECT_FALSE(idle.finished());
  EXPECT_FALSE(TestPDE::get().started());
  EXPECT_EQ(TestPDE::get().connection(), -1);
  EXPECT_THAT(splitLines(capture.release()), Contains("PDE exited"));

  TOVScript again("return orvane_version();");
  EXPECT_EQ(run(again), "Orvane 1.0");
  EXPECT_FALSE(again.failed());
}

TEST_F(PDEEndToEndTest, StopEndsThePeerAndTheNextEvalStartsAgain) {
  TOVScript script("return 7;");
  EXPECT_EQ(run(script), "7");
  const int first = TestPDE::get().connection();
  EXPECT_TRUE(TestPDE::get().stop());
  EXPECT_FALSE(TestPDE::get().started());
  EXPECT_EQ(TestPDE::get().connection(), -1);
  // Stopping when nothing runs is a success, which TearDown() relies on.
  EXPECT_TRUE(TestPDE::get().stop());
  EXPECT_EQ(run(script), "7");
  // A different number shows that the second run went over a new connection.
  EXPECT_NE(TestPDE::get().connection(), first);
}

TEST_F(PDEEndToEndTest, RequestLongerThanABusMessageIsNotSent) {
  // Trailing spaces keep the script valid, so its length of 9 + 6000 = 6009 bytes is the only
  // reason for the refusal.
  const std::string text = "return 1;" + std::string(6000, ' ');
  TOVScript script(text);
  StderrCapture capture;
  EXPECT_FALSE(script.eval());
  EXPECT_EQ(capture.release(), "Couldn't send DO_SCRIPT command to PDE: " + text + "\n");
  EXPECT_FALSE(script.pending());
  // The script was never sent, so wait() returns false instead of blocking.
  EXPECT_FALSE(script.wait());
  // The refused request leaves the link usable for a shorter one.
  TOVScript fits("return 1;");
  EXPECT_EQ(run(fits), "1");
}

TEST_F(PDEEndToEndTest, NoStartScriptLaunchesNothing) {
  ::unsetenv("HOME");
  ::unsetenv("ZERITH_DIR");
  // With both variables gone no start script can be found, and eval() gives up without opening a
  // connection.
  TOVScript script("return 1;");
  StderrCapture capture;
  EXPECT_FALSE(script.eval());
  EXPECT_EQ(capture.release(), "Couldn't find Orvane.tov\n");
  EXPECT_EQ(TestPDE::get().connection(), -1);
}

TEST_F(PDEEndToEndTest, ProgramNotFound) {
  ::setenv("ORVANE_PDE_PROGRAM", "zerithde-no-such-\x1b[31mprogram", 1);
  TOVScript script("return 1;");
  StderrCapture capture;
  EXPECT_FALSE(script.eval());
  const std::string text = capture.release();
  // rfind() with position 0 can match only at the beginning, which makes this a prefix check.
  EXPECT_EQ(text.rfind("Couldn't invoke PDE: ", 0), 0u) << text;
  // The reason names the program with its escape character shown as \x1b.
  EXPECT_THAT(text, HasSubstr("zerithde-no-such-\\x1b[31mprogram\n"));
  // The first newline is also the last character, so the diagnostic is a single line.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_FALSE(TestPDE::get().started());
  ::unsetenv("ORVANE_PDE_PROGRAM");
  // The same object can be evaluated again after a failed launch, once the override is gone.
  EXPECT_EQ(run(script), "1");
}

// The diagnostic must match one complete line of the captured output; other lines may stand beside
// it.
struct StartFailureCase {
  const char* name;
  const char* startScript;
  const char* diagnostic;
};

class PDEStartFailureTest : public PDEEndToEndTest,
                            public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(PDEStartFailureTest, EndsThePeerAndAllowsANewStart) {
  const std::string home = std::getenv("HOME");
  // Must be in place before eval(), because the launch is what loads it.
  writeHomeStartScript(home, GetParam().startScript);
  TOVScript script("return where();");
  {
    StderrCapture capture;
    EXPECT_FALSE(script.eval());
    EXPECT_THAT(splitLines(capture.release()), Contains(GetParam().diagnostic));
  }
  EXPECT_FALSE(script.pending());
  EXPECT_FALSE(TestPDE::get().started());
  EXPECT_EQ(TestPDE::get().connection(), -1);

  // Replaces the broken start script. The answer "home" then proves that a new peer was started
  // and read the new file.
  writeHomeStartScript(home, "proc where() { return \"home\"; }\n");
  EXPECT_EQ(run(script), "home");
}

// The first two scripts are rejected by a simulator that goes on running, one for its syntax and
// one for its error, and share a diagnostic; the third ends the simulator in the middle of the
// load.
INSTANTIATE_TEST_SUITE_P(
    StartScripts, PDEStartFailureTest,
    ::testing::Values(StartFailureCase{"LoadAnsweredNegatively", "proc where( {\n",
                                       "PDE error executing startup TOV command"},
                      StartFailureCase{"LoadRaisesAnError", "error \"not today\";\n",
                                       "PDE error executing startup TOV command"},
                      StartFailureCase{"SimulatorDiesDuringLoad", "wait 20;\ndie;\n",
                                       "PDE died while executing startup TOV command"}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) {
      return std::string(info.param.name);
    });

// A request that the simulator sends while it loads is not the load's answer: start
// skips it, unanswered, and no script sees it.
TEST_F(PDEEndToEndTest, OtherMessagesDuringTheLoadAreSkipped) {
  // Its token is valid, so it would finish if the early message were handled as a normal
  // completion.
  TOVScript bystander("return 0;");
  writeHomeStartScript(std::getenv("HOME"), "send(\"SCRIPT_RESULT " + bystander.token() +
                                                " early\");\n"
                                                "proc where() { return \"home\"; }\n");
  TOVScript script("return where() + \"|\" + replies();");
  // Nothing follows the bar because replies() is empty: the early message was not answered.
  EXPECT_EQ(run(script), "home|");
  EXPECT_FALSE(bystander.finished());
}

TEST_F(PDEEndToEndTest, StartScriptPathIsEscapedForTheLoadCommand) {
  // Blanks, quotes, a backslash and a tab would each end or change the path if it were put into
  // the load command unescaped.
  const std::string home = mHomeFiles.path() + "/odd \"quoted\" \\ home\t";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ::setenv("HOME", home.c_str(), 1);
  writeHomeStartScript(home, "proc where() { return \"odd home\"; }\n");
  TOVScript script("return where();");
  EXPECT_EQ(run(script), "odd home");
}


// A start script that never finishes loading (here a FIFO that nobody writes) fails the
// start after the limit instead of holding the application for ever.
TEST_F(PDEEndToEndTest, StartScriptThatNeverLoadsTimesOut) {
  // Builds the folders by hand, since the helper above would create an ordinary file in place of
  // the FIFO.
  std::string folder = mHomeFiles.path();
  for (const char* part : {"/zerith", "/orvane", "/tov"}) {
    folder += part;
    ::mkdir(folder.c_str(), 0700);
  }
  // Opening a FIFO for reading blocks until a writer opens it, so the load can never finish.
  ASSERT_EQ(::mkfifo((folder + "/Orvane.tov").c_str(), 0600), 0);
  ::setenv("ORVANE_PDE_START_TIMEOUT", "0.2", 1);
  TOVScript script("return 1;");
  StderrCapture capture;
  EXPECT_FALSE(script.eval());
  ::unsetenv("ORVANE_PDE_START_TIMEOUT");
  // The whole capture is compared, so the timeout must be the only thing reported, with the limit
  // shown as it was set.
  EXPECT_EQ(capture.release(),
            "Timed out after 0.2 s waiting for PDE to load the Orvane.tov start script "
            "(ORVANE_PDE_START_TIMEOUT sets the limit in seconds)\n");
  EXPECT_FALSE(script.pending());
  EXPECT_FALSE(TestPDE::get().started());
  EXPECT_EQ(TestPDE::get().connection(), -1);
}

// The bounded wait leaves a script that has not finished pending, and a later wait
// still completes it. The script takes two seconds, a hundred times the short waits.
TEST_F(PDEEndToEndTest, BoundedWaitRunsOutAndALaterWaitCompletes) {
  TOVScript ready("return 0;");
  EXPECT_EQ(run(ready), "0");  // the simulator is up before the timing starts
  TOVScript slow("wait 2000; return \"slow\";");
  ASSERT_TRUE(slow.eval());
  // A limit of 0 asks for the state without waiting for an answer.
  EXPECT_FALSE(slow.wait(0));
  EXPECT_FALSE(slow.wait(20));
  EXPECT_TRUE(slow.pending());
  EXPECT_FALSE(slow.finished());
  // Ten times the script's own 2000 ms, so a busy machine does not fail the test.
  ASSERT_TRUE(slow.wait(20000));
  EXPECT_EQ(slow.result(), "slow");
  EXPECT_TRUE(slow.wait(0)) << "a finished run answers at once";
  // Never evaluated, so there is no run whose end could be reported.
  TOVScript never("return 1;");
  EXPECT_FALSE(never.wait(0));
}

// Two applications, one after the other in one process: the second one's scripts reach
// a design environment of its own bus, not a connection number left from the first.
TEST_F(PDEEndToEndTest, SecondApplicationInTheProcessStartsItsOwnLink) {
  // Outlives the first application and is evaluated again under the second, so nothing in it may
  // depend on the old link.
  TOVScript script("return orvane_version();");
  EXPECT_EQ(run(script), "Orvane 1.0");
  const int first = TestPDE::get().connection();
  ASSERT_TRUE(TestPDE::get().started());
  ASSERT_TRUE(mApp->cleanup());
  // The first application is fully destroyed before the next one is constructed.
  mApp.reset();

  mApp = std::make_unique<MinimalApp>("orvane_tests_pde");
  ASSERT_TRUE(mApp->startup());
  EXPECT_EQ(run(script), "Orvane 1.0");
  EXPECT_FALSE(script.failed());
  // Strictly greater, so the number from the first application's link was not used again.
  EXPECT_GT(TestPDE::get().connection(), first);
}

}  // namespace
}  // namespace Orvane::TestSupport
