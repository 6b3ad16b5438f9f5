// Launched peers: real child processes joined by socketpairs, the daemon in the sandbox.
#include "ProcessWatch.h"
#include "QuenTestSupport.h"
#include "support/TempDir.h"

#include <quen/quen.h>

#include "Fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::TestSupport {
namespace {

// Gives each test its own run of the library: SetUp joins the bus and TearDown leaves it, then
// checks that no descriptor has leaked. Tests that share the recorded messages rely on them being
// cleared at both ends.
class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before quen_init, so that whatever the library opens for itself must be closed again
    // too.
    mFdsBefore = countOpenFds();
    char name[] = "peertest";
    char* argv[] = {name, nullptr};
    int argc = 1;
    int id = -1;
    ASSERT_EQ(quen_init(&argc, argv, &id), 1);
    recordedMessages().clear();
  }
  void TearDown() override {
    // Some tests have already ended the bus by now, so the result of this call is not checked. The
    // descriptor count has to come last, after the library and the daemon have been shut down.
    quen_deinit();
    recordedMessages().clear();
    stopSandboxDaemon();
    EXPECT_EQ(countOpenFds(), mFdsBefore) << "every descriptor is closed again";
  }

  int launch(const char* options = "") {
    int connection = -1;
    // The buffer starts with a text so that the check below proves that a successful launch writes
    // an empty string, rather than leaving the buffer alone.
    char error[QUEN_ERROR_BUFFER_SIZE] = "untouched";
    EXPECT_EQ(quen_invoke(&connection, "quen_test_peer", "", options, 0, error, ""), 1) << error;
    EXPECT_STREQ(error, "");
    return connection;
  }

  /// Sends a request and returns the reply's category and text (cut to 255 bytes).
  std::pair<int, std::string> ask(int connection, const std::string& text) {
    EXPECT_EQ(quen_send_msg(connection, QUEN_CAT_REQUEST, text.c_str(), 0), 1);
    int category = 0;
    char reply[QUEN_WAIT_BUFFER_SIZE];
    // The wait returns the next message of this connection, whatever its category, so a request
    // from the peer can come back here in place of a reply. Category 0 with an empty text stands
    // for a failed wait.
    if (quen_wait(connection, &category, reply, nullptr, 8, 0) == 0) return {0, ""};
    return {category, reply};
  }

  // atoi turns an empty or non-numeric reply into 0, so a result above 1 shows that the peer
  // really answered.
  pid_t peerPid(int connection) { return std::atoi(ask(connection, "pid").second.c_str()); }

  int mFdsBefore = 0;
};

TEST_F(PeerTest, RequestGetsReply) {
  const int peer = launch();
  EXPECT_GE(peer, 1);
  EXPECT_EQ(ask(peer, "echo hello there"),
            std::make_pair(int{QUEN_CAT_REPLY}, std::string("hello there")));
  EXPECT_EQ(ask(peer, "nonsense"),
            std::make_pair(int{QUEN_CAT_NEGATIVE_REPLY}, std::string("unknown command: nonsense")));
  EXPECT_EQ(ask(peer, "parent").second, "1") << "the peer's only connection besides its daemon";
}

// The exchange nests on one connection: our request, the peer's own request, our reply to it, and
// last the peer's reply to the first request. The category is what tells the two incoming messages
// apart.
TEST_F(PeerTest, PeerMayAskTheParentInTheMiddleOfARequest) {
  const int peer = launch();
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "ask what is six times seven", 0), 1);
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  ASSERT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 1);
  EXPECT_EQ(category, QUEN_CAT_REQUEST);
  EXPECT_STREQ(text, "what is six times seven");
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REPLY, "42", 0), 1);
  ASSERT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 1);
  EXPECT_EQ(category, QUEN_CAT_REPLY);
  EXPECT_STREQ(text, "answer:42");
}

TEST_F(PeerTest, OptionsAreSplitAtBlanks) {
  // Leading, trailing and repeated blanks, tabs included, must not produce empty arguments. The
  // peer joins what it got with '|', so an empty one would show as a doubled or outer bar.
  const int peer = launch("  -env de_sim\t -ng  ");
  EXPECT_EQ(ask(peer, "args").second, "-env|de_sim|-ng");
}

struct LengthCase {
  const char* name;
  // A std::string rather than a C string, because one case carries a NUL inside the text.
  std::string text;
  int length;
  const char* size;  ///< what the peer counts
};

// The peer counts the whole text, command word included: "size abcdef" is 11 bytes, and cut to 7
// it is "size ab". The embedded NUL sits at index 7, so 7 is counted although 10 was asked for.
// The last text is "size " plus QUEN_MAX_TEXT - 5 letters, exactly QUEN_MAX_TEXT, so its expected
// count has to change together with that constant.
const LengthCase sLengthCases[] = {
    {"ZeroMeansUpToNul", "size abcdef", 0, "11"},
    {"ExactCountCutsText", "size abcdef", 7, "7"},
    {"ExactCountStopsAtEmbeddedNul", std::string("size ab\0cd", 10), 10, "7"},
    {"LongestText", "size " + std::string(QUEN_MAX_TEXT - 5, 'y'), 0, "5803"},
};

std::ostream& operator<<(std::ostream& out, const LengthCase& c) { return out << c.name; }

// Takes the parameter through WithParamInterface, since TestWithParam would bring in a second
// ::testing::Test base next to the one of PeerTest.
class PeerLengthTest : public PeerTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(PeerLengthTest, PeerReceivesExactlyThoseBytes) {
  const int peer = launch();
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, GetParam().text.data(), GetParam().length), 1);
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  ASSERT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 1);
  EXPECT_EQ(category, QUEN_CAT_REPLY);
  EXPECT_STREQ(text, GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerLengthTest, ::testing::ValuesIn(sLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PeerTest, OversizeAndInvalidSendsAreRefusedAndNothingIsSent) {
  const int peer = launch();
  // Five bytes of "echo " and QUEN_MAX_TEXT - 4 letters make one byte more than the limit. The
  // first send below finds that length by itself, the second is told it.
  const std::string tooLong = "echo " + std::string(QUEN_MAX_TEXT - 4, 'z');
  EXPECT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, tooLong.c_str(), 0), 0);
  EXPECT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, tooLong.c_str(), QUEN_MAX_TEXT + 1), 0);
  EXPECT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "echo x", -1), 0);
  EXPECT_EQ(quen_send_msg(peer + 100, QUEN_CAT_REQUEST, "echo x", 0), 0);
  // The next reply answers this request: nothing of the refused ones reached the peer.
  EXPECT_EQ(ask(peer, "echo next").second, "next");
}

TEST_F(PeerTest, WaitBufferGetsAtMost255BytesAndRecvBufferTheWholeText) {
  const int peer = launch();
  const std::string long400(400, 'q');
  // The peer returns 400 letters, but a wait buffer takes 255 of them and the NUL; the rest of
  // that message is lost to the caller.
  EXPECT_EQ(ask(peer, "echo " + long400).second, long400.substr(0, 255));

  const std::string long5000(5000, 'r');
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, ("echo " + long5000).c_str(), 0), 1);
  quen_set_callback(recordingCallback);
  ASSERT_EQ(quen_recv_read_and_parse_message(0), 1);
  ASSERT_EQ(recordedMessages().size(), 1u);
  EXPECT_EQ(recordedMessages()[0].connection, peer);
  EXPECT_EQ(recordedMessages()[0].text, long5000);
}

// The ways a message can reach the program: returned by quen_wait, handed to the callback by one
// read-and-parse call, or handed to it by quen_dispatch_pending once quen_fd is readable.
enum class Delivery { WAIT, CALLBACK, DISPATCH_PENDING };

struct CrashCase {
  const char* name;
  Delivery delivery;
};

const CrashCase sCrashCases[] = {
    {"ThroughWait", Delivery::WAIT},
    {"ThroughCallback", Delivery::CALLBACK},
    {"ThroughDispatchPending", Delivery::DISPATCH_PENDING},
};

std::ostream& operator<<(std::ostream& out, const CrashCase& c) { return out << c.name; }

class PeerCrashTest : public PeerTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(PeerCrashTest, CrashDeliversOnePeerGoneAndLeavesNoZombie) {
  const int peer = launch();
  const pid_t pid = peerPid(peer);
  ASSERT_GT(pid, 1);
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "crash", 0), 1);
  std::vector<int> categories;
  // Collects until the wait no longer returns 1, so a second report of the same death would land
  // in the list and fail the comparison below.
  if (GetParam().delivery == Delivery::WAIT) {
    int category = 0;
    char text[QUEN_WAIT_BUFFER_SIZE];
    while (quen_wait(peer, &category, text, nullptr, 8, 0) == 1) categories.push_back(category);
  } else {
    quen_set_callback(recordingCallback);
    if (GetParam().delivery == Delivery::CALLBACK) {
      ASSERT_EQ(quen_recv_read_and_parse_message(0), 1);
    } else {
      // One dispatch may run no callback at all, so the loop polls again until a message is
      // recorded or five seconds pass without an event.
      pollfd poller{quen_fd(), POLLIN, 0};
      while (recordedMessages().empty() && ::poll(&poller, 1, 5000) == 1) quen_dispatch_pending();
      // Nothing may be left over: the end of the peer has been reported once, and the next
      // dispatch finds no message.
      EXPECT_EQ(quen_dispatch_pending(), 0);
    }
    for (const auto& message : recordedMessages()) {
      EXPECT_EQ(message.connection, peer);
      categories.push_back(message.category);
    }
  }
  EXPECT_EQ(categories, std::vector<int>{QUEN_CAT_PEER_GONE});
  EXPECT_FALSE(processExists(pid)) << "the crashed peer is reaped";
  // A send to the gone peer fails instead of raising SIGPIPE.
  EXPECT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "echo x", 0), 0);
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  EXPECT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 0);
  // The number stays known after the peer has gone, so the first kill still succeeds; it gives the
  // number up, and the second one fails.
  EXPECT_EQ(quen_kill(peer), 1);
  EXPECT_EQ(quen_kill(peer), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerCrashTest, ::testing::ValuesIn(sCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PeerTest, SendToPeerThatJustDiedFailsWithoutKillingTheProcess) {
  const int peer = launch();
  const pid_t pid = peerPid(peer);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // waitForExit counts an unreaped process as ended and reaps nothing itself. The zombie is
  // therefore still there for the library, and the last check of this test shows that the library
  // removed it.
  ASSERT_TRUE(waitForExit(pid, DEADLINE_MS));
  // The end of file is still unread: the library learns of the death from the send.
  EXPECT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "echo x", 0), 0);
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  // The failed send does not use up the report of the death: the next wait still delivers it as a
  // message.
  ASSERT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 1);
  EXPECT_EQ(category, QUEN_CAT_PEER_GONE);
  EXPECT_FALSE(processExists(pid));
}

TEST_F(PeerTest, LastReplyOfAPeerThatLeftWithARequestUnreadIsDelivered) {
  const int peer = launch();
  const pid_t pid = peerPid(peer);
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "leave last words", 0), 1);
  // The peer ends once this request is on its connection, unread: its end of the
  // connection closes with data in it, which resets ours.
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "echo never read", 0), 1);
  // Waiting for the exit first makes sure that the reply and the reset are both in place before
  // the library reads. The reply must come out ahead of the report of the end, and after that
  // report waits fail.
  ASSERT_TRUE(waitForExit(pid, DEADLINE_MS));
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  ASSERT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 1);
  EXPECT_EQ(category, QUEN_CAT_REPLY);
  EXPECT_STREQ(text, "last words");
  ASSERT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 1);
  EXPECT_EQ(category, QUEN_CAT_PEER_GONE);
  EXPECT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 0);
  EXPECT_FALSE(processExists(pid)) << "the peer that left is reaped";
}

// After quen_kill: the connection is gone for good, and nothing more of the peer is
// reported.
void expectKilled(int peer) {
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  EXPECT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 0);
  EXPECT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "echo x", 0), 0);
  EXPECT_EQ(quen_kill(peer), 0);
  quen_set_callback(recordingCallback);
  EXPECT_EQ(quen_dispatch_pending(), 0) << "a killed peer reports nothing";
}

struct KillCase {
  const char* name;
  const char* options;
};

const KillCase sKillCases[] = {
    {"EndsOnSigterm", ""},
    {"IgnoresSigterm", "--ignore-term"},
};

std::ostream& operator<<(std::ostream& out, const KillCase& c) { return out << c.name; }

class PeerKillTest : public PeerTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(PeerKillTest, KillEndsAndReapsThePeer) {
  const int peer = launch(GetParam().options);
  // Asked for before the kill, since the connection cannot answer afterwards.
  const pid_t pid = peerPid(peer);
  ASSERT_GT(pid, 1);
  EXPECT_EQ(quen_kill(peer), 1);
  EXPECT_FALSE(processExists(pid));
  expectKilled(peer);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerKillTest, ::testing::ValuesIn(sKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PeerTest, KillEndsAPeerThatOutlivesSigtermAndItsConnectionWithSigkill) {
  TellPipe tell;
  const int peer = launch(("--stubborn " + tell.option()).c_str());
  // Must follow the launch, when the peer has its own copy of the write end. While the test kept
  // one open, readToEnd could never see the end of the pipe.
  tell.handedOver();
  const pid_t pid = peerPid(peer);
  ASSERT_GT(pid, 1);
  // An ignored signal is dropped as it is sent, so this reply comes after it.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(ask(peer, "echo still here").second, "still here");

  EXPECT_EQ(quen_kill(peer), 1);
  EXPECT_FALSE(processExists(pid)) << "ended and reaped before quen_kill returns";
  std::string told;
  // The end of the pipe shows that no process holds the write end any more. A peer that ends by
  // itself writes a line first, so an empty text means that it was stopped before it could.
  EXPECT_TRUE(tell.readToEnd(told)) << "something still holds the peer's end of the pipe";
  EXPECT_EQ(told, "") << "the peer ended by itself, not by SIGKILL";
  expectKilled(peer);
}

TEST_F(PeerTest, ConnectionNumbersGrowAndAreNeverReused) {
  std::vector<int> numbers;
  for (int i = 0; i < 3; ++i) {
    numbers.push_back(launch());
    // Each peer is killed before the next launch, so its number would be free to take again; the
    // numbers must grow all the same.
    EXPECT_EQ(quen_kill(numbers.back()), 1);
  }
  EXPECT_GE(numbers[0], 1);
  EXPECT_LT(numbers[0], numbers[1]);
  EXPECT_LT(numbers[1], numbers[2]);
  EXPECT_EQ(quen_kill(0), 0) << "the daemon connection is no launched peer";
}

TEST_F(PeerTest, DeinitEndsEveryLaunchedPeer) {
  // The connection numbers are dropped at once, so quen_deinit has to find the three peers from
  // its own records. The three kinds differ in what it takes to end them.
  const pid_t first = peerPid(launch());
  const pid_t second = peerPid(launch("--ignore-term"));
  const pid_t third = peerPid(launch("--stubborn"));
  EXPECT_EQ(quen_deinit(), 1);
  EXPECT_FALSE(processExists(first));
  EXPECT_FALSE(processExists(second));
  EXPECT_FALSE(processExists(third)) << "outlived SIGTERM and its closed connection";
}

struct InvokeFailure {
  const char* name;
  const char* program;  ///< a name starting with '@' is a file made in a temporary folder
  mode_t mode;          ///< that file's mode
  const char* reason;   ///< '@' stands for the temporary folder
};

// A file without execute permission is reported like a missing one, while an executable file with
// meaningless content is found and fails only when it is executed. Control bytes in a name must
// appear as visible text: the single byte 0x1b becomes the four characters \x1b in the reason.
const InvokeFailure sInvokeFailures[] = {
    {"UnknownName", "no-such-program-here", 0, "program not found: no-such-program-here"},
    {"Empty", "", 0, "no program given"},
    {"NotExecutable", "@/plain", 0644, "program not found: @/plain"},
    {"NotAProgram", "@/garbage", 0755, "cannot execute @/garbage: Exec format error"},
    {"UnknownNameWithControls", "zz\x1b[31mred", 0, "program not found: zz\\x1b[31mred"},
    {"NotAProgramNamedWithControls", "@/gar\x1b[2Jbage", 0755,
     "cannot execute @/gar\\x1b[2Jbage: Exec format error"},
};

std::ostream& operator<<(std::ostream& out, const InvokeFailure& c) { return out << c.name; }

class PeerInvokeFailureTest : public PeerTest,
                              public ::testing::WithParamInterface<InvokeFailure> {};

TEST_P(PeerInvokeFailureTest, FailsWithOneLineReasonInsideTheBuffer) {
  TempDir dir;
  // Puts the temporary folder in place of the first '@', for the program and the expected reason
  // alike. With a folder /tmp/t, "@/plain" becomes "/tmp/t/plain"; a text without '@' stays as it
  // is.
  auto expand = [&](std::string text) {
    const std::size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, dir.path());
  };
  const std::string program = expand(GetParam().program);
  if (GetParam().program[0] == '@') {
    // Cuts the folder and its slash off again, because write takes the name within the folder:
    // "/tmp/t/plain" gives "plain".
    dir.write(program.substr(dir.path().size() + 1), "\x01\x02 not a program\n");
    ASSERT_EQ(::chmod(program.c_str(), GetParam().mode), 0);
  }
  // The 64 bytes behind the documented size are a guard zone: any '#' changed there shows that the
  // library wrote past the buffer the caller promised.
  std::vector<char> error(QUEN_ERROR_BUFFER_SIZE + 64, '#');
  int connection = -7;
  EXPECT_EQ(quen_invoke(&connection, program.c_str(), "", "", 0, error.data(), ""), 0);
  EXPECT_EQ(std::string(error.data()), expand(GetParam().reason));
  // A failed launch must leave the caller's variable alone; -7 is a value no launch would give.
  EXPECT_EQ(connection, -7);
  for (std::size_t i = QUEN_ERROR_BUFFER_SIZE; i < error.size(); ++i) ASSERT_EQ(error[i], '#');
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerInvokeFailureTest, ::testing::ValuesIn(sInvokeFailures),
                         [](const ::testing::TestParamInfo<InvokeFailure>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PeerTest, OverlongProgramNameIsCutToTheErrorBuffer) {
  const std::string name(3000, 'p');
  std::vector<char> error(QUEN_ERROR_BUFFER_SIZE + 64, '#');
  int connection = -1;
  EXPECT_EQ(quen_invoke(&connection, name.c_str(), "", "", 0, error.data(), ""), 0);
  // The reason would be longer than the buffer, so it must fill it completely:
  // QUEN_ERROR_BUFFER_SIZE - 1 characters and the closing NUL.
  EXPECT_EQ(std::strlen(error.data()), std::size_t{QUEN_ERROR_BUFFER_SIZE - 1});
  for (std::size_t i = QUEN_ERROR_BUFFER_SIZE; i < error.size(); ++i) ASSERT_EQ(error[i], '#');
}

TEST_F(PeerTest, PeerDescriptorIsHiddenFromItsEnvironmentAndChildren) {
  const int peer = launch();
  EXPECT_EQ(ask(peer, "fds").second, "env=0 cloexec=1");
}

TEST_F(PeerTest, MalformedFramesAreDroppedAndCounted) {
  const int peer = launch();
  // Only the difference is compared, so the test does not depend on what the counter held before.
  const unsigned long before = quen_dropped_frames();
  // Getting "after" as the very next message shows that the bad frames neither surfaced as
  // messages nor ended the connection.
  EXPECT_EQ(ask(peer, "garbage").second, "after");
  EXPECT_EQ(quen_dropped_frames() - before, 4u);
}

TEST_F(PeerTest, MessagesArrivingDuringWaitAreQueuedInOrder) {
  const int slow = launch();
  const pid_t slowPid = peerPid(slow);
  TellPipe tell;
  const int busy = launch(tell.option().c_str());
  tell.handedOver();
  // "burst 3" makes four messages, "seq 0" to "seq 2" and the closing "done 3". No one waits for
  // them, so they go to the queue during the wait on the other peer.
  ASSERT_EQ(quen_send_msg(busy, QUEN_CAT_REQUEST, "burst 3", 0), 1);
  // The slow peer answers only once the wait has read all of the busy peer's messages.
  Releaser releaser(slowPid, &tell);
  EXPECT_EQ(ask(slow, "hold slow answer").second, "slow answer");
  EXPECT_EQ(releaser.finish(), "");
  pollfd poller{quen_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&poller, 1, 0), 1) << "queued messages keep quen_fd readable";
  quen_set_callback(recordingCallback);
  // Counts the callbacks it ran; the number and the order below show that queueing neither lost
  // nor mixed up a message.
  EXPECT_EQ(quen_dispatch_pending(), 4);
  std::vector<std::string> texts;
  for (const auto& message : recordedMessages()) {
    EXPECT_EQ(message.connection, busy);
    texts.push_back(message.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"seq 0", "seq 1", "seq 2", "done 3"}));
}

TEST_F(PeerTest, WaitSleepsWhileOtherMessagesAreQueued) {
  const int slow = launch();
  const pid_t slowPid = peerPid(slow);
  TellPipe tell;
  const int busy = launch(tell.option().c_str());
  tell.handedOver();
  ASSERT_EQ(quen_send_msg(busy, QUEN_CAT_REQUEST, "burst 2", 0), 1);
  Releaser first(slowPid, &tell);
  // This wait also reads the busy peer's three messages, "seq 0", "seq 1" and "done 2", and puts
  // them aside for the dispatch at the end.
  EXPECT_EQ(ask(slow, "hold first").second, "first");
  EXPECT_EQ(first.finish(), "");
  // The busy peer's messages are queued now; a second wait must sleep, not spin on them:
  // the slow peer is released only once it sleeps.
  Releaser second(slowPid);
  EXPECT_EQ(ask(slow, "hold second").second, "second");
  // If the second wait had spun on the queue, the releaser would never have seen the thread
  // asleep, and its failure text would come back here.
  EXPECT_EQ(second.finish(), "");
  quen_set_callback(recordingCallback);
  EXPECT_EQ(quen_dispatch_pending(), 3);
}

TEST_F(PeerTest, ForkedChildThatExitsLeavesTheParentsPeersAlone) {
  const int peer = launch();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);  // runs the library's clean-up in the child
  int status = 0;
  // The child must have finished its clean-up before the peer is asked; otherwise the answer would
  // prove nothing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(ask(peer, "echo still here").second, "still here");
}

TEST_F(PeerTest, RecvReadAndParseTakesQueuedMessagesFirst) {
  const int slow = launch();
  const pid_t slowPid = peerPid(slow);
  TellPipe tell;
  const int busy = launch(tell.option().c_str());
  tell.handedOver();
  ASSERT_EQ(quen_send_msg(busy, QUEN_CAT_REQUEST, "burst 2", 0), 1);
  Releaser releaser(slowPid, &tell);
  EXPECT_EQ(ask(slow, "hold x").second, "x");
  ASSERT_EQ(releaser.finish(), "");
  // Sent after the queue has been filled, so this answer is still on the socket when the queued
  // messages are taken.
  ASSERT_EQ(quen_send_msg(slow, QUEN_CAT_REQUEST, "echo later", 0), 1);
  quen_set_callback(recordingCallback);
  // Each call delivers one message: the three queued ones first, then the one read from the slow
  // peer's connection.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(quen_recv_read_and_parse_message(0), 1);
  ASSERT_EQ(recordedMessages().size(), 4u);
  EXPECT_EQ(recordedMessages()[0].text, "seq 0");
  EXPECT_EQ(recordedMessages()[1].text, "seq 1");
  EXPECT_EQ(recordedMessages()[2].text, "done 2");
  EXPECT_EQ(recordedMessages()[3].connection, slow);
  EXPECT_EQ(recordedMessages()[3].text, "later");
}

int sIgnoredCalls = 0;
// Never takes the message with quen_recv_msg, which is the situation the next test is about.
void ignoringCallback(int) { ++sIgnoredCalls; }

TEST_F(PeerTest, MessageLeftByTheCallbackIsDroppedNotRepeated) {
  const int peer = launch();
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "burst 1", 0), 1);
  quen_set_callback(ignoringCallback);
  sIgnoredCalls = 0;
  // The burst brings "seq 0" and "done 1". The first is offered once and left lying, so the second
  // call must go on to "done 1" instead of offering "seq 0" again.
  ASSERT_EQ(quen_recv_read_and_parse_message(0), 1);
  EXPECT_EQ(sIgnoredCalls, 1);
  quen_set_callback(recordingCallback);
  ASSERT_EQ(quen_recv_read_and_parse_message(0), 1);
  ASSERT_EQ(recordedMessages().size(), 1u);
  EXPECT_EQ(recordedMessages()[0].text, "done 1");
}

// Globals, because the callback is a plain function that is given nothing but the connection
// number.
int sReentrantPeer = -1;
std::vector<std::string> sReentrantLog;

// Acts from within the library's own dispatch: "seq 0" triggers a new request, and the answer to
// that one kills the connection being served and launches another peer. A failed launch leaves
// sReentrantPeer at -1, which the test checks afterwards.
void reentrantCallback(int connection) {
  int category = 0;
  char text[QUEN_RECV_BUFFER_SIZE];
  if (quen_recv_msg(connection, &category, text) == 0) return;
  sReentrantLog.push_back(text);
  if (std::strcmp(text, "seq 0") == 0) {
    quen_send_msg(connection, QUEN_CAT_REQUEST, "echo inner", 0);
  } else if (std::strcmp(text, "inner") == 0) {
    quen_kill(connection);
    char error[QUEN_ERROR_BUFFER_SIZE];
    quen_invoke(&sReentrantPeer, "quen_test_peer", "", "", 0, error, "");
  }
}

TEST_F(PeerTest, CallbackMaySendKillAndInvoke) {
  const int peer = launch();
  sReentrantLog.clear();
  sReentrantPeer = -1;
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "burst 2", 0), 1);
  quen_set_callback(reentrantCallback);
  // Four messages are due: two of the burst, its "done 2", and the answer "inner".
  for (int i = 0; i < 4; ++i) ASSERT_EQ(quen_recv_read_and_parse_message(0), 1);
  // The peer answers the request sent from inside the callback after its burst.
  EXPECT_EQ(sReentrantLog, (std::vector<std::string>{"seq 0", "seq 1", "done 2", "inner"}));
  ASSERT_GT(sReentrantPeer, peer);
  EXPECT_EQ(ask(sReentrantPeer, "echo fresh").second, "fresh");
  EXPECT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "echo x", 0), 0) << "killed in the callback";
}

// Takes and records the message before ending the bus, since the connection it belongs to is gone
// after quen_deinit.
void deinitCallback(int connection) {
  int category = 0;
  char text[QUEN_RECV_BUFFER_SIZE];
  quen_recv_msg(connection, &category, text);
  recordedMessages().push_back(BusMessage{connection, category, text});
  quen_deinit();
}

TEST_F(PeerTest, CallbackMayEndTheBus) {
  const int peer = launch();
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "burst 5", 0), 1);
  // The wait takes the first message of the burst, not the answer to "echo x". That leaves "seq 1"
  // to "seq 4", "done 5" and the answer still to come.
  EXPECT_EQ(ask(peer, "echo x").first, QUEN_CAT_REQUEST) << "seq 0 comes first";
  quen_set_callback(deinitCallback);
  pollfd poller{quen_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&poller, 1, 5000), 1);
  // More messages are due on the connection, but the callback has ended the bus, so the dispatch
  // must stop after that one.
  EXPECT_EQ(quen_dispatch_pending(), 1);
  EXPECT_EQ(recordedMessages().size(), 1u);
  EXPECT_EQ(quen_fd(), -1);
}


// A peer that floods its connection while the test waits on another one: the wait reads
// it only up to the queue limit, the peer is then held back by its full socket, and once
// the test takes the messages every one arrives, in order.
TEST_F(PeerTest, FloodWhileWaitingElsewhereStaysBoundedAndLosesNothing) {
  const int slow = launch();
  const pid_t slowPid = peerPid(slow);
  TellPipe tell;
  const int flooder = launch(tell.option().c_str());
  tell.handedOver();
  // Asked before the flood starts, since the answer would otherwise come behind all of it.
  const pid_t flooderPid = peerPid(flooder);
  // Eight megabytes: far more than the limit and both socket buffers together hold.
  constexpr int COUNT = 2000;
  constexpr int SIZE = 4000;
  ASSERT_EQ(quen_send_msg(flooder, QUEN_CAT_REQUEST,
                          ("flood " + std::to_string(COUNT) + " " + std::to_string(SIZE)).c_str(),
                          0),
            1);
  // This step runs before the releaser's own check. It lets the slow peer answer only after the
  // flooder has begun and its main thread, whose id equals the process id, is blocked in poll;
  // after that the test's thread must be asleep too.
  Releaser releaser(slowPid, [&]() -> std::string {
    std::string line;
    if (!tell.readLine(line) || line != "flooding")
      return "the flooder did not start: '" + line + "'";
    if (!waitUntilAsleepIn(flooderPid, flooderPid, {SYS_poll, SYS_ppoll}, DEADLINE_MS))
      return "the flooder never had to wait for room";
    return std::string();
  });
  EXPECT_EQ(ask(slow, "hold answer").second, "answer");
  ASSERT_EQ(releaser.finish(), "");
  // The queue may pass the limit by one receive buffer and 256 bytes, and no further.
  const unsigned long bound = QUEN_QUEUE_LIMIT + QUEN_RECV_BUFFER_SIZE + 256;
  EXPECT_LE(quen_queued_bytes(flooder), bound);
  EXPECT_FALSE(tell.hasLine()) << "the flooder is held back, not done";

  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  unsigned long most = 0;
  for (int i = 0; i < COUNT; ++i) {
    ASSERT_EQ(quen_wait(flooder, &category, text, nullptr, 8, 0), 1) << "lost from " << i;
    // The dot closes the number, so that "f 1." does not match message 10. Only the head is
    // compared, because the wait buffer cuts the 4000-byte texts.
    const std::string head = "f " + std::to_string(i) + ".";
    ASSERT_EQ(std::string(text).substr(0, head.size()), head);
    // Measured after each message taken, because the library may read more from the flooder as the
    // queue empties, and that refill must keep to the bound as well.
    most = std::max(most, quen_queued_bytes(flooder));
  }
  EXPECT_LE(most, bound);
  ASSERT_EQ(quen_wait(flooder, &category, text, nullptr, 8, 0), 1);
  EXPECT_EQ(category, QUEN_CAT_REPLY);
  EXPECT_STREQ(text, ("flooded " + std::to_string(COUNT)).c_str());
  std::string line;
  EXPECT_TRUE(tell.readLine(line) && line == "flood done") << line;
}

TEST_F(PeerTest, TimedWaitRunsOutAndALaterWaitStillGetsTheMessage) {
  const int slow = launch();
  const pid_t slowPid = peerPid(slow);
  ASSERT_EQ(quen_send_msg(slow, QUEN_CAT_REQUEST, "hold late answer", 0), 1);
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  // With a time of 0 the wait looks once and returns. The peer holds its reply until it gets
  // SIGUSR1, so this wait and the next are certain to run out.
  EXPECT_EQ(quen_wait_timeout(slow, &category, text, 0), -1);
  EXPECT_EQ(quen_wait_timeout(slow, &category, text, 20), -1);
  EXPECT_STREQ(quen_last_error(), "timed out after 20 ms");
  ASSERT_EQ(::kill(slowPid, SIGUSR1), 0);
  // The waits that ran out have not consumed or cancelled anything: the reply released by the
  // signal arrives in a later one.
  ASSERT_EQ(quen_wait_timeout(slow, &category, text, DEADLINE_MS), 1);
  EXPECT_EQ(category, QUEN_CAT_REPLY);
  EXPECT_STREQ(text, "late answer");

  ASSERT_EQ(quen_send_msg(slow, QUEN_CAT_REQUEST, "crash", 0), 1);
  ASSERT_EQ(quen_wait_timeout(slow, &category, text, DEADLINE_MS), 1);
  EXPECT_EQ(category, QUEN_CAT_PEER_GONE);
  // The results are distinct: 1 is a message, -1 means the time ran out, and 0 is an error such as
  // an ended or unknown connection.
  EXPECT_EQ(quen_wait_timeout(slow, &category, text, DEADLINE_MS), 0) << "a failure, not a time-out";
  EXPECT_STREQ(quen_last_error(), ("connection " + std::to_string(slow) + " has ended").c_str());
  EXPECT_EQ(quen_wait_timeout(12345, &category, text, 0), 0);
}

TEST_F(PeerTest, ConnectionNumbersAreNotReusedAfterDeinitAndInit) {
  const int first = launch();
  // Kept to show that both ending the bus and starting it again leave a generation that differs
  // from this one, so a holder of old numbers can notice the change.
  const unsigned generation = quen_generation();
  ASSERT_EQ(quen_deinit(), 1);
  EXPECT_NE(quen_generation(), generation);
  char name[] = "peertest";
  char* argv[] = {name, nullptr};
  int argc = 1;
  int id = -1;
  ASSERT_EQ(quen_init(&argc, argv, &id), 1);
  EXPECT_NE(quen_generation(), generation);
  EXPECT_EQ(quen_send_msg(first, QUEN_CAT_REQUEST, "echo x", 0), 0)
      << "the old number names nothing on the new bus";
  const int second = launch();
  // Numbering goes on across the restart, so a number kept from the old bus cannot hit a peer of
  // the new one by accident.
  EXPECT_GT(second, first);
  EXPECT_EQ(ask(second, "echo fresh").second, "fresh");
}

}  // namespace
}  // namespace Orvane::TestSupport
