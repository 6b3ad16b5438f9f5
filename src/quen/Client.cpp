// libquen: the client side of the bus. One process-wide Bus holds the connection to the
// daemon (0), the connection to the parent when this process was launched as a peer, and
// one connection per launched peer. Everything runs on the caller's thread; the only
// blocking points are the polls in quen_wait and quen_recv_read_and_parse_message, the
// short synchronous exchanges with the daemon, and the grace period of quen_kill.
#include <orvane/bus/quen.h>

#include "Channel.h"
#include "Frame.h"
#include "Paths.h"
#include "Request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Quen::DecodedFrame;
using Quen::FrameBuffer;
using Quen::Received;

constexpr uint64_t WAKE_TAG = UINT64_MAX;
constexpr int CONTROL_TIMEOUT_MS = 5000;
constexpr int KILL_GRACE_MS = 1000;
constexpr int REAP_AFTER_EOF_MS = 200;
const char* const PARENT_FD_VARIABLE = "QUEN_PARENT_FD";

struct Message {
  int connection;
  int category;
  std::string text;
  uint64_t serial;
};

struct Connection {
  int fd = -1;
  pid_t pid = -1;  ///< launched peer's process; 0 once reaped; -1 for daemon and parent
};

void sleepMs(long ms) {
  timespec delay{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

long long nowMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/// Waits up to `ms` for `pid` to end; true once it is reaped (or was never our child).
bool reapWithin(pid_t pid, long ms) {
  const long long deadline = nowMs() + ms;
  for (;;) {
    int status;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid || (result < 0 && errno == ECHILD)) return true;
    if (result < 0 && errno != EINTR) return true;
    if (nowMs() >= deadline) return false;
    sleepMs(1);
  }
}

void reapBlocking(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void closeFd(int fd) {
  if (fd >= 0) ::close(fd);
}

class Bus {
 public:
  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus() { shutdown(); }

  // The epoll set is for event loops only (quen_fd): it watches the connections and the
  // wake-up descriptor. The library's own waits poll the connections directly: poll
  // passes on the sockets' synchronous wake-ups, which keeps a request and its reply on
  // one processor, and it never sees the wake-up descriptor, so queued messages do not
  // make those waits return at once.
  bool open() {
    mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    mWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mEpoll < 0 || mWake < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WAKE_TAG;
    return ::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake, &event) == 0;
  }

  bool addConnection(int number, int fd, pid_t pid) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<uint64_t>(number);
    if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    mConnections[number] = Connection{fd, pid};
    return true;
  }

  int newConnectionNumber() { return mNextConnection++; }

  /// Closes every descriptor and ends every launched peer: all get SIGTERM together, then
  /// one shared grace period, then SIGKILL for whoever is left.
  void shutdown() {
    std::vector<pid_t> peers;
    for (auto& entry : mConnections) {
      closeFd(entry.second.fd);
      if (entry.second.pid > 0) peers.push_back(entry.second.pid);
    }
    mConnections.clear();
    // A forked child that exits runs this too; the peers are its parent's, not its own.
    if (::getpid() != mOwner) peers.clear();
    for (pid_t pid : peers) ::kill(pid, SIGTERM);
    const long long deadline = nowMs() + KILL_GRACE_MS;
    for (pid_t pid : peers) {
      const long long left = deadline - nowMs();
      if (!reapWithin(pid, left > 0 ? static_cast<long>(left) : 0)) {
        ::kill(pid, SIGKILL);
        reapBlocking(pid);
      }
    }
    closeFd(mEpoll);
    closeFd(mWake);
    mEpoll = mWake = -1;
    mQueue.clear();
  }

  Connection* find(int number) {
    auto it = mConnections.find(number);
    return it == mConnections.end() ? nullptr : &it->second;
  }

  /// Reads one datagram of `number` without blocking. Returns false when nothing was
  /// there. Application messages are queued; replies of the daemon protocol go to the
  /// control list; malformed frames are counted and dropped; end of file queues the one
  /// peer-gone message of the connection and closes it.
  bool readOne(int number);

  /// Waits up to `timeoutMs` (-1: forever) for traffic and reads one datagram from each
  /// ready connection. Returns the number of connections read.
  int pump(int timeoutMs);

  /// Sends without ever blocking forever on a full socket while the other side is itself
  /// blocked sending to us: incoming frames are read into the queue meanwhile.
  bool send(int number, int category, const char* text, std::size_t length);

  /// One request to the daemon and its answer (ACK true, NAK or no answer false).
  bool control(int category, const std::string& text, std::string* answer);

  bool hasOpenConnection() const {
    for (const auto& entry : mConnections)
      if (entry.second.fd >= 0) return true;
    return false;
  }

  int queuedIndex(int number) const {
    for (std::size_t i = 0; i < mQueue.size(); ++i)
      if (mQueue[i].connection == number) return static_cast<int>(i);
    return -1;
  }

  /// Takes the first queued message of `number`; with `readNow`, one that waits on the
  /// socket is read first when none is queued.
  bool take(int number, int* category, char* text, std::size_t capacity, bool readNow);

  void dropQueued(int number) {
    for (auto it = mQueue.begin(); it != mQueue.end();)
      it = it->connection == number ? mQueue.erase(it) : it + 1;
  }

  void dropSerial(uint64_t serial) {
    for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
      if (it->serial != serial) continue;
      mQueue.erase(it);
      return;
    }
  }

  /// Keeps the wake-up descriptor readable exactly while messages are queued, so that an
  /// event loop watching quen_fd() also learns of messages queued during a quen_wait.
  void syncWake() {
    const bool want = !mQueue.empty();
    if (want == mWakeSignalled) return;
    if (want) {
      const uint64_t one = 1;
      ssize_t result;
      do {
        result = ::write(mWake, &one, sizeof one);
      } while (result < 0 && errno == EINTR);
    } else {
      uint64_t value;
      ssize_t result;
      do {
        result = ::read(mWake, &value, sizeof value);
      } while (result < 0 && errno == EINTR);
    }
    mWakeSignalled = want;
  }

  /// Ends a launched peer and forgets its connection; false when `number` is no
  /// launched peer of this process.
  bool kill(int number);

  /// Reaps peers whose connection ended before their process did.
  void reapDeferred() {
    for (auto& entry : mConnections)
      if (entry.second.fd < 0 && entry.second.pid > 0 && reapWithin(entry.second.pid, 0))
        entry.second.pid = 0;
  }

  int watchFd() const { return mEpoll; }
  std::deque<Message>& queue() { return mQueue; }

  int mParent = -1;
  std::string mStatus;
  static unsigned long sDropped;

 private:
  void closeConnection(int number, Connection& connection);

  const pid_t mOwner = ::getpid();
  int mEpoll = -1;
  int mWake = -1;
  std::vector<pollfd> mPollFds;
  std::vector<int> mPollNumbers;
  bool mWakeSignalled = false;
  int mNextConnection = 1;
  uint64_t mNextSerial = 1;
  std::map<int, Connection> mConnections;
  std::deque<Message> mQueue;
  std::deque<Message> mControl;
  FrameBuffer mBuffer;
};

unsigned long Bus::sDropped = 0;

void Bus::closeConnection(int number, Connection& connection) {
  if (connection.fd < 0) return;
  ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, connection.fd, nullptr);
  ::close(connection.fd);
  connection.fd = -1;
  mQueue.push_back(Message{number, QUEN_CAT_PEER_GONE, std::string(), mNextSerial++});
  if (connection.pid > 0) {
    // The descriptor closes a moment before the process is reapable; a peer that only
    // closed its end and lives on is reaped later, at the latest by quen_kill or deinit.
    if (reapWithin(connection.pid, REAP_AFTER_EOF_MS)) connection.pid = 0;
  }
}

bool Bus::readOne(int number) {
  Connection* connection = find(number);
  if (connection == nullptr || connection->fd < 0) return false;
  DecodedFrame frame;
  switch (Quen::receiveFrame(connection->fd, false, mBuffer, frame)) {
    case Received::NOTHING:
      return false;
    case Received::MALFORMED:
      ++sDropped;
      return true;
    case Received::CLOSED:
      closeConnection(number, *connection);
      return true;
    case Received::FRAME:
      break;
  }
  Message message{number, frame.category, std::string(frame.text, frame.length), mNextSerial++};
  if (number == 0 && Quen::isControlCategory(frame.category))
    mControl.push_back(std::move(message));
  else
    mQueue.push_back(std::move(message));
  return true;
}

int Bus::pump(int timeoutMs) {
  mPollFds.clear();
  mPollNumbers.clear();
  for (const auto& entry : mConnections) {
    if (entry.second.fd < 0) continue;
    mPollFds.push_back(pollfd{entry.second.fd, POLLIN, 0});
    mPollNumbers.push_back(entry.first);
  }
  if (mPollFds.empty()) return 0;
  int count;
  do {
    count = ::poll(mPollFds.data(), mPollFds.size(), timeoutMs);
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return 0;
  // readOne may close a connection but never touches these lists.
  int read = 0;
  for (std::size_t i = 0; i < mPollFds.size(); ++i) {
    if (mPollFds[i].revents == 0) continue;
    readOne(mPollNumbers[i]);
    ++read;
  }
  return read;
}

bool Bus::send(int number, int category, const char* text, std::size_t length) {
  char buffer[Quen::FRAME_MAX_SIZE];
  const std::size_t size = Quen::encodeFrame(category, text, length, buffer, sizeof buffer);
  if (size == 0) return false;
  for (;;) {
    Connection* connection = find(number);
    if (connection == nullptr || connection->fd < 0) return false;
    const ssize_t sent = ::send(connection->fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == static_cast<ssize_t>(size)) return true;
    if (sent >= 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd poller{connection->fd, POLLIN | POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&poller, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return false;
    if ((poller.revents & (POLLIN | POLLHUP | POLLERR)) != 0) readOne(number);
  }
}

bool Bus::control(int category, const std::string& text, std::string* answer) {
  mControl.clear();
  if (!send(0, category, text.data(), text.size())) return false;
  const long long deadline = nowMs() + CONTROL_TIMEOUT_MS;
  for (;;) {
    while (!mControl.empty()) {
      Message reply = std::move(mControl.front());
      mControl.pop_front();
      if (reply.category != Quen::CTL_ACK && reply.category != Quen::CTL_NAK) continue;
      if (answer != nullptr) *answer = reply.text;
      return reply.category == Quen::CTL_ACK;
    }
    Connection* daemon = find(0);
    if (daemon == nullptr || daemon->fd < 0) return false;
    const long long left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd poller{daemon->fd, POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) readOne(0);
  }
}

bool Bus::take(int number, int* category, char* text, std::size_t capacity, bool readNow) {
  int index = queuedIndex(number);
  while (index < 0 && readNow && readOne(number)) index = queuedIndex(number);
  if (index < 0) return false;
  Message& message = mQueue[static_cast<std::size_t>(index)];
  const std::size_t length =
      message.text.size() < capacity - 1 ? message.text.size() : capacity - 1;
  std::memcpy(text, message.text.data(), length);
  text[length] = '\0';
  *category = message.category;
  mQueue.erase(mQueue.begin() + index);
  return true;
}

bool Bus::kill(int number) {
  auto it = mConnections.find(number);
  if (it == mConnections.end() || it->second.pid < 0) return false;
  Connection connection = it->second;
  if (connection.fd >= 0) {
    ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, connection.fd, nullptr);
    ::close(connection.fd);
  }
  mConnections.erase(it);
  dropQueued(number);
  if (connection.pid > 0) {
    ::kill(connection.pid, SIGTERM);
    if (!reapWithin(connection.pid, KILL_GRACE_MS)) {
      ::kill(connection.pid, SIGKILL);
      reapBlocking(connection.pid);
    }
  }
  reapDeferred();
  return true;
}

std::unique_ptr<Bus> sBus;
QuenCallback sCallback = nullptr;
// Changes with every init and deinit, so that code resuming after a callback can tell
// that the callback ended the bus (quen_deinit) and must not touch it any more.
unsigned sGeneration = 0;

bool parseFd(const char* text, int& fd) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 1 << 20) return false;
  fd = static_cast<int>(value);
  return true;
}

/// Takes over the descriptor that a launching parent passed down, if it is one.
int adoptParentFd() {
  const char* value = std::getenv(PARENT_FD_VARIABLE);
  int fd = -1;
  const bool given = parseFd(value, fd);
  ::unsetenv(PARENT_FD_VARIABLE);
  if (!given) return -1;
  struct stat info;
  int type = 0;
  socklen_t length = sizeof type;
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
    return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

bool startDaemon(const std::string& socketPath) {
  const char* configured = std::getenv("QUEN_DAEMON");
  const std::string daemon =
      configured != nullptr && *configured != '\0' ? configured : Quen::findProgram("quend");
  if (daemon.empty()) return false;
  std::vector<std::string> args = {daemon, "--socket", socketPath};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The daemon is the user's, not the application's: nothing it says while starting
    // (such as finding another daemon that won a race) may land in the application's
    // output. Its log file beside the socket records the rest.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(daemon.c_str(), argv.data());
    ::_exit(127);
  }
  // quend detaches: this first process ends once the daemon listens (or found another).
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  // An application that reaps its children itself leaves nothing to wait for here; the
  // connection attempts that follow tell whether the daemon came up.
  if (result < 0 && errno == ECHILD) return true;
  return result == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int connectDaemon(const std::string& socketPath) {
  int fd = Quen::connectTo(socketPath);
  if (fd >= 0 || (errno != ENOENT && errno != ECONNREFUSED)) return fd;
  const char* noAutostart = std::getenv("QUEN_NO_AUTOSTART");
  if (noAutostart != nullptr && std::strcmp(noAutostart, "1") == 0) return -1;
  if (!startDaemon(socketPath)) return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fd = Quen::connectTo(socketPath);
    if (fd >= 0) return fd;
    sleepMs(10);
  }
  return -1;
}

std::string baseName(const char* path) {
  if (path == nullptr || *path == '\0') return "unknown";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
}

void writeError(char* errorText, const std::string& reason) {
  if (errorText != nullptr) std::snprintf(errorText, QUEN_ERROR_BUFFER_SIZE, "%s", reason.c_str());
}

/// The blank-separated words of `options`; runs of blanks count as one.
std::vector<std::string> splitOptions(const char* options) {
  std::vector<std::string> words;
  if (options == nullptr) return words;
  std::string word;
  for (const char* p = options;; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word.push_back(*p);
    }
  }
  return words;
}

int dispatchFront() {
  const Message& front = sBus->queue().front();
  const uint64_t serial = front.serial;
  const int connection = front.connection;
  const unsigned generation = sGeneration;
  if (sCallback != nullptr) sCallback(connection);
  if (!sBus || sGeneration != generation) return 1;
  // A message that the callback left is dropped: kept, it would come back on every
  // later call and starve the messages behind it.
  sBus->dropSerial(serial);
  return 1;
}

}  // namespace

extern "C" {

int quen_init(int* argc, char** argv, int* id) {
  if (sBus || argc == nullptr || *argc < 0 || (*argc > 0 && argv == nullptr)) return 0;
  std::string socketPath = Quen::defaultSocketPath();
  std::vector<char*> kept;
  for (int i = 0; i < *argc; ++i) {
    const char* arg = argv[i];
    if (i > 0 && arg != nullptr && std::strcmp(arg, "--quen-socket") == 0) {
      if (i + 1 >= *argc || argv[i + 1] == nullptr) return 0;
      socketPath = argv[++i];
    } else if (i > 0 && arg != nullptr && std::strncmp(arg, "--quen-socket=", 14) == 0) {
      socketPath = arg + 14;
    } else {
      kept.push_back(argv[i]);
    }
  }

  const int parentFd = adoptParentFd();
  auto bus = std::make_unique<Bus>();
  if (!bus->open()) {
    closeFd(parentFd);
    return 0;
  }
  const int daemonFd = connectDaemon(socketPath);
  unsigned uid = 0;
  int daemonPid = 0;
  if (daemonFd < 0 || !Quen::peerCredentials(daemonFd, uid, daemonPid) || uid != ::geteuid() ||
      !bus->addConnection(0, daemonFd, -1)) {
    closeFd(daemonFd);
    closeFd(parentFd);
    return 0;
  }
  if (!bus->control(Quen::CTL_HELLO, baseName(*argc > 0 ? argv[0] : nullptr), nullptr)) {
    closeFd(parentFd);
    return 0;
  }
  if (parentFd >= 0) {
    const int number = bus->newConnectionNumber();
    if (!bus->addConnection(number, parentFd, -1)) {
      closeFd(parentFd);
      return 0;
    }
    bus->mParent = number;
  }

  if (kept.size() != static_cast<std::size_t>(*argc)) {
    for (std::size_t i = 0; i < kept.size(); ++i) argv[i] = kept[i];
    argv[kept.size()] = nullptr;
    *argc = static_cast<int>(kept.size());
  }
  if (id != nullptr) *id = static_cast<int>(::getpid());
  sBus = std::move(bus);
  sBus->syncWake();
  ++sGeneration;
  return 1;
}

int quen_deinit(void) {
  sCallback = nullptr;
  if (!sBus) return 0;
  std::unique_ptr<Bus> bus = std::move(sBus);
  ++sGeneration;
  bus->shutdown();
  return 1;
}

void quen_set_callback(QuenCallback callback) { sCallback = callback; }

int quen_set_status(int connection, const char* status) {
  if (!sBus || connection != 0 || status == nullptr) return 0;
  sBus->mStatus = status;
  return 1;
}

int quen_send_status_to_daemon(int connection) {
  if (!sBus || connection != 0) return 0;
  const int result = sBus->control(Quen::CTL_STATUS, sBus->mStatus, nullptr) ? 1 : 0;
  sBus->syncWake();
  return result;
}

int quen_recv_msg(int connection, int* category, char* text) {
  if (!sBus || category == nullptr || text == nullptr) return 0;
  const bool taken = sBus->take(connection, category, text, QUEN_RECV_BUFFER_SIZE, true);
  sBus->syncWake();
  return taken ? 1 : 0;
}

int quen_send_msg(int connection, int category, const char* text, int length) {
  if (!sBus || length < 0 || (text == nullptr && length > 0)) return 0;
  const std::size_t size = length > 0        ? static_cast<std::size_t>(length)
                           : text != nullptr ? std::strlen(text)
                                             : 0;
  if (size > QUEN_MAX_TEXT) return 0;
  const bool sent = sBus->send(connection, category, text, size);
  sBus->syncWake();
  return sent ? 1 : 0;
}

int quen_invoke(int* connection, const char* program, const char* a, const char* options, int b,
                char* errorText, const char* c) {
  (void)a;
  (void)b;
  (void)c;
  if (errorText != nullptr) errorText[0] = '\0';
  if (!sBus) {
    writeError(errorText, "the bus is not initialized");
    return 0;
  }
  if (connection == nullptr || program == nullptr || *program == '\0') {
    writeError(errorText, "no program given");
    return 0;
  }
  const std::string path = Quen::findProgram(program);
  if (path.empty()) {
    writeError(errorText, std::string("program not found: ") + program);
    return 0;
  }

  std::vector<std::string> args = splitOptions(options);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    writeError(errorText, std::string("cannot create a connection: ") + std::strerror(errno));
    return 0;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    writeError(errorText, std::string("cannot create a pipe: ") + std::strerror(errno));
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
  }
  // Everything the child needs is built before fork: after it, only exec-safe calls.
  std::vector<std::string> environment;
  const std::string prefix = std::string(PARENT_FD_VARIABLE) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.push_back(*entry);
  environment.push_back(prefix + std::to_string(pair[1]));
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t parentPid = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    writeError(errorText,
               std::string("cannot start ") + program + ": fork failed: " + std::strerror(errno));
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(report[0]);
    ::close(report[1]);
    return 0;
  }
  if (pid == 0) {
    // A peer never outlives the process that launched it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parentPid) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::fcntl(pair[1], F_SETFD, 0);
    ::execve(path.c_str(), argv.data(), envp.data());
    const int error = errno;
    ssize_t ignored = ::write(report[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(pair[1]);
  ::close(report[1]);
  int childError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    reapBlocking(pid);
    ::close(pair[0]);
    writeError(errorText, "cannot execute " + path + ": " + std::strerror(childError));
    return 0;
  }
  const int number = sBus->newConnectionNumber();
  if (!sBus->addConnection(number, pair[0], pid)) {
    ::close(pair[0]);
    ::kill(pid, SIGKILL);
    reapBlocking(pid);
    writeError(errorText, std::string("cannot watch the connection: ") + std::strerror(errno));
    return 0;
  }
  *connection = number;
  return 1;
}

int quen_kill(int connection) {
  if (!sBus) return 0;
  const bool killed = sBus->kill(connection);
  sBus->syncWake();
  return killed ? 1 : 0;
}

int quen_wait(int connection, int* category, char* text, void* d, int e, int f) {
  (void)d;
  (void)e;
  (void)f;
  if (!sBus || category == nullptr || text == nullptr) return 0;
  for (;;) {
    // Only the queue is looked at here: what the socket holds, the poll below reports.
    if (sBus->take(connection, category, text, QUEN_WAIT_BUFFER_SIZE, false)) {
      sBus->syncWake();
      return 1;
    }
    Connection* peer = sBus->find(connection);
    if (peer == nullptr || peer->fd < 0) {
      sBus->syncWake();
      return 0;
    }
    sBus->pump(-1);
  }
}

int quen_recv_read_and_parse_message(int unused) {
  (void)unused;
  if (!sBus) return 0;
  while (sBus->queue().empty()) {
    if (!sBus->hasOpenConnection()) return 0;
    sBus->pump(-1);
  }
  dispatchFront();
  if (sBus) sBus->syncWake();
  return 1;
}

int quen_parent(void) { return sBus ? sBus->mParent : -1; }

int quen_fd(void) { return sBus ? sBus->watchFd() : -1; }

int quen_dispatch_pending(void) {
  if (!sBus) return 0;
  // Bounded, so that a peer that floods its connection cannot hold the event loop here.
  for (int round = 0; round < 64 && sBus->pump(0) > 0; ++round) {
  }
  std::size_t waiting = sBus->queue().size();
  int dispatched = 0;
  const unsigned generation = sGeneration;
  while (waiting-- > 0 && !sBus->queue().empty()) {
    dispatchFront();
    ++dispatched;
    if (!sBus || sGeneration != generation) return dispatched;
  }
  sBus->reapDeferred();
  sBus->syncWake();
  return dispatched;
}

unsigned long quen_dropped_frames(void) { return Bus::sDropped; }

}  // extern "C"
