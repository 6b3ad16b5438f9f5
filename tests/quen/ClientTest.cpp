// quen_init and the daemon connection, against real daemons in the test's sandbox.
#include "QuenTestSupport.h"
#include "doubles/ArgvBuilder.h"
#include "support/TempDir.h"

#include <quen/quen.h>

#include "Channel.h"
#include "Fd.h"
#include "Frame.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::TestSupport {
namespace {

/// An argument vector for quen_init, with the count that quen_init may lower.
class Args {
 public:
  explicit Args(std::vector<std::string> words)
      : mBuilder(std::move(words)), mCount(mBuilder.argc()) {}
  // quen_init lowers the count through this pointer when it takes out its own options, so words()
  // afterwards shows just what it left.
  int* argc() { return &mCount; }
  char** argv() { return mBuilder.argv(); }
  std::vector<std::string> words() { return {argv(), argv() + mCount}; }

 private:
  // Declared before mCount, whose initializer asks it for the count.
  ArgvBuilder mBuilder;
  int mCount;
};

/// A listening socket of the daemon's kind at `path`, for a stand-in daemon that the
/// test plays itself; closed on failure, with errno set.
Quen::Fd listenOn(const std::string& path) {
  // A connect to this socket succeeds while the connection still waits in the backlog, so a test
  // can leave a client connected but unanswered by not calling accept.
  Quen::Fd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and the copy stops one byte short of the field, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (listener &&
      (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
       ::listen(listener.get(), 1) != 0))
    listener.reset();
  return listener;
}

class ClientTest : public ::testing::Test {
 protected:
  // Each test starts with no daemon running, so one that answers later was started by the test
  // itself.
  void SetUp() override { stopSandboxDaemon(); }
  void TearDown() override {
    // The client leaves before the daemon is stopped and before the recorded messages are cleared,
    // so nothing of this test's connection reaches the next one.
    quen_deinit();
    recordedMessages().clear();
    stopSandboxDaemon();
  }
  // QUEN_SOCKET must be set in the test process, as a std::string cannot be made from a null
  // pointer.
  std::string socketPath() const { return std::getenv("QUEN_SOCKET"); }
  ProgramRun quenctl(const std::vector<std::string>& words) {
    std::vector<std::string> args = {busProgram("quenctl")};
    args.insert(args.end(), words.begin(), words.end());
    return runProgram(args);
  }
};

TEST_F(ClientTest, StartsTheDaemonWhenNoneAnswers) {
  ASSERT_FALSE(pathExists(socketPath()));
  Args args({"myapp"});
  int id = -1;
  ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1);
  // The id that a client gets is its own process id, which is also how quenctl addresses it in the
  // tests below.
  EXPECT_EQ(id, ::getpid());
  EXPECT_TRUE(pathExists(socketPath()));
  EXPECT_TRUE(pathExists(socketPath() + ".pid"));
  EXPECT_EQ(quenctl({"ping"}).status, 0);
}

TEST_F(ClientTest, RefusesToStartDaemonWithAutostartDisabled) {
  ScopedEnv noAutostart("QUEN_NO_AUTOSTART", "1");
  // Carries an option that a successful init would take out, which is what makes the unchanged
  // list below meaningful.
  Args args({"myapp", "--quen-socket", "elsewhere", "x"});
  int id = -1;
  EXPECT_EQ(quen_init(args.argc(), args.argv(), &id), 0);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(args.words(), (std::vector<std::string>{"myapp", "--quen-socket", "elsewhere", "x"}))
      << "a failed init leaves the arguments alone";
  EXPECT_FALSE(pathExists(socketPath()));
  EXPECT_FALSE(pathExists("elsewhere"));
  EXPECT_EQ(quen_fd(), -1);
}

TEST_F(ClientTest, DaemonNamedInSettingIsTheOneStarted) {
  // With a program that cannot run, a fallback to some other daemon would show as a successful
  // init and a socket file.
  ScopedEnv daemon("QUEN_DAEMON", "/nonexistent/quend");
  Args args({"myapp"});
  int id = -1;
  EXPECT_EQ(quen_init(args.argc(), args.argv(), &id), 0);
  EXPECT_FALSE(pathExists(socketPath()));
}

struct ArgsCase {
  const char* name;
  std::vector<std::string> given;  ///< "@" stands for the socket path
  std::vector<std::string> left;
};

// The unreachable path /nowhere/s stands where its value must not count: before a later option,
// which overrides it, and after "--", where words are no longer options.
const ArgsCase sArgsCases[] = {
    {"SeparateValue", {"app", "--quen-socket", "@", "-t", "x"}, {"app", "-t", "x"}},
    {"JoinedValue", {"app", "-t", "--quen-socket=@", "x"}, {"app", "-t", "x"}},
    {"OnlyOption", {"app", "--quen-socket=@"}, {"app"}},
    {"LastOneWins", {"app", "--quen-socket=/nowhere/s", "--quen-socket", "@"}, {"app"}},
    {"NoneAfterTheEndOfOptions",
     {"app", "--quen-socket=@", "--", "--quen-socket=/nowhere/s"},
     {"app", "--", "--quen-socket=/nowhere/s"}},
};

// Lets gtest print the name of a case where it would otherwise dump the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ArgsCase& c) { return out << c.name; }

class ClientArgsTest : public ClientTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(ClientArgsTest, ConsumesItsOwnArgumentsAndUsesThatSocket) {
  TempDir dir;
  const std::string path = dir.path() + "/bus.sock";
  std::vector<std::string> given = GetParam().given;
  // Each search starts again at the front of the word, so the loop ends only because the temporary
  // path holds no '@' of its own.
  for (auto& word : given)
    for (std::size_t at; (at = word.find('@')) != std::string::npos;) word.replace(at, 1, path);
  Args args(given);
  int id = -1;
  ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1);
  EXPECT_EQ(args.words(), GetParam().left);
  // An argument vector ends with a null pointer, and that end has to move up with the words when
  // options are taken out.
  EXPECT_EQ(args.argv()[GetParam().left.size()], nullptr);
  EXPECT_TRUE(pathExists(path)) << "the daemon serves the given path";
  EXPECT_FALSE(pathExists(socketPath()));
  const ProgramRun list = runProgram({busProgram("quenctl"), "--socket", path, "list"});
  EXPECT_NE(list.out.find(std::to_string(::getpid())), std::string::npos) << list.out;
  // This daemon listens in the temporary directory and not on the sandbox's socket, so the test
  // stops it here, before the directory goes.
  EXPECT_EQ(runProgram({busProgram("quenctl"), "--socket", path, "stop"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientArgsTest, ::testing::ValuesIn(sArgsCases),
                         [](const ::testing::TestParamInfo<ArgsCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ClientTest, MissingSocketValueFails) {
  // The value can be missing in three ways: no word follows, nothing follows the equals sign, or
  // the next word is empty.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"app", "--quen-socket"},
                                                {"app", "--quen-socket="},
                                                {"app", "--quen-socket", ""}}) {
    Args args(words);
    int id = -1;
    EXPECT_EQ(quen_init(args.argc(), args.argv(), &id), 0) << words.back();
    EXPECT_STREQ(quen_last_error(), "--quen-socket needs a path");
    EXPECT_EQ(args.words(), words);
  }
}

// Started with its standard error closed, a program would get a bus descriptor in its
// place, and its error messages would go to the daemon.
TEST_F(ClientTest, AClosedStandardDescriptorGetsNoneOfTheBus) {
  // Asks for a copy numbered 3 or higher. Once 2 is closed it is the lowest free number, the one
  // the next opened descriptor would receive.
  const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 0);
  ::close(2);
  Args args({"myapp"});
  int id = -1;
  // Only results are gathered while descriptor 2 is altered. The checks wait until dup2 has put
  // the real standard error back, so that a failure can still be reported and the later tests keep
  // their output.
  const int initialized = quen_init(args.argc(), args.argv(), &id);
  char target[64] = "";
  const ssize_t length = ::readlink("/proc/self/fd/2", target, sizeof target - 1);
  const int wake = quen_fd();
  quen_deinit();
  ::dup2(saved, 2);
  ::close(saved);
  ASSERT_EQ(initialized, 1) << quen_last_error();
  // readlink adds no terminator and returns -1 on failure, so the string is built from the length,
  // and a failure compares as an empty string. /dev/null means that quen_init itself filled the
  // gap before opening anything for the bus.
  EXPECT_EQ(std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0), "/dev/null");
  EXPECT_GT(wake, 2);
}

TEST_F(ClientTest, TwoClientsAreListedWithProgramAndStatus) {
  Args args({"/some/dir/firstapp"});
  int id = -1;
  ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1);
  ASSERT_EQ(quen_set_status(0, "Idle"), 1);
  ASSERT_EQ(quen_send_status_to_daemon(0), 1);
  int peer = -1;
  char error[QUEN_ERROR_BUFFER_SIZE];
  ASSERT_EQ(quen_invoke(&peer, "quen_test_peer", "", "", 0, error, ""), 1) << error;
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "status Busy with 3", 0), 1);
  int category = 0;
  char text[QUEN_WAIT_BUFFER_SIZE];
  // The reply shows that the peer has worked through the status request before the daemon is asked
  // for its list.
  ASSERT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 1);
  ASSERT_EQ(category, QUEN_CAT_REPLY) << text;
  ASSERT_EQ(quen_send_msg(peer, QUEN_CAT_REQUEST, "pid", 0), 1);
  ASSERT_EQ(quen_wait(peer, &category, text, nullptr, 8, 0), 1);
  const std::string peerPid = text;

  const ProgramRun list = quenctl({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = list.out.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(list.out.substr(start, end - start));
  // The heading, this process and the peer.
  ASSERT_EQ(lines.size(), 3u) << list.out;
  EXPECT_EQ(lines[0].rfind("PID", 0), 0u);
  // Matches the pid at the start of a line together with the blank after it, so that 123 does not
  // find the line of 1234. No match gives an empty string, in which the searches below fail.
  auto lineOf = [&](const std::string& pid) {
    for (const auto& line : lines)
      if (line.rfind(pid + " ", 0) == 0) return line;
    return std::string();
  };
  const std::string mine = lineOf(std::to_string(::getpid()));
  const std::string theirs = lineOf(peerPid);
  EXPECT_NE(mine.find("firstapp"), std::string::npos) << list.out;
  EXPECT_NE(mine.find("Idle"), std::string::npos) << list.out;
  EXPECT_NE(theirs.find("quen_test_peer"), std::string::npos) << list.out;
  EXPECT_NE(theirs.find("Busy with 3"), std::string::npos) << list.out;
  EXPECT_EQ(quen_kill(peer), 1);
}

TEST_F(ClientTest, QuenctlTerminateDeliversCategory3OnConnectionZero) {
  Args args({"app"});
  int id = -1;
  ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1);
  quen_set_callback(recordingCallback);
  const ProgramRun terminate = quenctl({"terminate", std::to_string(::getpid())});
  ASSERT_EQ(terminate.status, 0) << terminate.err;
  ASSERT_EQ(quen_recv_read_and_parse_message(0), 1);
  ASSERT_EQ(recordedMessages().size(), 1u);
  // Connection 0 is the daemon's; connections to other programs have numbers from 1 up.
  EXPECT_EQ(recordedMessages()[0].connection, 0);
  EXPECT_EQ(recordedMessages()[0].category, QUEN_CAT_TERMINATE);
}

TEST_F(ClientTest, TerminateArrivingDuringStatusExchangeIsKeptForDispatch) {
  Args args({"app"});
  int id = -1;
  ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1);
  // quenctl has finished before anything is read here, which puts the terminate ahead of the
  // answer to the status sent next.
  ASSERT_EQ(quenctl({"terminate", std::to_string(::getpid())}).status, 0);
  // The terminate is already on the connection when the status exchange reads it.
  ASSERT_EQ(quen_set_status(0, "Idle"), 1);
  // The exchange has to read past the terminate to reach its own answer. It must neither take that
  // message for the answer nor drop it.
  ASSERT_EQ(quen_send_status_to_daemon(0), 1);
  pollfd poller{quen_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&poller, 1, 0), 1) << "the queued message keeps quen_fd readable";
  quen_set_callback(recordingCallback);
  EXPECT_EQ(quen_dispatch_pending(), 1);
  ASSERT_EQ(recordedMessages().size(), 1u);
  EXPECT_EQ(recordedMessages()[0].category, QUEN_CAT_TERMINATE);
  // A descriptor that stayed readable with an empty queue would keep an event loop spinning.
  EXPECT_EQ(::poll(&poller, 1, 0), 0);
}

TEST_F(ClientTest, DaemonStoppingDeliversOnePeerGoneOnConnectionZero) {
  Args args({"app"});
  int id = -1;
  ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1);
  quen_set_callback(recordingCallback);
  ASSERT_EQ(quenctl({"stop"}).status, 0);
  ASSERT_EQ(quen_recv_read_and_parse_message(0), 1);
  ASSERT_EQ(recordedMessages().size(), 1u);
  EXPECT_EQ(recordedMessages()[0].connection, 0);
  EXPECT_EQ(recordedMessages()[0].category, QUEN_CAT_PEER_GONE);
  EXPECT_EQ(quen_recv_read_and_parse_message(0), 0) << "nothing is left to wait on";
  EXPECT_EQ(quen_send_status_to_daemon(0), 0);
  // The calls that failed after the loss must not report the same loss a second time.
  EXPECT_EQ(recordedMessages().size(), 1u);
}

// A status posted without waiting leaves its answer owed, to be read and dropped later
// in order: a later exchange still gets its own answer. A stand-in daemon refuses only
// the one status that is sent and waited for, so a stale answer taken for it shows.
TEST_F(ClientTest, PostedStatusesLeaveTheNextExchangeItsOwnAnswer) {
  TempDir dir;
  const std::string path = dir.path() + "/stand-in.sock";
  const Quen::Fd listener = listenOn(path);
  ASSERT_TRUE(listener) << std::strerror(errno);

  // Written by the daemon thread alone and read here only after the join, so it needs no lock.
  std::vector<std::string> statuses;
  std::thread daemon([&] {
    const Quen::Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    Quen::FrameBuffer buffer;
    Quen::DecodedFrame frame;
    // Serves one client, frame by frame, until that client closes its end or a receive fails.
    while (client && Quen::receiveFrame(client.get(), true, buffer, frame) == Quen::Received::FRAME) {
      const std::string text(frame.text, frame.length);
      if (frame.category == Quen::CTL_STATUS) statuses.push_back(text);
      const bool refused = frame.category == Quen::CTL_STATUS && text == "refuse me";
      // The hello is answered with a process id in decimal; every other answer is empty.
      const std::string answer = frame.category == Quen::CTL_HELLO ? std::to_string(::getpid()) : "";
      Quen::sendFrame(client.get(), refused ? Quen::CTL_NAK : Quen::CTL_ACK, answer.data(), answer.size());
    }
  });

  Args args({"app", "--quen-socket", path});
  int id = -1;
  constexpr int POSTED = 100;
  const bool connected = quen_init(args.argc(), args.argv(), &id) == 1;
  EXPECT_TRUE(connected) << quen_last_error();
  if (connected) {
    for (int i = 0; i < POSTED; ++i) {
      // Setting a status only stores the text. It reaches the daemon with the post or send that
      // follows, which is why the total below has one entry for each of those calls.
      quen_set_status(0, ("step " + std::to_string(i)).c_str());
      if (quen_post_status_to_daemon(0) != 1) {
        // Records the failure and goes on to the join. A fatal assertion would return from here
        // and destroy a thread that is still joinable, which ends the whole process.
        ADD_FAILURE() << "post " << i << ": " << quen_last_error();
        break;
      }
    }
    quen_set_status(0, "refuse me");
    // A hundred acknowledgements are still owed at this point. Taking the first of them would
    // return 1, while the refusal meant for this status gives 0.
    EXPECT_EQ(quen_send_status_to_daemon(0), 0) << "an owed answer was taken for this exchange's";
    quen_set_status(0, "Idle");
    EXPECT_EQ(quen_send_status_to_daemon(0), 1);
    quen_deinit();
  } else {
    ::shutdown(listener.get(), SHUT_RDWR);
  }
  // Cannot hang, as both branches end the thread's wait: quen_deinit closes the client's end, so
  // the receive loop stops, and the shutdown wakes an accept that no client has reached.
  daemon.join();

  // The 100 posted ones, then "refuse me" and "Idle", so 102. Checked before the loop below uses
  // the positions.
  ASSERT_EQ(statuses.size(), static_cast<std::size_t>(POSTED) + 2);
  for (int i = 0; i < POSTED; ++i) EXPECT_EQ(statuses[i], "step " + std::to_string(i));
  EXPECT_EQ(statuses.back(), "Idle");
}

TEST_F(ClientTest, InitAgainAfterDeinitWorksAndLeaksNoDescriptor) {
  const int before = countOpenFds();
  // With several rounds, a descriptor lost in each start or stop adds up in the count compared at
  // the end.
  for (int round = 0; round < 3; ++round) {
    Args args({"app"});
    int id = -1;
    ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1) << round;
    EXPECT_GE(quen_fd(), 0);
    // This process was not handed a connection by a launching program, so there is no parent.
    EXPECT_EQ(quen_parent(), -1);
    Args again({"app"});
    EXPECT_EQ(quen_init(again.argc(), again.argv(), &id), 0) << "already initialized";
    EXPECT_EQ(quen_deinit(), 1);
    EXPECT_EQ(quen_deinit(), 0);
    EXPECT_EQ(quen_fd(), -1);
  }
  EXPECT_EQ(countOpenFds(), before);
}

TEST_F(ClientTest, CallsBeforeInitFail) {
  int category = 0;
  char text[QUEN_RECV_BUFFER_SIZE];
  char error[QUEN_ERROR_BUFFER_SIZE];
  int connection = -1;
  EXPECT_EQ(quen_send_msg(0, QUEN_CAT_REQUEST, "x", 0), 0);
  EXPECT_EQ(quen_recv_msg(0, &category, text), 0);
  EXPECT_EQ(quen_wait(0, &category, text, nullptr, 8, 0), 0);
  EXPECT_EQ(quen_recv_read_and_parse_message(0), 0);
  EXPECT_EQ(quen_dispatch_pending(), 0);
  EXPECT_EQ(quen_set_status(0, "Idle"), 0);
  EXPECT_EQ(quen_invoke(&connection, "quen_test_peer", "", "", 0, error, ""), 0);
  // The caller's buffer gets a reason even before the library is set up, and the connection
  // variable keeps the value it had.
  EXPECT_STRNE(error, "");
  EXPECT_EQ(connection, -1);
}

/// The test process as a launched peer that holds its parent's end of the connection
/// itself, so that it can fill, drain and close that connection at will.
class ParentConnectionTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Quen::Fd mine;
    ASSERT_TRUE(Quen::makeSocketPair(SOCK_SEQPACKET | SOCK_CLOEXEC, mine, mParentEnd));
    mMine = mine.release();  // quen_init takes it over
    // Names the inherited descriptor the way a launching program would. The setting lasts only
    // until SetUp returns, after quen_init has read it.
    const ScopedEnv handed("QUEN_PARENT_FD", std::to_string(mMine).c_str());
    Args args({"child"});
    int id = -1;
    ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1);
    mParent = quen_parent();
    // A usable parent connection is at least 1, since 0 is the daemon's and -1 means none.
    ASSERT_GE(mParent, 1);
  }

  /// One frame on `fd` without blocking; false with errno set when it did not go.
  static bool sendNow(int fd, int category, const std::string& text) {
    char frame[Quen::FRAME_MAX_SIZE];
    const std::size_t size =
        Quen::encodeFrame(category, text.data(), text.size(), frame, sizeof frame);
    // MSG_NOSIGNAL turns a send to a closed peer into an error, where a SIGPIPE would end the test
    // process. MSG_DONTWAIT makes this one call non-blocking and leaves the mode of the descriptor
    // as it is, which matters because the library uses the same one.
    return Quen::retryOnEintr([&] {
             return ::send(fd, frame, size, MSG_NOSIGNAL | MSG_DONTWAIT);
           }) == static_cast<ssize_t>(size);
  }

  /// One frame on `fd`, waiting at most the deadline for room.
  static bool sendWithin(int fd, int category, const std::string& text) {
    // Tries first and waits only when the socket is full; another error ends the attempt at once.
    // The deadline holds for each wait for room and starts afresh every round.
    for (;;) {
      if (sendNow(fd, category, text)) return true;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd poller{fd, POLLOUT, 0};
      if (Quen::retryOnEintr([&] { return ::poll(&poller, 1, DEADLINE_MS); }) != 1) return false;
    }
  }

  /// One frame from `fd`, waiting at most the deadline for it.
  static bool receiveWithin(int fd, std::string& text) {
    pollfd poller{fd, POLLIN, 0};
    if (Quen::retryOnEintr([&] { return ::poll(&poller, 1, DEADLINE_MS); }) != 1) return false;
    // Shared by all calls, so only one thread at a time may receive through this helper: in each
    // test that is either the parent thread or the test itself. The text is copied out because the
    // next call uses the buffer again.
    static Quen::FrameBuffer buffer;
    Quen::DecodedFrame frame;
    if (Quen::receiveFrame(fd, false, buffer, frame) != Quen::Received::FRAME) return false;
    text.assign(frame.text, frame.length);
    return true;
  }

  static constexpr int DEADLINE_MS = 10000;
  int mMine = -1;  ///< the library's end, whose number the test knows
  Quen::Fd mParentEnd;
  int mParent = -1;
};

struct BlockedSendCase {
  const char* name;
  bool parentLeaves;  ///< the parent closes its end instead of draining it
};

const BlockedSendCase sBlockedSendCases[] = {
    {"ParentDrainsAndTheSendCompletes", false},
    {"ParentLeavesAndTheSendFails", true},
};

std::ostream& operator<<(std::ostream& out, const BlockedSendCase& c) { return out << c.name; }

class BlockedSendTest : public ParentConnectionTest,
                        public ::testing::WithParamInterface<BlockedSendCase> {};

// A send that meets a full socket waits for room, and meanwhile reads what the other
// side sends on that connection: two sides blocked sending to each other get through,
// and every frame that arrives meanwhile is queued, none lost, in order.
TEST_P(BlockedSendTest, FramesArrivingMeanwhileAreQueuedInOrder) {
  // Fill the library's end until its socket takes no more, so that the library's next
  // send meets a full buffer.
  const std::string filler(QUEN_MAX_TEXT, 'f');
  // Counts the frames that lie ahead of the library's own message; the parent has to read this
  // many before "last word" can reach it.
  int filled = 0;
  while (sendNow(mMine, QUEN_CAT_REPLY, filler)) ++filled;
  // errno still belongs to the last sendNow. The loop must have ended for lack of room, as another
  // error would mean that the buffer is not full and the send below might not block.
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
  ASSERT_GT(filled, 0);

  // The parent sends more than its own socket holds: it gets through only if the blocked
  // send reads meanwhile. Then it drains its end, or leaves.
  int sendBuffer = 0;
  socklen_t length = sizeof sendBuffer;
  ASSERT_EQ(::getsockopt(mParentEnd.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length), 0);
  // Twice the send buffer in text alone, and eight more. With a buffer of 200000 bytes and a limit
  // of 8000 per text, for example, that is 50 + 8 = 58 messages, of which about half could wait
  // unread.
  const int count = 2 * sendBuffer / static_cast<int>(QUEN_MAX_TEXT) + 8;
  // Each text has the largest allowed size and its number in front, so a lost, swapped or
  // shortened message shows in the comparison.
  auto numbered = [](int i) {
    const std::string head = "seq " + std::to_string(i) + " ";
    return head + std::string(QUEN_MAX_TEXT - head.size(), 'p');
  };
  // The thread writes these two and the test reads them only after the join.
  std::string failure;
  std::vector<std::string> drained;
  std::thread parent([&] {
    for (int i = 0; i < count; ++i) {
      if (!sendWithin(mParentEnd.get(), QUEN_CAT_REQUEST, numbered(i))) {
        failure = "the parent's send " + std::to_string(i) + " never got through";
        break;
      }
    }
    // Decides how the blocked send ends, and only after all the numbered frames are on their way:
    // closing makes it fail, draining makes room for it.
    if (GetParam().parentLeaves) {
      mParentEnd.reset();
      return;
    }
    std::string text;
    // Runs filled + 1 times, for the filler frames and the one message that was blocked behind
    // them.
    for (int i = 0; i <= filled && receiveWithin(mParentEnd.get(), text); ++i)
      drained.push_back(text);
  });
  // Blocks on the full socket while the thread sends. It returns only once the thread drains or
  // closes the other end, so it has to run after the thread has been started.
  const int sent = quen_send_msg(mParent, QUEN_CAT_REQUEST, "last word", 0);
  parent.join();
  ASSERT_EQ(failure, "");
  EXPECT_EQ(sent, GetParam().parentLeaves ? 0 : 1);
  if (!GetParam().parentLeaves) {
    ASSERT_EQ(drained.size(), static_cast<std::size_t>(filled) + 1);
    EXPECT_EQ(drained.back(), "last word") << "the blocked frame goes out whole, after the rest";
  }

  int category = 0;
  // On the heap, as the buffer has to hold a message of the largest size.
  std::vector<char> text(QUEN_RECV_BUFFER_SIZE);
  // Reads back what the blocked send put aside, and it must come out in the order in which the
  // parent sent it.
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(quen_recv_msg(mParent, &category, text.data()), 1) << "lost from " << i;
    EXPECT_EQ(category, QUEN_CAT_REQUEST);
    ASSERT_EQ(std::string(text.data()), numbered(i));
  }
  if (GetParam().parentLeaves) {
    // The loss comes after the messages that arrived before it; reported any earlier, it would
    // have shown up in the loop above.
    ASSERT_EQ(quen_recv_msg(mParent, &category, text.data()), 1);
    EXPECT_EQ(category, QUEN_CAT_PEER_GONE);
  }
  EXPECT_EQ(quen_recv_msg(mParent, &category, text.data()), 0) << "nothing more";
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedSendTest, ::testing::ValuesIn(sBlockedSendCases),
                         [](const ::testing::TestParamInfo<BlockedSendCase>& info) {
                           return std::string(info.param.name);
                         });


// A send that times out on a full socket sends nothing at all, and the connection stays
// usable: once there is room, the next send goes.
TEST_F(ParentConnectionTest, TimedSendRunsOutWithNothingSent) {
  const std::string filler(QUEN_MAX_TEXT, 'f');
  int filled = 0;
  while (sendNow(mMine, QUEN_CAT_REPLY, filler)) ++filled;
  ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
  // With a limit of 0 the send is tried without waiting. -1 means that the time ran out, which a
  // caller can tell from 0, the result of a failed send.
  EXPECT_EQ(quen_send_msg_timeout(mParent, QUEN_CAT_REQUEST, "too late", 0, 0), -1);
  EXPECT_EQ(quen_send_msg_timeout(mParent, QUEN_CAT_REQUEST, "too late", 0, 20), -1);
  // The text comes from the second attempt, the one with the limit of 20 ms.
  EXPECT_STREQ(quen_last_error(), "timed out after 20 ms");
  std::string text;
  // Takes out exactly the filler frames. If a part of the late messages had gone out, it would be
  // read next, in place of "in time".
  for (int i = 0; i < filled; ++i) {
    ASSERT_TRUE(receiveWithin(mParentEnd.get(), text)) << i;
    ASSERT_EQ(text, filler);
  }
  EXPECT_EQ(quen_send_msg_timeout(mParent, QUEN_CAT_REQUEST, "in time", 0, DEADLINE_MS), 1);
  ASSERT_TRUE(receiveWithin(mParentEnd.get(), text));
  EXPECT_EQ(text, "in time") << "nothing of the timed-out sends went out";
}

// Two hundred thousand messages that arrive during a blocked send (as when a design
// script sends that many while its peer answers each) are all dispatched, in order, and
// the queue is empty after. (What each dispatch costs is bench/quen's burst figure.)
TEST_F(ParentConnectionTest, DeepQueueIsDispatchedInOrderAndWhole) {
  const std::string filler(QUEN_MAX_TEXT, 'f');
  int filled = 0;
  while (sendNow(mMine, QUEN_CAT_REPLY, filler)) ++filled;
  constexpr int COUNT = 200000;
  std::string failure;
  std::thread parent([&] {
    for (int i = 0; i < COUNT; ++i) {
      if (!sendWithin(mParentEnd.get(), QUEN_CAT_REQUEST, "seq " + std::to_string(i))) {
        failure = "the parent's send " + std::to_string(i) + " never got through";
        return;
      }
    }
    std::string text;
    // Begins only after all the numbered messages have been sent, so the library's send stays
    // blocked for that long and has to queue them as they come.
    for (int i = 0; i <= filled && receiveWithin(mParentEnd.get(), text); ++i) {
    }
  });
  const int sent = quen_send_msg(mParent, QUEN_CAT_REQUEST, "last word", 0);
  parent.join();
  ASSERT_EQ(failure, "");
  ASSERT_EQ(sent, 1);

  quen_set_callback(recordingCallback);
  recordedMessages().reserve(COUNT);
  // Counts the recorded messages and not the calls, so it holds however many messages one call
  // dispatches. A call that delivers nothing fails the test and does not loop on.
  while (recordedMessages().size() < static_cast<std::size_t>(COUNT))
    ASSERT_EQ(quen_recv_read_and_parse_message(0), 1) << recordedMessages().size();
  for (int i = 0; i < COUNT; ++i)
    ASSERT_EQ(recordedMessages()[static_cast<std::size_t>(i)].text, "seq " + std::to_string(i));
  // The count of queued bytes has to fall with each message taken out; a remainder would mean that
  // the accounting drifts from the queue.
  EXPECT_EQ(quen_queued_bytes(mParent), 0u);
}

struct InitFailureCase {
  const char* name;
  /// Makes the folder or setting of the case; returns the socket path to use.
  std::string (*prepare)(const std::string& dir);
  const char* variable;  ///< set for the case (with `value`), or null
  const char* value;
  const char* reason;  ///< what quen_last_error() says, before the socket
};

// Makes the folder of the socket with the given mode and owner and returns the path in it, or an
// empty string when a step fails. The mode is set again by chmod because the umask cuts the one
// given to mkdir: 0770 under a umask of 022 would become 0750, and the folder would not be
// writable by its group. The group id of -1 leaves the group as it is.
std::string inFolder(const std::string& dir, mode_t mode, uid_t owner) {
  const std::string folder = dir + "/bus";
  if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), mode) != 0) return "";
  if (owner != ::geteuid() && ::chown(folder.c_str(), owner, static_cast<gid_t>(-1)) != 0)
    return "";
  return folder + "/daemon.sock";
}

// In the reasons, "@" stands for the temporary directory and "#" for the length of the socket
// path. The limit of 107 is the 108 bytes that Linux gives a socket address path, less the
// terminator.
const InitFailureCase sInitFailures[] = {
    {"GroupWritableFolder", [](const std::string& dir) { return inFolder(dir, 0770, ::geteuid()); },
     nullptr, nullptr, "quend: refusing @/bus: writable by others"},
    {"ForeignFolder", [](const std::string& dir) { return inFolder(dir, 0700, 65534); }, nullptr,
     nullptr, "quend: refusing @/bus: owned by another user"},
    {"OverlongPath",
     [](const std::string& dir) { return dir + "/" + std::string(200, 's') + ".sock"; }, nullptr,
     nullptr, "the socket path is too long (#, at most 107)"},
    {"MissingDaemonProgram", [](const std::string& dir) { return dir + "/daemon.sock"; },
     "QUEN_DAEMON", "/nonexistent",
     "cannot execute the daemon /nonexistent: No such file or directory"},
    {"NoAutostartAndNoDaemon", [](const std::string& dir) { return dir + "/daemon.sock"; },
     "QUEN_NO_AUTOSTART", "1", "no daemon answers and QUEN_NO_AUTOSTART=1 forbids starting one"},
};

std::ostream& operator<<(std::ostream& out, const InitFailureCase& c) { return out << c.name; }

class InitFailureTest : public ClientTest, public ::testing::WithParamInterface<InitFailureCase> {};

TEST_P(InitFailureTest, SaysWhyAndNamesTheSocket) {
  // Without root the chown in inFolder fails and returns an empty path, which the assertion below
  // would report as an error of the test.
  if (std::string(GetParam().name) == "ForeignFolder" && ::geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  TempDir dir;
  const std::string socket = GetParam().prepare(dir.path());
  ASSERT_FALSE(socket.empty()) << std::strerror(errno);
  // A ScopedEnv needs a name, so a case without a variable of its own uses one that has no meaning
  // for the bus.
  const ScopedEnv setting(GetParam().variable != nullptr ? GetParam().variable : "QUEN_UNUSED",
                          GetParam().value);
  const ScopedEnv path("QUEN_SOCKET", socket.c_str());
  Args args({"app"});
  int id = -1;
  EXPECT_EQ(quen_init(args.argc(), args.argv(), &id), 0);
  // Fills in what is known only at run time. With a directory /tmp/x, the overlong path has 6 + 1
  // + 200 + 5 characters, so "#" becomes "212 bytes".
  std::string reason = GetParam().reason;
  if (const std::size_t at = reason.find('@'); at != std::string::npos)
    reason.replace(at, 1, dir.path());
  if (const std::size_t at = reason.find('#'); at != std::string::npos)
    reason.replace(at, 1, std::to_string(socket.size()) + " bytes");
  EXPECT_EQ(std::string(quen_last_error()), reason + " (socket " + socket + ")");
  // A refused start must not leave a socket file behind, as a later client would try to connect to
  // it.
  EXPECT_FALSE(pathExists(socket));
}

// A daemon that takes the connection but never answers the hello: the start fails after
// the exchange's limit and says so, instead of hanging.
TEST_F(ClientTest, DaemonThatNeverAnswersIsSaidSo) {
  TempDir dir;
  const std::string path = dir.path() + "/mute.sock";
  // Nothing accepts on this listener, yet the client connects through the backlog and sends its
  // hello, so the failure comes from the missing answer and not from the connect.
  const Quen::Fd listener = listenOn(path);
  ASSERT_TRUE(listener) << std::strerror(errno);
  Args args({"app", "--quen-socket", path});
  int id = -1;
  EXPECT_EQ(quen_init(args.argc(), args.argv(), &id), 0);
  // The listener belongs to the test process, so the pid named as the daemon's is the test's own.
  EXPECT_EQ(std::string(quen_last_error()),
            "the daemon (pid " + std::to_string(::getpid()) +
                ") did not take the connection: the daemon did not answer within 5 s (socket " +
                path + ")");
}

INSTANTIATE_TEST_SUITE_P(Cases, InitFailureTest, ::testing::ValuesIn(sInitFailures),
                         [](const ::testing::TestParamInfo<InitFailureCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Orvane::TestSupport
