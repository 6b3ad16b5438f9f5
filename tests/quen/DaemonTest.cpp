// quend and quenctl as real processes on real sockets.
#include "ProcessWatch.h"
#include "QuenTestSupport.h"
#include "support/TempDir.h"

#include <quen/quen.h>

#include "Channel.h"
#include "Fd.h"
#include "Frame.h"
#include "Printable.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

// Gives each test its own temporary directory, and with it a socket path that no other test
// shares. Tests start a daemon on that path, drive it with quenctl as a separate process, and
// judge the result by exit status, error text, the daemon's log and the files left beside the
// socket.
class DaemonTest : public ::testing::Test {
 protected:
  // A folder named by the user must exist already; only the default one is made.
  DaemonTest() { ::mkdir((mDir.path() + "/bus").c_str(), 0700); }
  std::string socketPath() const { return mDir.path() + "/bus/daemon.sock"; }
  // Puts --socket before the given words, so a call such as quenctl({"ping"}) reaches this test's
  // daemon and not one the user may be running.
  ProgramRun quenctl(const std::vector<std::string>& words) {
    std::vector<std::string> args = {busProgram("quenctl"), "--socket", socketPath()};
    args.insert(args.end(), words.begin(), words.end());
    return runProgram(args);
  }

  // Outlives the daemons, because they are locals of the test body and are destroyed before the
  // fixture's members. A daemon therefore never loses its directory while it runs.
  TempDir mDir;
};

TEST_F(DaemonTest, ServesInPrivateDirectoryAndRecordsItsPid) {
  // The default folder under XDG_RUNTIME_DIR is the one the daemon makes itself.
  const std::string runtime = mDir.path() + "/run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  // Has to be set before the daemon is started, since a process takes its environment from its
  // parent at that moment.
  const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str());
  const std::string path = runtime + "/quen/daemon.sock";
  ForegroundDaemon daemon(path);
  ASSERT_TRUE(daemon.waitReady()) << daemon.log();
  struct stat info;
  ASSERT_EQ(::stat((runtime + "/quen").c_str(), &info), 0);
  // The mask strips the file type: a directory's st_mode of 040700 becomes 0700. Any bit for group
  // or others would make the comparison fail.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(std::atoi(readFile(path + ".pid").c_str()), daemon.pid());
  const ProgramRun ping = runProgram({busProgram("quenctl"), "--socket", path, "ping"});
  EXPECT_EQ(ping.status, 0) << ping.err;
  // The pid in the answer ties it to the process started above, so a reply from some other daemon
  // would not pass.
  EXPECT_NE(ping.out.find(std::to_string(daemon.pid())), std::string::npos) << ping.out;
}

TEST_F(DaemonTest, SecondStartFindsTheFirstAndExitsZero) {
  ForegroundDaemon first(socketPath());
  ASSERT_TRUE(first.waitReady());
  // Both start modes are tried because a detached start reports through its first process, which
  // must pass on the same message and status as a foreground one.
  for (const bool foreground : {true, false}) {
    std::vector<std::string> args = {busProgram("quend"), "--socket", socketPath()};
    if (foreground) args.push_back("--foreground");
    const ProgramRun second = runProgram(args);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
  }
  // A second start that wrote its own pid before noticing the first would show up here.
  EXPECT_EQ(std::atoi(readFile(socketPath() + ".pid").c_str()), first.pid());
  EXPECT_EQ(quenctl({"ping"}).status, 0);
}

TEST_F(DaemonTest, StaleSocketOfDeadDaemonIsReplaced) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath().c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);  // the socket file stays behind, with nobody listening
  // Proves the setup: the socket file exists, yet connecting to it fails. Without this check the
  // test could pass with no stale socket to replace.
  ASSERT_EQ(quenctl({"ping"}).status, 2);

  ForegroundDaemon daemon(socketPath());
  ASSERT_TRUE(daemon.waitReady()) << daemon.log();
  EXPECT_EQ(quenctl({"ping"}).status, 0);
  EXPECT_NE(daemon.log().find("replaced stale socket"), std::string::npos);
}

TEST_F(DaemonTest, SigtermRemovesSocketAndPidFile) {
  ForegroundDaemon daemon(socketPath());
  ASSERT_TRUE(daemon.waitReady());
  EXPECT_EQ(daemon.stop(), 0);
  EXPECT_FALSE(pathExists(socketPath()));
  EXPECT_FALSE(pathExists(socketPath() + ".pid"));
}

TEST_F(DaemonTest, QuenctlStopEndsTheDaemon) {
  ForegroundDaemon daemon(socketPath());
  ASSERT_TRUE(daemon.waitReady());
  const ProgramRun stop = quenctl({"stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  // Nothing is waited for between the two commands, so quenctl stop may return only after the
  // socket is gone.
  EXPECT_FALSE(pathExists(socketPath()));
  const ProgramRun ping = quenctl({"ping"});
  EXPECT_EQ(ping.status, 2);
  EXPECT_NE(ping.err.find("no daemon"), std::string::npos) << ping.err;
  EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(DaemonTest, DetachedStartReturnsOnceListeningAndLogsBesideSocket) {
  const ProgramRun start = runProgram({busProgram("quend"), "--socket", socketPath()});
  ASSERT_EQ(start.status, 0) << start.err;
  // Nothing is waited for here: the first process returned only once the daemon listened.
  EXPECT_EQ(quenctl({"ping"}).status, 0);
  const pid_t pid = std::atoi(readFile(socketPath() + ".pid").c_str());
  // atoi gives 0 for text without a number, so an empty or garbled pid file fails here.
  EXPECT_GT(pid, 1);
  EXPECT_TRUE(pathExists(socketPath() + ".log"));
  // No ForegroundDaemon object owns this process, so the test has to end it through quenctl and
  // then wait for the pid to vanish.
  EXPECT_EQ(quenctl({"stop"}).status, 0);
  EXPECT_TRUE(waitForExit(pid, 5000)) << "the detached daemon is still running";
}

struct DirCase {
  const char* name;
  mode_t mode;
  uid_t owner;
  const char* reason;
};

// Each case breaks one rule only, so the reason in the message is unambiguous: the first two
// belong to uid 0 and differ in mode, the last has a private mode and a foreign owner. Uid 0
// counts as the daemon's own user only when the tests run as root, which the chown to another user
// needs as well.
const DirCase sUnsafeDirs[] = {
    {"WritableByOthers", 0777, 0, "writable by others"},
    {"WritableByGroup", 0770, 0, "writable by others"},
    {"OwnedByAnotherUser", 0700, 65534, "owned by another user"},
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const DirCase& c) { return out << c.name; }

class DaemonDirTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(DaemonDirTest, RefusesUnsafeDirectory) {
  TempDir dir;
  const std::string bus = dir.path() + "/bus";
  ASSERT_EQ(::mkdir(bus.c_str(), 0700), 0);
  // mkdir's mode is cut down by the umask, chmod's is not: with a umask of 022, a mkdir with 0777
  // would give 0755 and the case would test nothing.
  ASSERT_EQ(::chmod(bus.c_str(), GetParam().mode), 0);
  // A group of -1 leaves the group unchanged.
  ASSERT_EQ(::chown(bus.c_str(), GetParam().owner, static_cast<gid_t>(-1)), 0);
  const ProgramRun run =
      runProgram({busProgram("quend"), "--foreground", "--socket", bus + "/daemon.sock"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
  EXPECT_FALSE(pathExists(bus + "/daemon.sock"));
}

// The case name becomes the end of the test name, as in RefusesUnsafeDirectory/WritableByOthers.
// It must therefore be unique in its table and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DaemonDirTest, ::testing::ValuesIn(sUnsafeDirs),
                         [](const ::testing::TestParamInfo<DirCase>& info) {
                           return std::string(info.param.name);
                         });

struct CtlCase {
  const char* name;
  std::vector<std::string> words;
  bool withDaemon;
  int status;
  const char* message;
};

// The statuses are part of what is tested: 1 for a wrong command line, 2 when no daemon can be
// reached, 3 when the daemon knows no such process. The command line errors run with a daemon
// present, so that a 1 cannot be mixed up with a missing daemon. The pid 2147483647 is the largest
// 32-bit signed value: it parses as a number but lies above any pid Linux hands out.
const CtlCase sCtlErrors[] = {
    {"NoDaemonList", {"list"}, false, 2, "no daemon is running"},
    {"NoDaemonTerminate", {"terminate", "123"}, false, 2, "no daemon is running"},
    {"NoCommand", {}, true, 1, "usage:"},
    {"UnknownCommand", {"reboot"}, true, 1, "unknown command: reboot"},
    {"TerminateWithoutPid", {"terminate"}, true, 1, "usage:"},
    {"TerminateNotAPid", {"terminate", "12x"}, true, 1, "not a process id: 12x"},
    {"TerminateUnknownPid", {"terminate", "2147483647"}, true, 3, "no process 2147483647"},
    {"ExtraWord", {"ping", "now"}, true, 1, "usage:"},
};

std::ostream& operator<<(std::ostream& out, const CtlCase& c) { return out << c.name; }

// Adds only the parameter interface, because DaemonTest already derives from ::testing::Test and
// TestWithParam would bring in a second copy of that base.
class QuenctlErrorTest : public DaemonTest, public ::testing::WithParamInterface<CtlCase> {};

TEST_P(QuenctlErrorTest, ExitsNonZeroWithMessage) {
  std::unique_ptr<ForegroundDaemon> daemon;
  if (GetParam().withDaemon) {
    daemon = std::make_unique<ForegroundDaemon>(socketPath());
    ASSERT_TRUE(daemon->waitReady());
  }
  const ProgramRun run = quenctl(GetParam().words);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, QuenctlErrorTest, ::testing::ValuesIn(sCtlErrors),
                         [](const ::testing::TestParamInfo<CtlCase>& info) {
                           return std::string(info.param.name);
                         });

/// What listens on the socket path while the program of an EchoCase runs.
enum class Server { NONE, DAEMON, SILENT };

struct EchoCase {
  const char* name;
  const char* program;  ///< quenctl or quend, run as PROGRAM --socket SOCKET WORDS...
  std::string socket;   ///< '@' stands for a folder whose name holds an escape character
  std::vector<std::string> words;
  Server server;
  int status;
  std::string message;  ///< '@' stands for that folder's name as it must be shown
};

// On Linux sun_path has 108 bytes, so these 110 characters are too many whatever the temporary
// directory is called. Must stay above sEchoCases, which uses it while being initialised; objects
// in one file are initialised in the order they are defined.
const std::string sOverlong(110, 'n');  ///< makes any socket path too long for a socket

// In the inputs \x1b is one escape byte; in the messages \\x1b is the four visible characters that
// must replace it. A hex escape in a literal swallows every hex digit after it, so the character
// following one must not be 0-9 or a-f: \x07y works, \x07b would not. Only `socket` and `message`
// have their '@' expanded, `words` are passed as they stand.
const EchoCase sEchoCases[] = {
    {"CtlUnknownCommand", "quenctl", "@/daemon.sock", {"x\x1b]0;T\x07y"}, Server::NONE, 1,
     "unknown command: x\\x1b]0;T\\x07y"},
    {"CtlNotAProcessId", "quenctl", "@/daemon.sock", {"terminate", "a\x1b[31mb"}, Server::NONE, 1,
     "not a process id: a\\x1b[31mb"},
    {"CtlWatchInterval", "quenctl", "@/daemon.sock", {"watch", "--interval=\x1b[2J"}, Server::NONE,
     1, "not: --interval=\\x1b[2J"},
    {"CtlNoDaemon", "quenctl", "@/daemon.sock", {"ping"}, Server::NONE, 2,
     "no daemon is running on @/daemon.sock"},
    {"CtlUnreachable", "quenctl", "@/" + sOverlong, {"ping"}, Server::NONE, 2,
     "cannot reach the daemon on @/" + sOverlong + ": "},
    {"CtlNoAnswer", "quenctl", "@/daemon.sock", {"list"}, Server::SILENT, 4,
     "the daemon on @/daemon.sock did not answer"},
    {"DaemonMissingFolder", "quend", "@/gone\x1b[31m/daemon.sock", {"--foreground"}, Server::NONE,
     1, "the socket folder @/gone\\x1b[31m does not exist"},
    {"DaemonOverlongPath", "quend", "@/" + sOverlong, {"--foreground"}, Server::NONE, 1,
     "socket path too long or empty: @/" + sOverlong},
    {"DaemonAlreadyRunning", "quend", "@/daemon.sock", {"--foreground"}, Server::DAEMON, 0,
     "already running on @/daemon.sock"},
};

std::ostream& operator<<(std::ostream& out, const EchoCase& c) { return out << c.name; }

/// `text` with every '@' replaced by `by`.
std::string expandAt(std::string text, const std::string& by) {
  // The search goes on behind the inserted text, so an '@' within `by` is not expanded again and
  // the loop ends.
  for (std::size_t at = text.find('@'); at != std::string::npos;
       at = text.find('@', at + by.size()))
    text.replace(at, 1, by);
  return text;
}

/// Runs `args` while a socket at `path` takes one connection and its first frame, then
/// closes without an answer.
ProgramRun runAgainstSilentServer(const std::string& path, const std::vector<std::string>& args) {
  const Quen::Fd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  ChildProcess child(args);
  pollfd waiting{listener.get(), POLLIN, 0};
  EXPECT_EQ(Quen::retryOnEintr([&] { return ::poll(&waiting, 1, 10000); }), 1) << "no connection";
  Quen::Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_TRUE(peer);
  pollfd asked{peer.get(), POLLIN, 0};
  // Closing before the request has arrived could make the program fail while sending, which is a
  // different error from a missing answer.
  EXPECT_EQ(Quen::retryOnEintr([&] { return ::poll(&asked, 1, 10000); }), 1) << "no request";
  // Must come before wait(): this close is what tells the program that no answer will follow.
  peer.reset();
  return child.wait();
}

class EchoedTextTest : public DaemonTest, public ::testing::WithParamInterface<EchoCase> {};

// Arguments and socket paths come from outside: what the programs echo of them must not
// steer the terminal.
TEST_P(EchoedTextTest, ShowsControlCharactersEscaped) {
  const EchoCase& c = GetParam();
  const std::string folder = mDir.path() + "/b\x1b[31mus";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string socket = expandAt(c.socket, folder);
  std::vector<std::string> args = {busProgram(c.program), "--socket", socket};
  args.insert(args.end(), c.words.begin(), c.words.end());
  std::unique_ptr<ForegroundDaemon> daemon;
  if (c.server == Server::DAEMON) {
    // Its log names the socket as well, and waitReady() looks for it escaped.
    daemon = std::make_unique<ForegroundDaemon>(socket);
    ASSERT_TRUE(daemon->waitReady()) << daemon->log();
  }
  const ProgramRun run =
      c.server == Server::SILENT ? runAgainstSilentServer(socket, args) : runProgram(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  // The same '@' that became the raw folder name in the socket path becomes its escaped form here,
  // so b, escape byte, [31mus has to appear as b\x1b[31mus in plain characters.
  EXPECT_NE(run.err.find(expandAt(c.message, Quen::printable(folder))), std::string::npos)
      << run.err;
  // Looks at the whole error output, so a raw escape byte outside the expected message fails too.
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoedTextTest, ::testing::ValuesIn(sEchoCases),
                         [](const ::testing::TestParamInfo<EchoCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DaemonTest, MalformedRequestsAreDroppedAndTheDaemonServesOn) {
  ForegroundDaemon daemon(socketPath());
  ASSERT_TRUE(daemon.waitReady());
  const int fd = Quen::connectTo(socketPath());
  ASSERT_GE(fd, 0);
  const char junk[5] = {'j', 'u', 'n', 'k', '!'};
  // SOCK_SEQPACKET keeps message boundaries, so these five bytes arrive as one bad message and do
  // not run into the valid frame sent next.
  ASSERT_EQ(::send(fd, junk, sizeof junk, MSG_NOSIGNAL), 5);
  ASSERT_TRUE(Quen::sendFrame(fd, Quen::CTL_TERMINATE, "abc", 3));
  Quen::FrameBuffer buffer;
  Quen::DecodedFrame frame;
  // The first frame to come back answers the terminate request: the junk gets no reply, and the
  // connection survives it.
  ASSERT_EQ(Quen::receiveFrame(fd, true, buffer, frame), Quen::Received::FRAME);
  EXPECT_EQ(frame.category, Quen::CTL_NAK);
  EXPECT_EQ(std::string(frame.text, frame.length), "not a process id: abc");
  ::close(fd);
  EXPECT_TRUE(daemon.waitForLog("malformed frame"));
  EXPECT_EQ(quenctl({"ping"}).status, 0);
}

TEST_F(DaemonTest, OutOfDescriptorsRefusesWithoutSpinning) {
  // The limit of 12 has to leave the daemon enough descriptors to start, but too few for the eight
  // clients below.
  ForegroundDaemon daemon(socketPath(), 12);
  ASSERT_TRUE(daemon.waitReady()) << daemon.log();
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    const int fd = Quen::connectTo(socketPath());
    // A connect can succeed before the daemon accepts it, since the kernel queues it on the
    // listener. The test therefore relies on the log, not on the number of failed connects.
    if (fd >= 0) held.push_back(fd);
  }
  ASSERT_TRUE(daemon.waitForLog("out of descriptors")) << daemon.log();
  // A daemon that spins on its listener never goes to sleep in its event loop.
  const auto asleep = [&] {
    return waitUntilAsleepIn(daemon.pid(), daemon.pid(),
                             {SYS_epoll_wait, SYS_epoll_pwait, SYS_epoll_pwait2}, 5000);
  };
  EXPECT_TRUE(asleep()) << "the daemon spun on its listener";
  for (const int fd : held) ::close(fd);
  // Each close woke the daemon; asleep again, it has dropped those clients.
  ASSERT_TRUE(asleep());
  EXPECT_EQ(quenctl({"ping"}).status, 0);
}

// The daemon must refuse a process of another user by its credentials alone. The socket
// is opened up for this one test (directory 0711, socket 0666), so that the other user's
// connect reaches the daemon and the refusal is the daemon's own, visible in its log.
TEST(DaemonUserTest, ProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  char pattern[] = "/tmp/quen-other-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  const std::string path = dir + "/daemon.sock";
  {
    // The inner block ends the daemon before its directory is removed.
    ForegroundDaemon daemon(path);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    // Possible only once the daemon has created the socket. Connecting to a Unix socket needs
    // write permission on it.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The order matters: after setuid the process no longer has the right to change its groups
      // or gid. Status 10 marks a failed switch, so it is not mistaken for a result of quen_init.
      // _exit keeps the forked copy from running the test program's exit handlers.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      ::setenv("QUEN_SOCKET", path.c_str(), 1);
      ::setenv("QUEN_NO_AUTOSTART", "1", 1);
      char name[] = "intruder";
      char* argv[] = {name, nullptr};
      int argc = 1;
      int id = -1;
      // A refused process must not get a working bus.
      ::_exit(quen_init(&argc, argv, &id) == 0 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(
        daemon.waitForLog("refused connection from pid " + std::to_string(child) + " (uid 65534)"))
        << daemon.log();
    // Root, under whom the daemon runs, is still served after the refusal.
    EXPECT_EQ(runProgram({busProgram("quenctl"), "--socket", path, "ping"}).status, 0);
  }
  removeTree(dir);
}

}  // namespace
}  // namespace Orvane::TestSupport
