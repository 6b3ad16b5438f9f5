// The simulator program over the real bus: this test process launches zerithde as its
// peer and speaks the design-environment protocol to it directly.
#include <quen/quen.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/StderrCapture.h"
#include "support/TempDir.h"

namespace Orvane::TestSupport {
namespace {

// One message as the bus delivered it. Tests compare the category as well as the text, since a
// script failure and a refused request differ in category.
struct Answer {
  int category = 0;
  std::string text;
};

/// This process on the bus; a test launches the simulator with launch().
class ZerithdeBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int argc = 1;
    int id = -1;
    ASSERT_NE(quen_init(&argc, mArgv, &id), 0);
  }
  void TearDown() override {
    // The id stays -1 until a launch succeeds in setting it, so a test that failed earlier has
    // nothing to kill. The peer is killed before the bus is shut down because the kill goes
    // through the bus.
    if (mPeer >= 0) quen_kill(mPeer);
    quen_deinit();
  }

  // A failed assertion here returns from this function only. Callers have to check for a fatal
  // failure themselves before they talk to the peer.
  void launch(const char* options) {
    char error[QUEN_ERROR_BUFFER_SIZE] = "";
    ASSERT_NE(quen_invoke(&mPeer, "zerithde", "", options, 0, error, ""), 0) << error;
  }
  Answer next() {
    Answer answer;
    char text[QUEN_WAIT_BUFFER_SIZE] = "";
    char scratch[8];
    // EXPECT is used because the ASSERT macros need a function returning void. After a failed wait
    // the test therefore goes on with whatever the answer holds, starting from category 0.
    EXPECT_NE(quen_wait(mPeer, &answer.category, text, scratch, 8, 0), 0);
    answer.text = text;
    return answer;
  }
  // Takes the next message from the peer as the answer, so requests and reads must stay paired. A
  // message left unread would be mistaken for the answer to the following request.
  Answer ask(const std::string& request) {
    EXPECT_NE(
        quen_send_msg(mPeer, QUEN_CAT_REQUEST, request.data(), static_cast<int>(request.size())),
        0);
    return next();
  }

  // A writable array, because argument vectors hold pointers to non-const char. The name takes 15
  // of the 16 bytes with its terminator.
  char mName[16] = "zerithde_tests";
  char* mArgv[2] = {mName, nullptr};
  int mPeer = -1;
};

class ZerithdeProgramTest : public ZerithdeBusTest {
 protected:
  void SetUp() override {
    ZerithdeBusTest::SetUp();
    // An assertion that fails in the base SetUp leaves only that function, so without this check
    // the launch would run on a bus that never came up.
    if (!HasFatalFailure()) launch("-env de_sim -ng");
  }
};

struct RequestCase {
  const char* name;
  const char* request;
  int category;
  const char* text;
};

class ZerithdeRequestTest : public ZerithdeProgramTest,
                            public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ZerithdeRequestTest, IsAnsweredOnce) {
  const Answer answer = ask(GetParam().request);
  EXPECT_EQ(answer.category, GetParam().category);
  EXPECT_EQ(answer.text, GetParam().text);
}

// Script outcomes, errors included, come back as requests that repeat the token unchanged: "0042"
// keeps its zeros. Commands that can't be parsed or loaded get a negative reply instead. In
// ScriptWithoutToken the second space makes the token empty, and in ScriptWithoutText the space
// after the token remains although the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Requests, ZerithdeRequestTest,
    ::testing::Values(
        RequestCase{"ScriptResult", "DO_SCRIPT 0042 return 6 * 7;", QUEN_CAT_REQUEST,
                    "SCRIPT_RESULT 0042 42"},
        RequestCase{"ScriptWithoutText", "DO_SCRIPT 0042", QUEN_CAT_REQUEST, "SCRIPT_RESULT 0042 "},
        RequestCase{"ScriptTextWithSpaces", "DO_SCRIPT 7 return \"a  b\";", QUEN_CAT_REQUEST,
                    "SCRIPT_RESULT 7 a  b"},
        RequestCase{"ScriptError", "DO_SCRIPT 7 error \"no such net\";", QUEN_CAT_REQUEST,
                    "SCRIPT_ERROR 7 no such net"},
        RequestCase{"ProceduresNeedAStartScript", "DO_SCRIPT 1 return echo(1);", QUEN_CAT_REQUEST,
                    "SCRIPT_ERROR 1 line 1: unknown procedure 'echo'"},
        RequestCase{"ScriptWithoutToken", "DO_SCRIPT  return 1;", QUEN_CAT_NEGATIVE_REPLY,
                    "DO_SCRIPT needs a token"},
        RequestCase{"UnknownRequest", "HELLO there", QUEN_CAT_NEGATIVE_REPLY, "HELLO there"},
        RequestCase{"LoadWithoutTail", "TOV load( \"/x.tov\" )", QUEN_CAT_NEGATIVE_REPLY,
                    "malformed TOV load command"},
        RequestCase{"LoadWithUnknownEscape", "TOV load( \"/a\\qb\" );", QUEN_CAT_NEGATIVE_REPLY,
                    "malformed TOV load command"},
        RequestCase{"LoadWithBareQuote", "TOV load( \"/a\"b\" );", QUEN_CAT_NEGATIVE_REPLY,
                    "malformed TOV load command"},
        RequestCase{"LoadOfAMissingFile", "TOV load( \"/nonexistent/Orvane.tov\" );",
                    QUEN_CAT_NEGATIVE_REPLY, "cannot open /nonexistent/Orvane.tov"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// Puts a backslash before each quote and backslash, so a"b\c becomes a\"b\\c.
std::string escaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST_F(ZerithdeProgramTest, LoadUndoesTheEscapingAndDefinesProcedures) {
  TempDir dir;
  const std::string path =
      dir.write("odd \"name\" \\ here.tov", "proc twice(x) { return x + x; }\n");
  const Answer loaded = ask("TOV load( \"" + escaped(path) + "\" );");
  EXPECT_EQ(loaded.category, QUEN_CAT_REPLY) << loaded.text;
  // The procedure outlives the load request: a later script on the same peer calls it, and 21 + 21
  // gives 42.
  const Answer result = ask("DO_SCRIPT 0001 return twice(21);");
  EXPECT_EQ(result.category, QUEN_CAT_REQUEST);
  EXPECT_EQ(result.text, "SCRIPT_RESULT 0001 42");
}

TEST_F(ZerithdeProgramTest, FaultyStartScriptIsRefusedWithItsLine) {
  TempDir dir;
  const std::string path = dir.write("Orvane.tov", "proc f() {\n  return 1\n}\n");
  const Answer loaded = ask("TOV load( \"" + path + "\" );");
  EXPECT_EQ(loaded.category, QUEN_CAT_NEGATIVE_REPLY);
  EXPECT_EQ(loaded.text, "Orvane.tov line 3: expected ';' but found '}'");
}

struct EchoCase {
  const char* name;
  const char* options;
  const char* request;  ///< empty: none, the simulator ends by itself
  int category;         ///< of what the application gets back
  const char* message;  ///< on the simulator's standard error
};

// The options and requests hold a real escape byte, while the expected messages hold the four
// characters \x1b spelled out.
const EchoCase sEchoCases[] = {
    {"UnknownOption", "-ng -bad\x1b[31m", "", QUEN_CAT_PEER_GONE,
     "zerithde: unknown option -bad\\x1b[31m\n"},
    {"StartScriptThatDoesNotLoad", "-env de_sim -ng", "TOV load( \"/nonexistent/\x1b[2J.tov\" );",
     QUEN_CAT_NEGATIVE_REPLY,
     "zerithde: couldn't load /nonexistent/\\x1b[2J.tov: cannot open /nonexistent/\\x1b[2J.tov\n"},
};

// Lets GoogleTest print a parameter by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const EchoCase& c) { return out << c.name; }

class ZerithdeEchoTest : public ZerithdeBusTest, public ::testing::WithParamInterface<EchoCase> {};

// What the simulator says on its standard error of its options and of the paths it is
// given shows control characters escaped.
TEST_P(ZerithdeEchoTest, ShowsControlCharactersEscaped) {
  const EchoCase& c = GetParam();
  // The simulator inherits this process's standard error.
  StderrCapture capture;
  // The capture above must already be in place here, since the child takes over standard error as
  // it is at launch.
  ASSERT_NO_FATAL_FAILURE(launch(c.options));
  // With no request to send, the message awaited is the notice that the peer has gone.
  const Answer answer = *c.request != '\0' ? ask(c.request) : next();
  const std::string said = capture.release();
  EXPECT_EQ(answer.category, c.category) << answer.text;
  EXPECT_NE(said.find(c.message), std::string::npos) << said;
  // Covers the whole captured output, so a raw escape byte outside the expected message fails too.
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Cases, ZerithdeEchoTest, ::testing::ValuesIn(sEchoCases),
                         [](const ::testing::TestParamInfo<EchoCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ZerithdeProgramTest, TerminateEndsTheSimulator) {
  // Sent directly because ask() always uses the request category.
  ASSERT_NE(quen_send_msg(mPeer, QUEN_CAT_TERMINATE, "", 0), 0);
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  char scratch[8];
  ASSERT_NE(quen_wait(mPeer, &category, text, scratch, 8, 0), 0);
  EXPECT_EQ(category, QUEN_CAT_PEER_GONE);
}

TEST_F(ZerithdeProgramTest, DieEndsTheSimulatorWithoutAnAnswer) {
  // The script ends the process before a SCRIPT_RESULT is sent, so the next message is the peer's
  // departure.
  const Answer answer = ask("DO_SCRIPT 0001 die;");
  EXPECT_EQ(answer.category, QUEN_CAT_PEER_GONE);
}

}  // namespace
}  // namespace Orvane::TestSupport
