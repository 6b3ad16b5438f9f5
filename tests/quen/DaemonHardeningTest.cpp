// quend against clients that misbehave on purpose, and the edges of how it is started:
// stalled and silent clients, log floods, closed standard descriptors, successors on the
// same path, folders, listing texts and the idle limit.
#include "ProcessWatch.h"
#include "doubles/ChildProcess.h"
#include "QuenTestSupport.h"
#include "support/TempDir.h"

#include <quen/quen.h>

#include "Channel.h"
#include "Fd.h"
#include "Frame.h"
#include "Request.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

/// Waits until `fd` reports one of `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  pollfd poller{fd, events, 0};
  return Quen::retryOnEintr([&] { return ::poll(&poller, 1, msUntil(deadline)); }) == 1;
}

/// Sends `category` on `fd` and waits for the daemon's ACK or NAK, skipping listing
/// lines; false when none came before the deadline.
bool request(int fd, int category, const std::string& text, Clock::time_point deadline,
             std::string* answer = nullptr, int* answerCategory = nullptr) {
  if (!Quen::sendFrame(fd, category, text.data(), text.size())) return false;
  Quen::FrameBuffer buffer;
  for (;;) {
    if (!waitFor(fd, POLLIN, deadline)) return false;
    Quen::DecodedFrame frame;
    const Quen::Received got = Quen::receiveFrame(fd, false, buffer, frame);
    if (got == Quen::Received::CLOSED) return false;
    if (got != Quen::Received::FRAME) continue;
    if (frame.category != Quen::CTL_ACK && frame.category != Quen::CTL_NAK) continue;
    if (answer != nullptr) answer->assign(frame.text, frame.length);
    if (answerCategory != nullptr) *answerCategory = frame.category;
    return true;
  }
}

/// Runs a program to its end like runProgram, but in the folder `cwd` (when not empty)
/// and with the descriptors `closed` closed, as `quend 2>&-` starts it. Returns the exit
/// status, or -1 when it had to be killed at the deadline.
int runWithClosedDescriptors(const std::vector<std::string>& argv, const std::vector<int>& closed,
                             const std::string& cwd = std::string()) {
  ChildOptions options;
  options.captureOutput = false;
  options.workingDirectory = cwd;
  options.closedDescriptors = closed;
  ChildProcess child(argv, options);
  const ProgramRun run = child.wait();
  return run.timedOut ? -1 : run.status;
}

long pidInFile(const std::string& path) { return std::atol(readFile(path).c_str()); }

/// Daemons that a test started detached; those still running when it ends are stopped,
/// so that a failing test leaves none behind.
class DetachedDaemons {
 public:
  DetachedDaemons() = default;
  DetachedDaemons(const DetachedDaemons&) = delete;
  DetachedDaemons& operator=(const DetachedDaemons&) = delete;
  ~DetachedDaemons() {
    for (const pid_t pid : mPids) {
      if (pid <= 1 || !processRunning(pid)) continue;
      ::kill(pid, SIGTERM);
      if (!waitForExit(pid, 5000)) ::kill(pid, SIGKILL);
    }
  }
  void add(long pid) { mPids.push_back(static_cast<pid_t>(pid)); }

 private:
  std::vector<pid_t> mPids;
};

class DaemonHardeningTest : public ::testing::Test {
 protected:
  DaemonHardeningTest() { ::mkdir(busDir().c_str(), 0700); }
  std::string busDir() const { return mDir.path() + "/bus"; }
  std::string socketPath() const { return busDir() + "/daemon.sock"; }
  Quen::Fd connect() const { return Quen::Fd(Quen::connectTo(socketPath())); }

  TempDir mDir;
};

// Each stalled client registers, then asks for listings as fast as the daemon takes them
// and never reads a reply. A daemon that waits for any of them to read keeps everybody
// else waiting too.
TEST_F(DaemonHardeningTest, StalledClientsDoNotHoldUpOthers) {
  ForegroundDaemon daemon(socketPath());
  ASSERT_TRUE(daemon.waitReady()) << daemon.log();
  constexpr int STALLED = 15;
  constexpr int REQUESTS = 2000;
  std::vector<Quen::Fd> stalled;
  for (int i = 0; i < STALLED; ++i) {
    Quen::Fd fd = connect();
    ASSERT_TRUE(fd);
    ASSERT_TRUE(Quen::sendFrame(fd.get(), Quen::CTL_HELLO, "stalled", 7));
    ASSERT_EQ(::fcntl(fd.get(), F_SETFL, O_NONBLOCK), 0);
    stalled.push_back(std::move(fd));
  }
  // Round robin, so that no stalled client waits for the daemon while another could send.
  std::vector<int> sent(STALLED, 0);
  std::vector<bool> done(STALLED, false);
  const auto floodEnd = Clock::now() + std::chrono::seconds(10);
  for (int active = STALLED; active > 0 && Clock::now() < floodEnd;) {
    std::vector<pollfd> blocked;
    for (int i = 0; i < STALLED; ++i) {
      if (done[i]) continue;
      if (Quen::sendFrame(stalled[i].get(), Quen::CTL_LIST, nullptr, 0)) {
        if (++sent[i] == REQUESTS) {
          done[i] = true;
          --active;
        }
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        blocked.push_back({stalled[i].get(), POLLOUT, 0});
      } else {  // dropped by the daemon
        done[i] = true;
        --active;
      }
    }
    if (!blocked.empty() && blocked.size() == static_cast<std::size_t>(active))
      Quen::retryOnEintr([&] { return ::poll(blocked.data(), blocked.size(), msUntil(floodEnd)); });
  }

  // The stalled connections are all still open on this side.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  Quen::Fd normal = connect();
  ASSERT_TRUE(normal);
  std::string answer;
  ASSERT_TRUE(request(normal.get(), Quen::CTL_PING, "", deadline, &answer))
      << "no answer while stalled clients are connected";
  EXPECT_EQ(answer, std::to_string(daemon.pid()));
  const ProgramRun list = runProgram({busProgram("quenctl"), "--socket", socketPath(), "list"}, {},
                                     std::chrono::seconds(10));
  EXPECT_EQ(list.status, 0) << list.err;

  // Fifty bus clients start at once and each gets through its hello: the test peer ends
  // with 3 once connected (it has no parent to serve), with 2 when quen_init failed.
  ChildOptions options;
  options.environment = {{"QUEN_SOCKET", socketPath()}, {"QUEN_NO_AUTOSTART", "1"}};
  std::vector<std::unique_ptr<ChildProcess>> starts;
  for (int i = 0; i < 50; ++i)
    starts.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{busProgram("quen_test_peer")}, options));
  for (auto& start : starts) {
    const ProgramRun run = start->wait();
    EXPECT_EQ(run.status, 3) << run.err;
  }
  EXPECT_TRUE(daemon.waitForLog("leaves its replies unread")) << daemon.log();
}

// A listing far larger than what a client may leave unread reaches the client that asked
// for it, and a watcher that is still reading one is told of a change all the same.
TEST_F(DaemonHardeningTest, ListingOfManyLongNamesIsReadWhole) {
  ForegroundDaemon daemon(socketPath());
  ASSERT_TRUE(daemon.waitReady()) << daemon.log();
  // Both fields at their longest: the listing is several times the limit.
  constexpr int CLIENTS = 600;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const auto name = [](int i) {
    const std::string number = "client" + std::to_string(1000 + i);
    return number + std::string(Quen::Request::MAX_FIELD - number.size(), 'p');
  };
  const std::string status(Quen::Request::MAX_FIELD, 's');
  std::vector<Quen::Fd> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(connect());
    ASSERT_TRUE(request(clients.back().get(), Quen::CTL_HELLO, name(i), deadline)) << i;
    ASSERT_TRUE(request(clients.back().get(), Quen::CTL_STATUS, status, deadline)) << i;
  }

  const ProgramRun list = runProgram({busProgram("quenctl"), "--socket", socketPath(), "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::size_t lines = 0;
  for (const char c : list.out) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, static_cast<std::size_t>(CLIENTS) + 1) << "the heading and one line each";
  for (int i = 0; i < CLIENTS; ++i)
    ASSERT_NE(list.out.find(name(i) + " " + status), std::string::npos) << "no line for " << i;

  // The watcher takes nothing until the change is made, so its listing is still queued.
  Quen::Fd watcher = connect();
  ASSERT_TRUE(request(watcher.get(), Quen::CTL_WATCH, "", deadline));
  ASSERT_TRUE(Quen::sendFrame(watcher.get(), Quen::CTL_LIST, nullptr, 0));
  ASSERT_TRUE(waitFor(watcher.get(), POLLIN, deadline)) << "no listing";
  ASSERT_TRUE(request(clients.front().get(), Quen::CTL_STATUS, "changed", deadline));
  std::vector<int> seen;
  Quen::FrameBuffer buffer;
  while (seen.empty() || seen.back() != Quen::CTL_CHANGED) {
    ASSERT_TRUE(waitFor(watcher.get(), POLLIN, deadline)) << seen.size() << " frames";
    Quen::DecodedFrame frame;
    const Quen::Received got = Quen::receiveFrame(watcher.get(), false, buffer, frame);
    ASSERT_NE(got, Quen::Received::CLOSED) << "dropped after " << seen.size() << " frames";
    if (got == Quen::Received::FRAME) seen.push_back(frame.category);
  }
  std::vector<int> expected(CLIENTS, Quen::CTL_ENTRY);
  expected.push_back(Quen::CTL_ACK);
  expected.push_back(Quen::CTL_CHANGED);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(daemon.log().find("leaves its replies unread"), std::string::npos) << daemon.log();
}

// A watcher is told of each registration, status change and departure, once until it
// lists again, so it sees every change and is never flooded.
TEST_F(DaemonHardeningTest, WatcherIsToldOfChangesOnceUntilItListsAgain) {
  ForegroundDaemon daemon(socketPath());
  ASSERT_TRUE(daemon.waitReady()) << daemon.log();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The categories that arrive on `fd` up to the answer to `category`.
  auto exchange = [&](int fd, int category) {
    std::vector<int> seen;
    if (!Quen::sendFrame(fd, category, nullptr, 0)) return seen;
    Quen::FrameBuffer buffer;
    while (waitFor(fd, POLLIN, deadline)) {
      Quen::DecodedFrame frame;
      if (Quen::receiveFrame(fd, false, buffer, frame) != Quen::Received::FRAME) break;
      seen.push_back(frame.category);
      if (frame.category == Quen::CTL_ACK || frame.category == Quen::CTL_NAK) break;
    }
    return seen;
  };
  auto nextFrame = [&](int fd) {
    Quen::FrameBuffer buffer;
    Quen::DecodedFrame frame;
    if (!waitFor(fd, POLLIN, deadline)) return -1;
    return Quen::receiveFrame(fd, false, buffer, frame) == Quen::Received::FRAME ? frame.category : -1;
  };

  Quen::Fd watcher = connect();
  ASSERT_EQ(exchange(watcher.get(), Quen::CTL_WATCH), std::vector<int>{Quen::CTL_ACK});
  Quen::Fd app = connect();
  ASSERT_TRUE(request(app.get(), Quen::CTL_HELLO, "app", deadline));
  EXPECT_EQ(nextFrame(watcher.get()), Quen::CTL_CHANGED) << "the registration";
  // A second change before the watcher lists again is not told.
  ASSERT_TRUE(request(app.get(), Quen::CTL_STATUS, "busy", deadline));
  EXPECT_EQ(exchange(watcher.get(), Quen::CTL_LIST), (std::vector<int>{Quen::CTL_ENTRY, Quen::CTL_ACK}));
  // Listed again: the next change is told, and so is the departure after the next list.
  ASSERT_TRUE(request(app.get(), Quen::CTL_STATUS, "done", deadline));
  EXPECT_EQ(nextFrame(watcher.get()), Quen::CTL_CHANGED) << "the status";
  EXPECT_EQ(exchange(watcher.get(), Quen::CTL_LIST), (std::vector<int>{Quen::CTL_ENTRY, Quen::CTL_ACK}));
  app.reset();
  EXPECT_EQ(nextFrame(watcher.get()), Quen::CTL_CHANGED) << "the departure";
}

TEST_F(DaemonHardeningTest, SilentConnectionIsClosedButRegisteredAndAskingOnesStay) {
  ForegroundDaemon daemon(socketPath());
  ASSERT_TRUE(daemon.waitReady()) << daemon.log();
  const auto start = Clock::now();
  Quen::Fd registered = connect();
  Quen::Fd asking = connect();
  ASSERT_TRUE(request(registered.get(), Quen::CTL_HELLO, "app", start + std::chrono::seconds(5)));
  ASSERT_TRUE(request(asking.get(), Quen::CTL_PING, "", start + std::chrono::seconds(5)));
  // Connected last, so its limit runs out after those of the other two.
  Quen::Fd silent = connect();
  ASSERT_TRUE(silent);
  ASSERT_TRUE(waitFor(silent.get(), POLLIN, start + std::chrono::seconds(20)))
      << "the silent connection is still open";
  Quen::FrameBuffer buffer;
  Quen::DecodedFrame frame;
  EXPECT_EQ(Quen::receiveFrame(silent.get(), false, buffer, frame), Quen::Received::CLOSED);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  EXPECT_TRUE(request(registered.get(), Quen::CTL_PING, "", deadline));
  EXPECT_TRUE(request(asking.get(), Quen::CTL_PING, "", deadline));
  EXPECT_TRUE(daemon.waitForLog("nothing sent within 5 s")) << daemon.log();
}

/// The log file of a detached daemon, watched through inotify, so that a test waits for
/// a line by readiness.
class LogWatch {
 public:
  explicit LogWatch(std::string path) : mPath(std::move(path)) {
    mNotify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (mNotify) ::inotify_add_watch(mNotify.get(), mPath.c_str(), IN_MODIFY);
  }
  bool waitFor(const std::string& text, Clock::time_point deadline) {
    for (;;) {
      if (readFile(mPath).find(text) != std::string::npos) return true;
      if (!TestSupport::waitFor(mNotify.get(), POLLIN, deadline)) return false;
      char events[4096];
      while (::read(mNotify.get(), events, sizeof events) > 0) {
      }
    }
  }

 private:
  std::string mPath;
  Quen::Fd mNotify;
};

/// Adds up "... N more "<kind>" lines suppressed" in `log`.
unsigned long suppressedIn(const std::string& log, const std::string& kind) {
  const std::string tail = " more \"" + kind + "\" lines suppressed";
  unsigned long total = 0;
  for (std::size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
    const std::size_t begin = log.rfind("... ", at);
    if (begin != std::string::npos) total += std::strtoul(log.c_str() + begin + 4, nullptr, 10);
  }
  return total;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST_F(DaemonHardeningTest, FloodOfMalformedFramesIsCountedNotLogged) {
  DetachedDaemons daemons;
  ASSERT_EQ(runProgram({busProgram("quend"), "--socket", socketPath()}).status, 0);
  const long pid = pidInFile(socketPath() + ".pid");
  daemons.add(pid);
  const std::string logPath = socketPath() + ".log";
  LogWatch watch(logPath);
  Quen::Fd fd = connect();
  ASSERT_TRUE(fd);
  const auto flood = [&](int count) {
    const char junk[5] = {'j', 'u', 'n', 'k', '!'};
    for (int i = 0; i < count; ++i)
      if (Quen::retryOnEintr([&] { return ::send(fd.get(), junk, sizeof junk, MSG_NOSIGNAL); }) !=
          5)
        return false;
    // Frames are taken in order: once this is answered, the junk has all been read.
    return request(fd.get(), Quen::CTL_PING, "", Clock::now() + std::chrono::seconds(10));
  };
  constexpr int FIRST = 20000;
  constexpr int SECOND = 100;
  ASSERT_TRUE(flood(FIRST));
  struct stat info;
  ASSERT_EQ(::stat(logPath.c_str(), &info), 0);
  EXPECT_LT(info.st_size, 8 * 1024) << "the log took every malformed frame";

  // The summary of a spell comes when it is over, also with nothing more logged.
  ASSERT_TRUE(watch.waitFor("more \"malformed frame\" lines suppressed",
                            Clock::now() + std::chrono::seconds(30)))
      << readFile(logPath);
  ASSERT_TRUE(flood(SECOND));
  // The last spell is summarised as the daemon ends.
  ASSERT_EQ(runProgram({busProgram("quenctl"), "--socket", socketPath(), "stop"}).status, 0);
  ASSERT_TRUE(waitForExit(static_cast<pid_t>(pid), 5000));
  const std::string log = readFile(logPath);
  EXPECT_LT(log.size(), 8 * 1024u);
  EXPECT_EQ(countOf(log, "dropped a malformed frame") + suppressedIn(log, "malformed frame"),
            static_cast<unsigned long>(FIRST + SECOND))
      << log;
}

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
};

const ClosedCase sClosedCases[] = {
    {"StandardInput", {0}},
    {"StandardError", {2}},
    {"AllThree", {0, 1, 2}},
};

std::ostream& operator<<(std::ostream& out, const ClosedCase& c) { return out << c.name; }

class DaemonClosedDescriptorTest : public DaemonHardeningTest,
                                   public ::testing::WithParamInterface<ClosedCase> {};

// Started with a standard descriptor closed, the daemon must still hold its lock: the
// second start finds the first, and the first removes only its own files.
TEST_P(DaemonClosedDescriptorTest, SecondStartFindsTheFirst) {
  DetachedDaemons daemons;
  const std::vector<std::string> start = {busProgram("quend"), "--socket", socketPath()};
  ASSERT_EQ(runWithClosedDescriptors(start, GetParam().closed), 0);
  const long first = pidInFile(socketPath() + ".pid");
  daemons.add(first);
  ASSERT_GT(first, 1);
  EXPECT_EQ(runWithClosedDescriptors(start, GetParam().closed), 0);
  const long holder = pidInFile(socketPath() + ".pid");
  daemons.add(holder);
  EXPECT_EQ(holder, first) << "a second daemon took the path";
  std::string answer;
  Quen::Fd fd = connect();
  ASSERT_TRUE(
      request(fd.get(), Quen::CTL_PING, "", Clock::now() + std::chrono::seconds(5), &answer));
  daemons.add(std::atol(answer.c_str()));
  EXPECT_EQ(answer, std::to_string(first));
  fd.reset();

  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGTERM), 0);
  ASSERT_TRUE(waitForExit(static_cast<pid_t>(first), 5000));
  EXPECT_FALSE(pathExists(socketPath()));
  EXPECT_FALSE(pathExists(socketPath() + ".pid"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DaemonClosedDescriptorTest, ::testing::ValuesIn(sClosedCases),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) {
                           return std::string(info.param.name);
                         });

// A daemon whose files were removed by hand while it ran, and which a successor replaced,
// must leave the successor's socket and pid file alone when it ends.
TEST_F(DaemonHardeningTest, EndingDaemonLeavesASuccessorsFiles) {
  ForegroundDaemon first(socketPath());
  ASSERT_TRUE(first.waitReady()) << first.log();
  ASSERT_EQ(::unlink(socketPath().c_str()), 0);
  ASSERT_EQ(::unlink((socketPath() + ".pid").c_str()), 0);
  ForegroundDaemon second(socketPath());
  ASSERT_TRUE(second.waitReady()) << second.log();
  ASSERT_EQ(pidInFile(socketPath() + ".pid"), second.pid());

  EXPECT_EQ(first.stop(), 0);
  EXPECT_EQ(pidInFile(socketPath() + ".pid"), second.pid());
  std::string answer;
  Quen::Fd fd = connect();
  ASSERT_TRUE(fd) << "the successor's socket is gone";
  ASSERT_TRUE(
      request(fd.get(), Quen::CTL_PING, "", Clock::now() + std::chrono::seconds(5), &answer));
  EXPECT_EQ(answer, std::to_string(second.pid()));
}

TEST_F(DaemonHardeningTest, IdleDaemonEndsItself) {
  DetachedDaemons daemons;
  ASSERT_EQ(runProgram({busProgram("quend"), "--socket", socketPath(), "--idle-exit", "1"}).status,
            0);
  const long pid = pidInFile(socketPath() + ".pid");
  daemons.add(pid);
  ASSERT_TRUE(waitForExit(static_cast<pid_t>(pid), 10000)) << "still running";
  EXPECT_FALSE(pathExists(socketPath()));
  EXPECT_FALSE(pathExists(socketPath() + ".pid"));
  EXPECT_NE(readFile(socketPath() + ".log").find("no clients for 1 s"), std::string::npos)
      << readFile(socketPath() + ".log");
}

TEST_F(DaemonHardeningTest, ConnectedClientKeepsAnIdleLimitedDaemon) {
  DetachedDaemons daemons;
  ASSERT_EQ(runProgram({busProgram("quend"), "--socket", socketPath(), "--idle-exit=1"}).status, 0);
  const long pid = pidInFile(socketPath() + ".pid");
  daemons.add(pid);
  Quen::Fd client = connect();
  ASSERT_TRUE(
      request(client.get(), Quen::CTL_HELLO, "app", Clock::now() + std::chrono::seconds(5)));
  // The one wait here that must run out: well past the limit, the daemon is still there.
  EXPECT_FALSE(waitForExit(static_cast<pid_t>(pid), 2500)) << "ended with a client connected";
  EXPECT_TRUE(request(client.get(), Quen::CTL_PING, "", Clock::now() + std::chrono::seconds(5)));
  client.reset();
  EXPECT_TRUE(waitForExit(static_cast<pid_t>(pid), 10000)) << "still running without clients";
}

TEST_F(DaemonHardeningTest, BadIdleLimitIsAUsageError) {
  for (const char* value : {"-1", "soon", "", "99999999999"}) {
    const ProgramRun run = runProgram({busProgram("quend"), "--foreground", "--socket",
                                       socketPath(), std::string("--idle-exit=") + value});
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_NE(run.err.find("not a number of seconds"), std::string::npos) << run.err;
  }
  const ProgramRun missing =
      runProgram({busProgram("quend"), "--foreground", "--socket", socketPath(), "--idle-exit"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(pathExists(socketPath()));
}

// The daemon that the library starts on demand is one that ends itself when idle.
TEST(DaemonAutostartTest, StartsTheDaemonWithAnIdleLimit) {
  stopSandboxDaemon();
  const std::string socket = std::getenv("QUEN_SOCKET");
  char name[] = "autostarted";
  char* argv[] = {name, nullptr};
  int argc = 1;
  int id = -1;
  ASSERT_EQ(quen_init(&argc, argv, &id), 1);
  const long pid = pidInFile(socket + ".pid");
  std::string commandLine = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(commandLine.find(std::string("--idle-exit") + '\0' + "600" + '\0'), std::string::npos)
      << commandLine;
  EXPECT_EQ(quen_deinit(), 1);
  stopSandboxDaemon();
  EXPECT_TRUE(waitForExit(static_cast<pid_t>(pid), 5000));
}

struct FieldCase {
  const char* name;
  std::string given;
  std::string shown;
};

const FieldCase sFieldCases[] = {
    {"Plain", "make test", "make test"},
    {"C0AndDel", "a\tb\nc\x1b[2J\x7f", "a?b?c?[2J?"},
    {"RawCsi", "x\x9b[31m", "x?[31m"},
    {"RawC1Range", "\x80\x85\x9f", "???"},
    {"Utf8Csi", "x\xc2\x9b[31m", "x?[31m"},
    {"Utf8Nel", "a\xc2\x85z", "a?z"},
    {"Utf8C1Bounds", "\xc2\x80\xc2\x9f", "??"},
    {"Utf8NbspKept", "a\xc2\xa0z", "a\xc2\xa0z"},
    {"Utf8LatinKept", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"Utf8ContinuationInRangeKept", "\xc4\x81\xe2\x80\x9b\xf0\x9f\x98\x80",
     "\xc4\x81\xe2\x80\x9b\xf0\x9f\x98\x80"},
    {"OverlongCsi", "\xe0\x82\x9b", "\xe0??"},
    {"CutSequenceWithC1", "\xe2\x9b", "\xe2?"},
    {"StrayLatin1Kept", "caf\xe9", "caf\xe9"},
    {"CutBeforeASequence", std::string(Quen::Request::MAX_FIELD - 1, 'a') + "\xc3\xa9",
     std::string(Quen::Request::MAX_FIELD - 1, 'a')},
    {"EscapedC1CountsOnce", std::string(Quen::Request::MAX_FIELD - 1, 'a') + "\xc2\x9bz",
     std::string(Quen::Request::MAX_FIELD - 1, 'a') + "?"},
};

std::ostream& operator<<(std::ostream& out, const FieldCase& c) { return out << c.name; }

class ListingFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ListingFieldTest, ControlCharactersAreShownAsQuestionMarks) {
  const std::string& given = GetParam().given;
  const std::string shown = Quen::cleanField(given.data(), given.size());
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_EQ(Quen::cleanField(shown.data(), shown.size()), shown) << "cleaning twice changes it";
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingFieldTest, ::testing::ValuesIn(sFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DaemonHardeningTest, ListingShowsC1ControlsEscaped) {
  ForegroundDaemon daemon(socketPath());
  ASSERT_TRUE(daemon.waitReady()) << daemon.log();
  Quen::Fd client = connect();
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  ASSERT_TRUE(request(client.get(), Quen::CTL_HELLO, "evil\xc2\x9b[31m", deadline));
  ASSERT_TRUE(request(client.get(), Quen::CTL_STATUS, "\x9b[2Jgone", deadline));
  const ProgramRun list = runProgram({busProgram("quenctl"), "--socket", socketPath(), "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("evil?[31m"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("?[2Jgone"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\x9b'), std::string::npos) << list.out;
}

// A relative socket path names the same file for the detached daemon, which leaves the
// current folder, as for the program that started it.
TEST_F(DaemonHardeningTest, RelativeSocketPathServesFromTheStartingFolder) {
  for (const bool fromEnvironment : {false, true}) {
    SCOPED_TRACE(fromEnvironment ? "QUEN_SOCKET" : "--socket");
    DetachedDaemons daemons;
    const ScopedEnv socket("QUEN_SOCKET", fromEnvironment ? "bus/daemon.sock" : nullptr);
    std::vector<std::string> start = {busProgram("quend")};
    if (!fromEnvironment) start.insert(start.end(), {"--socket", "bus/daemon.sock"});
    ASSERT_EQ(runWithClosedDescriptors(start, {}, mDir.path()), 0);
    daemons.add(pidInFile(socketPath() + ".pid"));
    EXPECT_TRUE(pathExists(socketPath()));
    const ProgramRun stop = runProgram({busProgram("quenctl"), "--socket", socketPath(), "stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
  }
}

TEST_F(DaemonHardeningTest, NamedFolderMustExist) {
  const std::string missing = mDir.path() + "/typo/bus";
  const ProgramRun run =
      runProgram({busProgram("quend"), "--foreground", "--socket", missing + "/daemon.sock"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("socket folder " + missing + " does not exist"), std::string::npos)
      << run.err;
  EXPECT_FALSE(pathExists(mDir.path() + "/typo"));
}

TEST_F(DaemonHardeningTest, OnlyTheDefaultFolderIsMadeHoweverItIsSpelt) {
  const std::string runtime = mDir.path() + "/run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str());
  const ProgramRun other =
      runProgram({busProgram("quend"), "--foreground", "--socket", runtime + "/other/daemon.sock"});
  EXPECT_EQ(other.status, 1);
  EXPECT_FALSE(pathExists(runtime + "/other"));
  ForegroundDaemon daemon(runtime + "//./quen/daemon.sock");
  EXPECT_TRUE(daemon.waitReady()) << daemon.log();
  EXPECT_TRUE(pathExists(runtime + "/quen/daemon.sock"));
}

// A relative runtime folder is the starter's: the detached daemon, which leaves the
// current folder, still makes its default socket folder there.
TEST_F(DaemonHardeningTest, ARelativeRuntimeFolderIsTheStartersOwn) {
  ASSERT_EQ(::mkdir((mDir.path() + "/run").c_str(), 0700), 0);
  const ScopedEnv xdg("XDG_RUNTIME_DIR", "run");
  const std::string socket = mDir.path() + "/run/quen/daemon.sock";
  DetachedDaemons started;
  EXPECT_EQ(runWithClosedDescriptors({busProgram("quend"), "--socket", socket}, {}, mDir.path()), 0);
  started.add(pidInFile(socket + ".pid"));
  EXPECT_TRUE(pathExists(socket));
}

struct ParentCase {
  const char* name;
  mode_t mode;
  uid_t owner;  ///< -1: this user
  bool serves;
};

constexpr uid_t OWN = static_cast<uid_t>(-1);

const ParentCase sParentCases[] = {
    {"Private", 0700, OWN, true},
    {"ReadableByAll", 0755, OWN, true},
    {"WritableByAllWithStickyBit", 01777, OWN, true},
    {"WritableByAll", 0777, OWN, false},
    {"WritableByGroup", 0770, OWN, false},
    {"OwnedByAnotherUser", 0755, 65534, false},
    {"OwnedByAnotherUserWithStickyBit", 01755, 65534, false},
};

std::ostream& operator<<(std::ostream& out, const ParentCase& c) { return out << c.name; }

class DaemonParentDirTest : public ::testing::TestWithParam<ParentCase> {};

// Whoever may write the folder above the socket folder could move that folder aside and
// put their own in its place, unless the sticky bit stops them.
TEST_P(DaemonParentDirTest, RefusesAFolderInsideOneOthersMayChange) {
  TempDir dir;
  const std::string parent = dir.path() + "/shared";
  const std::string bus = parent + "/bus";
  ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(bus.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(parent.c_str(), GetParam().mode), 0);
  if (GetParam().owner != OWN && ::chown(parent.c_str(), GetParam().owner, OWN) != 0)
    GTEST_SKIP() << "needs root to give the folder to another user";
  const std::string path = bus + "/daemon.sock";
  if (GetParam().serves) {
    ForegroundDaemon daemon(path);
    EXPECT_TRUE(daemon.waitReady()) << daemon.log();
    return;
  }
  const ProgramRun run = runProgram({busProgram("quend"), "--foreground", "--socket", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("its folder " + parent + " is writable by others"), std::string::npos)
      << run.err;
  EXPECT_FALSE(pathExists(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, DaemonParentDirTest, ::testing::ValuesIn(sParentCases),
                         [](const ::testing::TestParamInfo<ParentCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Orvane::TestSupport
