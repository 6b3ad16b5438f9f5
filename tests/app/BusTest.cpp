// The application on a live bus: connecting, the responder registry, and how the
// callback routes requests, replies, departures and the terminate message.
#include "TestApp.h"

#include "support/RecordingListener.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <quen/quen.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::TestSupport {
namespace {

struct Received {
  int category;
  // A copy, so it can be compared after the callback has returned, whatever happens to the buffer
  // it was given.
  std::string text;
};

/// Records what it is given; answers requests with `handled`, replying "handled"
/// itself when it claims them. Counts its own destruction.
class RecordingResponder : public QuenResponder {
 public:
  RecordingResponder(bool handled, int* destroyed) : mHandled(handled), mDestroyed(destroyed) {}
  ~RecordingResponder() override { ++*mDestroyed; }
  bool handleQuenMessage(int connection, QuenCatE category, char* text) override {
    received.push_back({category, text});
    if (category == QUEN_CAT_REQUEST && mHandled)
      quen_send_msg(connection, QUEN_CAT_REPLY, "handled", 0);
    // Other categories count as handled whatever mHandled says, so a declining responder declines
    // requests only.
    return category == QUEN_CAT_REQUEST ? mHandled : true;
  }
  std::vector<Received> received;

 private:
  bool mHandled;
  int* mDestroyed;
};

// Starts the peer program with `options` as its arguments and returns the connection to it. A
// failed launch is recorded but does not end the test, so callers that go on to use the number
// first assert that it is at least 1.
int launchPeer(const char* options) {
  int connection = -1;
  char error[QUEN_ERROR_BUFFER_SIZE] = {};
  EXPECT_NE(quen_invoke(&connection, "orvane_app_test_peer", "", options, 0, error, ""), 0)
      << error;
  return connection;
}

class BusTest : public ::testing::Test {
 protected:
  // If connecting fails, the assertion makes the framework skip the test body; TearDown still
  // runs.
  void SetUp() override {
    app.useBus = true;
    ASSERT_TRUE(app.initQuen());
  }
  void TearDown() override { app.deinitQuen(); }

  TestApp app;
  int destroyed = 0;
};

// ---- requests

enum class Responder { NONE, CLAIMS, DECLINES };

struct RequestCase {
  const char* name;
  Responder responder;
  // What the peer says about the answer it got: the word "reply", then the category number and the
  // text of that answer.
  const char* report;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestTest : public BusTest, public ::testing::WithParamInterface<RequestCase> {};

// Every case takes two messages: the request, and then the report that the peer sends once it has
// been answered. The answer must therefore go out while the first message is handled, or the
// second would not come.
TEST_P(RequestTest, UnhandledRequestsGetANegativeReplyWithTheirText) {
  const RequestCase& c = GetParam();
  const int peer = launchPeer("request ping-42");
  ASSERT_GE(peer, 1);
  // Needed even in the case without a responder, where it receives the report.
  auto* responder = new RecordingResponder(c.responder == Responder::CLAIMS, &destroyed);
  if (c.responder != Responder::NONE) app.setQuenResponder(peer, responder);

  ASSERT_NE(quen_recv_read_and_parse_message(0), 0);  // the request
  // Registered only after the request was handled, so the request met no responder but the report
  // can still be recorded.
  if (c.responder == Responder::NONE) app.setQuenResponder(peer, responder);
  ASSERT_NE(quen_recv_read_and_parse_message(0), 0);  // the peer's report

  // Received has no equality operator; pairs can be compared and printed by the test framework.
  std::vector<std::pair<int, std::string>> seen;
  for (const auto& r : responder->received) seen.emplace_back(r.category, r.text);
  std::vector<std::pair<int, std::string>> expected;
  if (c.responder != Responder::NONE) expected.emplace_back(QUEN_CAT_REQUEST, "ping-42");
  expected.emplace_back(QUEN_CAT_REPLY, c.report);
  EXPECT_EQ(seen, expected);
}

// For "ping-42" without a taker, the application sends the same text back under category 12, and
// the peer reports "reply 12 ping-42". A claimed request is answered by the responder itself, with
// "handled" as an ordinary reply, category 8.
const RequestCase sRequestCases[] = {
    {"NoResponder", Responder::NONE, "reply 12 ping-42"},
    {"ResponderDeclines", Responder::DECLINES, "reply 12 ping-42"},
    {"ResponderClaims", Responder::CLAIMS, "reply 8 handled"},
};

INSTANTIATE_TEST_SUITE_P(App, RequestTest, ::testing::ValuesIn(sRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusTest, OtherCategoriesWithoutResponderAreDroppedSilently) {
  // The peer sends the note and the request without a pause, and then reads a single answer, which
  // it reports.
  const int peer = launchPeer("notify after-note");
  ASSERT_GE(peer, 1);
  ASSERT_NE(quen_recv_read_and_parse_message(0), 0);  // "note": no answer may go back
  ASSERT_NE(quen_recv_read_and_parse_message(0), 0);  // the request
  // Registered after both messages, so the report is the one thing it can receive.
  auto* responder = new RecordingResponder(true, &destroyed);
  app.setQuenResponder(peer, responder);
  ASSERT_NE(quen_recv_read_and_parse_message(0), 0);  // the peer's report
  ASSERT_EQ(responder->received.size(), 1u);
  // Had the note been answered, the peer's first answer would carry its text.
  EXPECT_EQ(responder->received[0].text, "reply 12 after-note");
}

// ---- a peer that goes

TEST_F(BusTest, PeerGoneIsShownToTheResponderWhichIsThenDeleted) {
  const int peer = launchPeer("exit");
  ASSERT_GE(peer, 1);
  // Once registered, the responder belongs to the application, so the test does not delete it.
  auto* responder = new RecordingResponder(true, &destroyed);
  app.setQuenResponder(peer, responder);
  ASSERT_NE(quen_recv_read_and_parse_message(0), 0);
  // The responder pointer dangles by now, which is why the counter and the registry are asked
  // instead.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(app.getQuenResponder(peer), nullptr);
}

TEST_F(BusTest, PeerGoneWithoutResponderChangesNothing) {
  const int peer = launchPeer("exit");
  ASSERT_GE(peer, 1);
  auto* other = new RecordingResponder(true, &destroyed);
  // An entry under a different connection number would reveal a departure that removes the wrong
  // responder.
  app.setQuenResponder(peer + 100, other);
  ASSERT_NE(quen_recv_read_and_parse_message(0), 0);
  EXPECT_EQ(app.getQuenResponder(peer), nullptr);
  EXPECT_EQ(app.getQuenResponder(peer + 100), other);
  EXPECT_EQ(destroyed, 0);
}

// ---- terminate

class TerminatingApp : public TestApp {
 public:
  using TestApp::TestApp;
  // Writes a marker, because the death test sees nothing of the child but its standard error and
  // exit status.
  bool deinitQuen() override {
    std::fputs("deinit\n", stderr);
    return App::deinitQuen();
  }
};

TEST(BusTerminateDeathTest, TerminateDisconnectsAndExitsWithZero) {
  // Runs in the death test's child process. The statuses 3 and 4 tell a failed connection and a
  // terminate without effect apart from the expected 0.
  auto run = [] {
    ArgvBuilder args{"prog"};
    TerminatingApp app(args.argc(), args.argv());
    app.useBus = true;
    if (!app.initQuen()) std::exit(3);
    int destroyed = 0;
    const int peer = launchPeer("terminate");
    app.setQuenResponder(peer, new RecordingResponder(true, &destroyed));
    quen_recv_read_and_parse_message(0);
    std::exit(4);  // not reached: the terminate ends the process
  };
  // The marker must be a whole line and the last one; other output may come before it.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "(^|\n)deinit\n$");
}

// ---- connecting

TEST(BusInitTest, BusArgumentsAreTakenAndTheRestKept) {
  const std::string socket = std::getenv("QUEN_SOCKET");
  // Of these five words the bus takes two, the option and its value, which leaves the three
  // checked below.
  ArgvBuilder args{"prog", "--quen-socket", socket.c_str(), "--batch", "x"};
  TestApp app(args.argc(), args.argv());
  app.useBus = true;
  ASSERT_TRUE(app.initQuen());
  std::vector<std::string> kept;
  for (int i = 0; i < app.getArgv().argc(); ++i) kept.emplace_back(app.getArgv().argv()[i]);
  EXPECT_EQ(kept, (std::vector<std::string>{"prog", "--batch", "x"}));
  // The shortened list is in an array other than the caller's.
  EXPECT_NE(app.getArgv().argv(), args.argv());
  EXPECT_NE(app.mQuenId, -1);
  EXPECT_TRUE(app.deinitQuen());
}

// Points the bus at a socket nobody serves and forbids starting a daemon, so connecting must fail.
// Both variables stay set afterwards, so a test that needs the live bus must not follow in the
// same process.
TEST(BusInitTest, FailingConnectionLeavesTheArgumentsAndSaysSo) {
  ::setenv("QUEN_NO_AUTOSTART", "1", 1);
  ::setenv("QUEN_SOCKET", (processSandbox() + "/nobody-listens.sock").c_str(), 1);
  ArgvBuilder args{"prog", "--batch"};
  TestApp app(args.argc(), args.argv());
  app.useBus = true;
  StderrCapture capture;
  EXPECT_EQ(app.main(), 1);
  const std::string said = capture.release();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check. The socket path and the hint further on are looked for separately.
  EXPECT_EQ(said.rfind("[ERROR] couldn't initialize QUEN\n[ERROR] QUEN: no daemon answers", 0), 0u)
      << said;
  EXPECT_NE(said.find("nobody-listens.sock"), std::string::npos) << said;
  EXPECT_NE(said.find("; hint: \"quend --foreground\" shows why a daemon does not start, and "
                      "QUEN_NO_AUTOSTART=1 keeps applications from starting one\n"),
            std::string::npos)
      << said;
  // The same pointer and the same count: the failed attempt did not replace the arguments.
  EXPECT_EQ(app.getArgv().argv(), args.argv());
  EXPECT_EQ(app.getArgv().argc(), 2);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"initQuen"}));
  EXPECT_EQ(app.mQuenId, -1);
}

// ---- the registry without traffic

TEST(ResponderRegistryTest, ClearDeletesOnceAndReplacingForgets) {
  ArgvBuilder args{"prog"};
  // Lives outside the inner block, so it can still count the deletion made when the application
  // ends.
  int destroyed = 0;
  auto* first = new RecordingResponder(true, &destroyed);
  auto* second = new RecordingResponder(true, &destroyed);
  {
    TestApp app(args.argc(), args.argv());
    EXPECT_EQ(app.getQuenResponder(5), nullptr);
    app.setQuenResponder(5, first);
    app.setQuenResponder(5, second);  // first is forgotten, not deleted
    EXPECT_EQ(app.getQuenResponder(5), second);
    app.clearQuenResponder(5);
    // The second call finds no entry and must not delete again, so the counter stays at 1.
    app.clearQuenResponder(5);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(app.getQuenResponder(5), nullptr);
    // Replacing it did not delete it, so it is still valid and can be registered under another
    // number.
    app.setQuenResponder(6, first);
  }
  // Still registered when the application went: deleted with it.
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace Orvane::TestSupport
