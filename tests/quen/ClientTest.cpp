// quen_init and the daemon connection, against real daemons in the test's sandbox.
#include "QuenTestSupport.h"
#include "support/TempDir.h"

#include <orvane/bus/quen.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

/// A writable argument array as the framework hands it over (malloc'd copies).
class Args {
 public:
  explicit Args(const std::vector<std::string>& words) {
    for (const auto& word : words) mArgv.push_back(::strdup(word.c_str()));
    mCount = static_cast<int>(words.size());
    mArgv.push_back(nullptr);
    mOriginal = mArgv;
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args() {
    for (char* arg : mOriginal) std::free(arg);
  }
  int* argc() { return &mCount; }
  char** argv() { return mArgv.data(); }
  std::vector<std::string> words() const {
    std::vector<std::string> result;
    for (int i = 0; i < mCount; ++i) result.push_back(mArgv[static_cast<std::size_t>(i)]);
    return result;
  }

 private:
  int mCount = 0;
  std::vector<char*> mArgv;
  std::vector<char*> mOriginal;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { stopSandboxDaemon(); }
  void TearDown() override {
    quen_deinit();
    recordedMessages().clear();
    stopSandboxDaemon();
  }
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
  EXPECT_EQ(id, ::getpid());
  EXPECT_TRUE(pathExists(socketPath()));
  EXPECT_TRUE(pathExists(socketPath() + ".pid"));
  EXPECT_EQ(quenctl({"ping"}).status, 0);
}

TEST_F(ClientTest, RefusesToStartDaemonWithAutostartDisabled) {
  ScopedEnv noAutostart("QUEN_NO_AUTOSTART", "1");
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

const ArgsCase sArgsCases[] = {
    {"SeparateValue", {"app", "--quen-socket", "@", "-t", "x"}, {"app", "-t", "x"}},
    {"JoinedValue", {"app", "-t", "--quen-socket=@", "x"}, {"app", "-t", "x"}},
    {"OnlyOption", {"app", "--quen-socket=@"}, {"app"}},
    {"LastOneWins", {"app", "--quen-socket=/nowhere/s", "--quen-socket", "@"}, {"app"}},
};

std::ostream& operator<<(std::ostream& out, const ArgsCase& c) { return out << c.name; }

class ClientArgsTest : public ClientTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(ClientArgsTest, ConsumesItsOwnArgumentsAndUsesThatSocket) {
  TempDir dir;
  const std::string path = dir.path() + "/own/bus.sock";
  std::vector<std::string> given = GetParam().given;
  for (auto& word : given)
    for (std::size_t at; (at = word.find('@')) != std::string::npos;) word.replace(at, 1, path);
  Args args(given);
  int id = -1;
  ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1);
  EXPECT_EQ(args.words(), GetParam().left);
  EXPECT_EQ(args.argv()[GetParam().left.size()], nullptr);
  EXPECT_TRUE(pathExists(path)) << "the daemon serves the given path";
  EXPECT_FALSE(pathExists(socketPath()));
  const ProgramRun list = runProgram({busProgram("quenctl"), "--socket", path, "list"});
  EXPECT_NE(list.out.find(std::to_string(::getpid())), std::string::npos) << list.out;
  EXPECT_EQ(runProgram({busProgram("quenctl"), "--socket", path, "stop"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientArgsTest, ::testing::ValuesIn(sArgsCases),
                         [](const ::testing::TestParamInfo<ArgsCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ClientTest, MissingSocketValueFails) {
  Args args({"app", "--quen-socket"});
  int id = -1;
  EXPECT_EQ(quen_init(args.argc(), args.argv(), &id), 0);
  EXPECT_EQ(*args.argc(), 2);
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
  ASSERT_EQ(lines.size(), 3u) << list.out;
  EXPECT_EQ(lines[0].rfind("PID", 0), 0u);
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
  EXPECT_EQ(recordedMessages()[0].connection, 0);
  EXPECT_EQ(recordedMessages()[0].category, QUEN_CAT_TERMINATE);
}

TEST_F(ClientTest, TerminateArrivingDuringStatusExchangeIsKeptForDispatch) {
  Args args({"app"});
  int id = -1;
  ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1);
  ASSERT_EQ(quenctl({"terminate", std::to_string(::getpid())}).status, 0);
  // The terminate is already on the connection when the status exchange reads it.
  ASSERT_EQ(quen_set_status(0, "Idle"), 1);
  ASSERT_EQ(quen_send_status_to_daemon(0), 1);
  pollfd poller{quen_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&poller, 1, 0), 1) << "the queued message keeps quen_fd readable";
  quen_set_callback(recordingCallback);
  EXPECT_EQ(quen_dispatch_pending(), 1);
  ASSERT_EQ(recordedMessages().size(), 1u);
  EXPECT_EQ(recordedMessages()[0].category, QUEN_CAT_TERMINATE);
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
  EXPECT_EQ(recordedMessages().size(), 1u);
}

TEST_F(ClientTest, InitAgainAfterDeinitWorksAndLeaksNoDescriptor) {
  const int before = countOpenFds();
  for (int round = 0; round < 3; ++round) {
    Args args({"app"});
    int id = -1;
    ASSERT_EQ(quen_init(args.argc(), args.argv(), &id), 1) << round;
    EXPECT_GE(quen_fd(), 0);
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
  EXPECT_STRNE(error, "");
  EXPECT_EQ(connection, -1);
}

}  // namespace
}  // namespace Orvane::TestSupport
