#include "Daemon.h"

#include "Channel.h"
#include "Frame.h"
#include "Paths.h"
#include "Printable.h"
#include "Request.h"

#include <quen/quen.h>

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
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace Quen {

namespace {

constexpr uint64_t LISTEN_TAG = 1ull << 32;
constexpr uint64_t SIGNAL_TAG = (1ull << 32) + 1;
constexpr int FRAMES_PER_WAKE = 64;

bool watch(int epollFd, int op, int fd, uint32_t events, uint64_t tag) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  return ::epoll_ctl(epollFd, op, fd, &event) == 0;
}

long readPid(int fd) {
  char text[32] = {0};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  return got > 0 ? std::strtol(text, nullptr, 10) : 0;
}

bool sameFile(const struct stat& info, dev_t dev, ino_t ino) {
  return info.st_dev == dev && info.st_ino == ino;
}

}  // namespace

Daemon::Daemon(std::string socketPath, unsigned idleExitSeconds)
    : mSocketPath(std::move(socketPath)),
      mPidPath(mSocketPath + ".pid"),
      mIdleLimit(idleExitSeconds) {}

Daemon::~Daemon() {
  // The socket and pid file go before the clients are closed, so that a client that sees
  // its connection end (quenctl stop) finds the path free. Each goes only while it is
  // still this daemon's: a successor may have replaced either.
  struct stat info;
  if (mOwnsSocket && ::lstat(mSocketPath.c_str(), &info) == 0 &&
      sameFile(info, mSocketDev, mSocketIno))
    ::unlink(mSocketPath.c_str());
  if (mLockFd) {
    if (ownsPidFile()) ::unlink(mPidPath.c_str());
    mLockFd.reset();
  }
  mClients.clear();
  mListenFd.reset();
  mEpollFd.reset();
  mSignalFd.reset();
  mSpareFd.reset();
}

Daemon::Setup Daemon::claimPidFile(std::string& error, long& otherPid) {
  // A daemon that ends between our open and our lock removes the file we opened, and a
  // successor may lock a new one at the path; the lock counts only on the file that the
  // path still names once it is held.
  for (int attempt = 0; attempt < 8; ++attempt) {
    mLockFd.reset(::open(mPidPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!mLockFd) {
      error = "cannot open " + mPidPath + ": " + std::strerror(errno);
      return Setup::FAILED;
    }
    if (retryOnEintr([&] { return ::flock(mLockFd.get(), LOCK_EX | LOCK_NB); }) != 0) {
      const int saved = errno;
      otherPid = readPid(mLockFd.get());
      mLockFd.reset();
      if (saved == EWOULDBLOCK) return Setup::ALREADY_RUNNING;
      error = "cannot lock " + mPidPath + ": " + std::strerror(saved);
      return Setup::FAILED;
    }
    struct stat held;
    struct stat named;
    if (::fstat(mLockFd.get(), &held) != 0) {
      error = "cannot use " + mPidPath + ": " + std::strerror(errno);
      mLockFd.reset();
      return Setup::FAILED;
    }
    if (!S_ISREG(held.st_mode)) {
      error = "refusing " + mPidPath + ": not a regular file";
      mLockFd.reset();
      return Setup::FAILED;
    }
    if (::lstat(mPidPath.c_str(), &named) == 0 && sameFile(named, held.st_dev, held.st_ino)) {
      mPidDev = held.st_dev;
      mPidIno = held.st_ino;
      return Setup::READY;
    }
    mLockFd.reset();
  }
  error = "cannot hold " + mPidPath + ": it keeps being replaced";
  return Setup::FAILED;
}

bool Daemon::ownsPidFile() const {
  struct stat named;
  return ::lstat(mPidPath.c_str(), &named) == 0 && sameFile(named, mPidDev, mPidIno) &&
         readPid(mLockFd.get()) == static_cast<long>(::getpid());
}

Daemon::Setup Daemon::setup(std::string& error, long& otherPid) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  if (mSocketPath.empty() || mSocketPath.size() >= sizeof address.sun_path) {
    error = "socket path too long or empty: " + mSocketPath;
    return Setup::FAILED;
  }
  // Only the default folder is made; a folder named by the user must exist, so that a
  // mistyped path fails instead of serving where nobody looks.
  const std::string dir = dirName(mSocketPath);
  if (!preparePrivateDir(dir, isDefaultSocketDir(dir), error)) return Setup::FAILED;

  const Setup claimed = claimPidFile(error, otherPid);
  if (claimed != Setup::READY) return claimed;
  const std::string pidText = std::to_string(::getpid()) + "\n";
  const bool written = ::ftruncate(mLockFd.get(), 0) == 0 &&
                       ::pwrite(mLockFd.get(), pidText.data(), pidText.size(), 0) ==
                           static_cast<ssize_t>(pidText.size());
  if (!written) {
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
    mLog.line("state", "replaced stale socket %s", printable(mSocketPath).c_str());
  }

  mListenFd.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!mListenFd) {
    error = std::string("cannot create socket: ") + std::strerror(errno);
    return Setup::FAILED;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, mSocketPath.data(), mSocketPath.size());
  const mode_t previous = ::umask(077);
  const int bound = ::bind(mListenFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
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
  if (::listen(mListenFd.get(), 64) != 0) {
    error = std::string("cannot listen: ") + std::strerror(errno);
    return Setup::FAILED;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  mSignalFd.reset(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  mEpollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
  mSpareFd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!mSignalFd || !mEpollFd ||
      !watch(mEpollFd.get(), EPOLL_CTL_ADD, mListenFd.get(), EPOLLIN, LISTEN_TAG) ||
      !watch(mEpollFd.get(), EPOLL_CTL_ADD, mSignalFd.get(), EPOLLIN, SIGNAL_TAG)) {
    error = std::string("cannot set up the event loop: ") + std::strerror(errno);
    return Setup::FAILED;
  }
  mIdleSince = Clock::now();
  return Setup::READY;
}

int Daemon::run() {
  // Logged here rather than at set-up: a detaching daemon has its log file by now, so
  // the line never lands on the standard error of the application that started it.
  mLog.line("state", "listening on %s", printable(mSocketPath).c_str());
  epoll_event events[32];
  int status = 0;
  while (!mStop) {
    const int count = retryOnEintr(
        [&] { return ::epoll_wait(mEpollFd.get(), events, 32, waitMs(Clock::now())); });
    if (count < 0) {
      mLog.line("state", "event loop failed: %s", std::strerror(errno));
      status = 1;
      break;
    }
    for (int i = 0; i < count && !mStop; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == LISTEN_TAG) {
        acceptClients();
      } else if (tag == SIGNAL_TAG) {
        signalfd_siginfo info;
        if (::read(mSignalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          mLog.line("state", "stopping on signal %u", info.ssi_signo);
          mStop = true;
        }
      } else {
        const int fd = static_cast<int>(tag);
        if ((events[i].events & EPOLLOUT) != 0 && !flush(fd)) continue;
        if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) serve(fd);
      }
    }
    if (!mStop) expire(Clock::now());
  }
  // Replies still waiting get one more chance without waiting, such as the answer to
  // a stop request that found its client's socket full.
  std::vector<int> pending;
  for (const auto& entry : mClients)
    if (entry.second.outputStart < entry.second.output.size()) pending.push_back(entry.first);
  for (const int fd : pending) flush(fd);
  mLog.flush(Clock::now(), true);
  return status;
}

int Daemon::waitMs(Clock::time_point now) const {
  Clock::time_point next = mLog.nextSummary();
  if (!mFirstFrameDeadlines.empty() && mFirstFrameDeadlines.front().when < next)
    next = mFirstFrameDeadlines.front().when;
  if (mIdleLimit.count() > 0 && mClients.empty() && mIdleSince + mIdleLimit < next)
    next = mIdleSince + mIdleLimit;
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void Daemon::expire(Clock::time_point now) {
  while (!mFirstFrameDeadlines.empty() && mFirstFrameDeadlines.front().when <= now) {
    const FirstFrameDeadline due = mFirstFrameDeadlines.front();
    mFirstFrameDeadlines.pop_front();
    const auto it = mClients.find(due.fd);
    if (it == mClients.end() || it->second.serial != due.serial || it->second.spoken) continue;
    mLog.line("silent connection", "closed the connection of pid %d: nothing sent within %lld s",
              it->second.pid, static_cast<long long>(FIRST_FRAME_LIMIT.count()));
    dropClient(due.fd);
  }
  mLog.flush(now, false);
  if (mIdleLimit.count() > 0 && mClients.empty() && now - mIdleSince >= mIdleLimit) {
    // A connection may be waiting that the event loop has not reported yet.
    acceptClients();
    if (mClients.empty()) {
      mLog.line("state", "stopping: no clients for %lld s",
                static_cast<long long>(mIdleLimit.count()));
      mStop = true;
    }
  }
}

void Daemon::acceptClients() {
  // Bounded, so that a flood of connections cannot keep signals and clients waiting.
  for (int round = 0; round < 64; ++round) {
    Fd fd(retryOnEintr([&] {
      return ::accept4(mListenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }));
    if (!fd) {
      if (errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && mSpareFd) {
        // Out of descriptors: the waiting connection would keep the listener readable
        // and the loop spinning, so the spare descriptor makes room to refuse it.
        mSpareFd.reset();
        Fd refused(::accept4(mListenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const bool wasWaiting = refused.valid();
        if (wasWaiting) mLog.line("refused connection", "refused connection: out of descriptors");
        refused.reset();
        mSpareFd.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // Without a free descriptor accept fails even when nobody waits, so only a
        // refused connection says that another may be waiting.
        if (!wasWaiting) return;
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        mLog.line("accept failed", "cannot accept: %s", std::strerror(errno));
      return;
    }
    unsigned uid = 0;
    int pid = 0;
    if (!peerCredentials(fd.get(), uid, pid)) {
      mLog.line("refused connection", "refused connection: credentials unknown (%s)",
                std::strerror(errno));
      continue;
    }
    if (uid != ::geteuid()) {
      mLog.line("refused connection", "refused connection from pid %d (uid %u): another user", pid,
                uid);
      continue;
    }
    const int number = fd.get();
    if (!watch(mEpollFd.get(), EPOLL_CTL_ADD, number, EPOLLIN, static_cast<uint64_t>(number))) {
      mLog.line("accept failed", "cannot watch a client: %s", std::strerror(errno));
      continue;
    }
    Client client;
    client.connection = std::move(fd);
    client.serial = ++mSerial;
    client.pid = pid;
    client.since = static_cast<long long>(std::time(nullptr));
    mFirstFrameDeadlines.push_back({Clock::now() + FIRST_FRAME_LIMIT, number, client.serial});
    mClients[number] = std::move(client);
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
        mLog.line("malformed frame", "dropped a malformed frame from pid %d (%lu so far)",
                  mClients[fd].pid, mMalformed);
        continue;
      case Received::FRAME:
        mClients[fd].spoken = true;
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
      mLog.line("connected", "pid %d (%s) connected", client.pid, client.program.c_str());
      reply(fd, CTL_ACK, std::to_string(client.pid));
      listingChanged();
      return;
    case Request::STATUS: {
      const bool changed = client.registered && client.status != request.text;
      client.status = request.text;
      reply(fd, CTL_ACK, std::string());
      if (changed) listingChanged();
      return;
    }
    case Request::WATCH:
      client.watching = true;
      client.toldOfChange = false;
      reply(fd, CTL_ACK, std::string());
      return;
    case Request::PING:
      reply(fd, CTL_ACK, std::to_string(::getpid()));
      return;
    case Request::STOP:
      mLog.line("state", "stopping on request of pid %d", client.pid);
      reply(fd, CTL_ACK, std::string());
      mStop = true;
      return;
    case Request::LIST: {
      // The listing shows every change so far; the next one is told again.
      client.toldOfChange = false;
      std::vector<int> fds;
      for (const auto& entry : mClients)
        if (entry.second.registered) fds.push_back(entry.first);
      // Only the first frame is held to the limit: a client that asks for a listing is
      // judged by what it left unread before, not by how large the listing is.
      int listed = 0;
      for (int other : fds) {
        const Client& shown = mClients.at(other);
        ListEntry line{shown.pid, shown.program, shown.status, shown.since};
        if (!reply(fd, CTL_ENTRY, formatEntry(line), listed == 0)) return;
        ++listed;
      }
      reply(fd, CTL_ACK, std::to_string(listed), listed == 0);
      return;
    }
    case Request::TERMINATE: {
      const int asking = client.pid;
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
      mLog.line("terminate", "sent terminate to pid %d on request of pid %d", request.pid, asking);
      reply(fd, CTL_ACK, std::to_string(request.pid));
      return;
    }
  }
}

Daemon::Sent Daemon::sendFrame(int fd, const Client& client, const char* frame, std::size_t size) {
  const ssize_t sent =
      retryOnEintr([&] { return ::send(fd, frame, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
  if (sent == static_cast<ssize_t>(size)) return Sent::ALL;
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::FULL;
  mLog.line("dropped client", "dropping pid %d: %s", client.pid,
            sent >= 0 ? "short send" : std::strerror(errno));
  dropClient(fd);
  return Sent::DROPPED;
}

bool Daemon::reply(int fd, int category, const std::string& text, bool limited) {
  const auto it = mClients.find(fd);
  if (it == mClients.end()) return false;
  Client& client = it->second;
  char frame[FRAME_MAX_SIZE];
  const std::size_t size = encodeFrame(category, text.data(), text.size(), frame, sizeof frame);
  if (size == 0) return false;
  const std::size_t waiting = client.output.size() - client.outputStart;
  if (waiting == 0) {
    switch (sendFrame(fd, client, frame, size)) {
      case Sent::ALL:
        return true;
      case Sent::DROPPED:
        return false;
      case Sent::FULL:
        break;
    }
  } else if (limited && waiting + size > OUTPUT_LIMIT) {
    mLog.line("dropped client", "dropping pid %d: it leaves its replies unread (%zu bytes waiting)",
              client.pid, waiting);
    dropClient(fd);
    return false;
  }
  client.output.append(frame, size);
  watchOutput(fd, client, true);
  return true;
}

bool Daemon::flush(int fd) {
  const auto it = mClients.find(fd);
  if (it == mClients.end()) return false;
  Client& client = it->second;
  while (client.outputStart < client.output.size()) {
    FrameHeader header;
    std::memcpy(&header, client.output.data() + client.outputStart, FRAME_HEADER_SIZE);
    const std::size_t size = FRAME_HEADER_SIZE + header.length;
    const Sent sent = sendFrame(fd, client, client.output.data() + client.outputStart, size);
    if (sent == Sent::DROPPED) return false;
    if (sent == Sent::FULL) break;
    client.outputStart += size;
  }
  if (client.outputStart == client.output.size()) {
    // Released rather than kept: a queue that filled up once would otherwise hold its
    // memory for the rest of the connection.
    std::string().swap(client.output);
    client.outputStart = 0;
    watchOutput(fd, client, false);
  } else if (client.outputStart >= client.output.size() / 2) {
    // Sent frames are cut off once they are half of the buffer, so that a queue that
    // drains slowly costs amortised constant time per frame.
    client.output.erase(0, client.outputStart);
    client.outputStart = 0;
  }
  return true;
}

void Daemon::watchOutput(int fd, Client& client, bool on) {
  if (client.watchingOutput == on) return;
  const uint32_t events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
  if (watch(mEpollFd.get(), EPOLL_CTL_MOD, fd, events, static_cast<uint64_t>(fd)))
    client.watchingOutput = on;
}

void Daemon::dropClient(int fd) {
  auto it = mClients.find(fd);
  if (it == mClients.end()) return;
  const bool registered = it->second.registered;
  if (registered)
    mLog.line("disconnected", "pid %d (%s) disconnected", it->second.pid,
              it->second.program.c_str());
  ::epoll_ctl(mEpollFd.get(), EPOLL_CTL_DEL, fd, nullptr);
  mClients.erase(it);  // closes the connection
  if (mClients.empty()) mIdleSince = Clock::now();
  if (registered) listingChanged();
}

void Daemon::listingChanged() {
  // A reply may drop a watcher whose connection failed, so the watchers are collected
  // first. The notice is queued past the limit: there is at most one for each listing or
  // watch request, whose answer the limit already judged, and a watcher that is still
  // reading a long listing must not be dropped for it.
  std::vector<int> watchers;
  for (auto& [fd, client] : mClients) {
    if (!client.watching || client.toldOfChange) continue;
    client.toldOfChange = true;
    watchers.push_back(fd);
  }
  for (int fd : watchers) reply(fd, CTL_CHANGED, std::string(), false);
}

}  // namespace Quen
