#include "Daemon.h"

#include "Channel.h"
#include "Frame.h"
#include "Paths.h"
#include "Request.h"

#include <orvane/bus/quen.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace Quen {

namespace {

constexpr uint64_t LISTEN_TAG = 1ull << 32;
constexpr uint64_t SIGNAL_TAG = (1ull << 32) + 1;
constexpr int FRAMES_PER_WAKE = 64;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool addWatch(int epollFd, int fd, uint64_t tag) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = tag;
  return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

long readPid(int fd) {
  char text[32] = {0};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  return got > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

void logLine(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local;
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s quend[%d]: %s\n", stamp, static_cast<int>(::getpid()), text);
  std::fflush(stderr);
}

Daemon::Daemon(std::string socketPath)
    : mSocketPath(std::move(socketPath)), mPidPath(mSocketPath + ".pid") {}

Daemon::~Daemon() {
  // The socket and pid file go before the clients are closed, so that a client that sees
  // its connection end (quenctl stop) finds the path free.
  if (mOwnsSocket) {
    // Only the socket this daemon bound goes; a successor's socket stays.
    struct stat info;
    if (::lstat(mSocketPath.c_str(), &info) == 0 && info.st_dev == mSocketDev &&
        info.st_ino == mSocketIno)
      ::unlink(mSocketPath.c_str());
  }
  if (mLockFd >= 0) {
    ::unlink(mPidPath.c_str());
    closeFd(mLockFd);
  }
  for (auto& entry : mClients) ::close(entry.first);
  mClients.clear();
  closeFd(mListenFd);
  closeFd(mEpollFd);
  closeFd(mSignalFd);
  closeFd(mSpareFd);
}

Daemon::Setup Daemon::setup(std::string& error, long& otherPid) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  if (mSocketPath.empty() || mSocketPath.size() >= sizeof address.sun_path) {
    error = "socket path too long or empty: " + mSocketPath;
    return Setup::FAILED;
  }
  if (!preparePrivateDir(dirName(mSocketPath), true, error)) return Setup::FAILED;

  mLockFd = ::open(mPidPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (mLockFd < 0) {
    error = "cannot open " + mPidPath + ": " + std::strerror(errno);
    return Setup::FAILED;
  }
  int locked;
  do {
    locked = ::flock(mLockFd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int saved = errno;
    otherPid = readPid(mLockFd);
    ::close(mLockFd);
    mLockFd = -1;
    if (saved == EWOULDBLOCK) return Setup::ALREADY_RUNNING;
    error = "cannot lock " + mPidPath + ": " + std::strerror(saved);
    return Setup::FAILED;
  }
  const std::string pidText = std::to_string(::getpid()) + "\n";
  if (::ftruncate(mLockFd, 0) != 0 || ::pwrite(mLockFd, pidText.data(), pidText.size(), 0) !=
                                          static_cast<ssize_t>(pidText.size())) {
    error = "cannot write " + mPidPath + ": " + std::strerror(errno);
    return Setup::FAILED;
  }

  // Holding the lock, any socket file at the path belongs to a daemon that died.
  struct stat info;
  if (::lstat(mSocketPath.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      error = "refusing " + mSocketPath + ": not a socket";
      return Setup::FAILED;
    }
    if (::unlink(mSocketPath.c_str()) != 0) {
      error = "cannot remove stale socket " + mSocketPath + ": " + std::strerror(errno);
      return Setup::FAILED;
    }
    logLine("replaced stale socket %s", mSocketPath.c_str());
  }

  mListenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (mListenFd < 0) {
    error = std::string("cannot create socket: ") + std::strerror(errno);
    return Setup::FAILED;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, mSocketPath.data(), mSocketPath.size());
  const mode_t previous = ::umask(077);
  const int bound = ::bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  ::umask(previous);
  if (bound != 0) {
    error = "cannot bind " + mSocketPath + ": " + std::strerror(bindError);
    return Setup::FAILED;
  }
  mOwnsSocket = true;
  if (::lstat(mSocketPath.c_str(), &info) == 0) {
    mSocketDev = info.st_dev;
    mSocketIno = info.st_ino;
  }
  if (::listen(mListenFd, 64) != 0) {
    error = std::string("cannot listen: ") + std::strerror(errno);
    return Setup::FAILED;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  mSignalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  mEpollFd = ::epoll_create1(EPOLL_CLOEXEC);
  mSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (mSignalFd < 0 || mEpollFd < 0 || !addWatch(mEpollFd, mListenFd, LISTEN_TAG) ||
      !addWatch(mEpollFd, mSignalFd, SIGNAL_TAG)) {
    error = std::string("cannot set up the event loop: ") + std::strerror(errno);
    return Setup::FAILED;
  }
  return Setup::READY;
}

int Daemon::run() {
  // Logged here rather than at set-up: a detaching daemon has its log file by now, so
  // the line never lands on the standard error of the application that started it.
  logLine("listening on %s", mSocketPath.c_str());
  epoll_event events[32];
  while (!mStop) {
    int count;
    do {
      count = ::epoll_wait(mEpollFd, events, 32, -1);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      logLine("event loop failed: %s", std::strerror(errno));
      return 1;
    }
    for (int i = 0; i < count && !mStop; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == LISTEN_TAG) {
        acceptClients();
      } else if (tag == SIGNAL_TAG) {
        signalfd_siginfo info;
        if (::read(mSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          logLine("stopping on signal %u", info.ssi_signo);
          mStop = true;
        }
      } else {
        serve(static_cast<int>(tag));
      }
    }
  }
  return 0;
}

void Daemon::acceptClients() {
  // Bounded, so that a flood of connections cannot keep signals and clients waiting.
  for (int round = 0; round < 64; ++round) {
    const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && mSpareFd >= 0) {
        // Out of descriptors: the waiting connection would keep the listener readable
        // and the loop spinning, so the spare descriptor makes room to refuse it.
        closeFd(mSpareFd);
        const int refused = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) {
          logLine("refused connection: out of descriptors");
          ::close(refused);
        }
        mSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Without a free descriptor accept fails even when nobody waits, so only a
        // refused connection says that another may be waiting.
        if (refused < 0) return;
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        logLine("cannot accept: %s", std::strerror(errno));
      return;
    }
    unsigned uid = 0;
    int pid = 0;
    if (!peerCredentials(fd, uid, pid)) {
      logLine("refused connection: credentials unknown (%s)", std::strerror(errno));
      ::close(fd);
      continue;
    }
    if (uid != ::geteuid()) {
      logLine("refused connection from pid %d (uid %u): another user", pid, uid);
      ::close(fd);
      continue;
    }
    // A client that stops reading holds a reply at most this long before it is dropped.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!addWatch(mEpollFd, fd, static_cast<uint64_t>(fd))) {
      logLine("cannot watch a client: %s", std::strerror(errno));
      ::close(fd);
      continue;
    }
    Client client;
    client.pid = pid;
    client.since = static_cast<long long>(std::time(nullptr));
    mClients[fd] = client;
  }
}

void Daemon::serve(int fd) {
  static FrameBuffer buffer;
  for (int i = 0; i < FRAMES_PER_WAKE && mClients.count(fd) != 0 && !mStop; ++i) {
    DecodedFrame frame;
    switch (receiveFrame(fd, false, buffer, frame)) {
      case Received::NOTHING:
        return;
      case Received::CLOSED:
        dropClient(fd);
        return;
      case Received::MALFORMED:
        ++mMalformed;
        logLine("dropped a malformed frame from pid %d (%lu so far)", mClients[fd].pid, mMalformed);
        continue;
      case Received::FRAME:
        handle(fd, frame.category, frame.text, frame.length);
        continue;
    }
  }
}

void Daemon::handle(int fd, int category, const char* text, std::size_t length) {
  // Application categories sent to connection 0 have no receiver here.
  if (!isControlCategory(category)) return;
  Client& client = mClients[fd];
  const Request request = parseRequest(category, text, length);
  switch (request.kind) {
    case Request::INVALID:
      reply(fd, CTL_NAK, request.error);
      return;
    case Request::HELLO:
      client.registered = true;
      client.program = request.text;
      client.since = static_cast<long long>(std::time(nullptr));
      logLine("pid %d (%s) connected", client.pid, client.program.c_str());
      reply(fd, CTL_ACK, std::to_string(client.pid));
      return;
    case Request::STATUS:
      client.status = request.text;
      reply(fd, CTL_ACK, std::string());
      return;
    case Request::PING:
      reply(fd, CTL_ACK, std::to_string(::getpid()));
      return;
    case Request::STOP:
      logLine("stopping on request of pid %d", client.pid);
      reply(fd, CTL_ACK, std::string());
      mStop = true;
      return;
    case Request::LIST: {
      std::vector<int> fds;
      for (const auto& entry : mClients)
        if (entry.second.registered) fds.push_back(entry.first);
      int listed = 0;
      for (int other : fds) {
        const Client& shown = mClients[other];
        ListEntry line{shown.pid, shown.program, shown.status, shown.since};
        if (!reply(fd, CTL_ENTRY, formatEntry(line))) return;
        ++listed;
      }
      reply(fd, CTL_ACK, std::to_string(listed));
      return;
    }
    case Request::TERMINATE: {
      std::vector<int> targets;
      for (const auto& entry : mClients)
        if (entry.second.registered && entry.second.pid == request.pid)
          targets.push_back(entry.first);
      int delivered = 0;
      for (int target : targets)
        if (reply(target, QUEN_CAT_TERMINATE, "terminate")) ++delivered;
      if (mClients.count(fd) == 0) return;
      if (delivered == 0) {
        reply(fd, CTL_NAK, "no process " + std::to_string(request.pid) + " on the bus");
        return;
      }
      logLine("sent terminate to pid %d on request of pid %d", request.pid, mClients[fd].pid);
      reply(fd, CTL_ACK, std::to_string(request.pid));
      return;
    }
  }
}

bool Daemon::reply(int fd, int category, const std::string& text) {
  if (mClients.count(fd) == 0) return false;
  if (sendFrame(fd, category, text.data(), text.size())) return true;
  logLine("dropping pid %d: %s", mClients[fd].pid, std::strerror(errno));
  dropClient(fd);
  return false;
}

void Daemon::dropClient(int fd) {
  auto it = mClients.find(fd);
  if (it == mClients.end()) return;
  if (it->second.registered)
    logLine("pid %d (%s) disconnected", it->second.pid, it->second.program.c_str());
  ::epoll_ctl(mEpollFd, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  mClients.erase(it);
}

}  // namespace Quen
