#include "Bus.h"

#include "Frame.h"
#include "PeerLaunch.h"
#include "Wait.h"

#include <quen/quen.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Quen {

namespace {

constexpr uint64_t WAKE_TAG = UINT64_MAX;
constexpr int CONTROL_TIMEOUT_MS = 5000;
// How many posted requests may wait for their answers at once.
constexpr std::size_t POST_WINDOW = 32;
constexpr int REAP_AFTER_EOF_MS = 200;
/// A ring that has drained keeps at most this many slots, so that one flood does not
/// pin its memory for the rest of the process.
constexpr std::size_t KEPT_SLOTS = 64;

/// What one queued message counts against its connection's limit: its text and the
/// bookkeeping around it, so that a flood of empty messages is bounded too.
std::size_t queueCost(std::size_t length) { return length + sizeof(Message); }

/// Milliseconds left until `deadline` (-1 stays -1: no limit), never negative.
int leftUntil(long long deadline) {
  if (deadline < 0) return -1;
  const long long left = deadline - nowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

unsigned long Bus::sDropped = 0;
int Bus::sNextConnection = 1;

Message& MessageRing::pushBack() {
  if (mSize == mSlots.size()) {
    // Grow by moving the slots into order behind a fresh, larger array.
    std::vector<Message> grown(mSlots.empty() ? 8 : 2 * mSlots.size());
    for (std::size_t i = 0; i < mSize; ++i)
      grown[i] = std::move(mSlots[(mHead + i) % mSlots.size()]);
    mSlots = std::move(grown);
    mHead = 0;
  }
  Message& slot = mSlots[(mHead + mSize) % mSlots.size()];
  ++mSize;
  return slot;
}

void MessageRing::popFront() {
  mHead = (mHead + 1) % mSlots.size();
  if (--mSize == 0) {
    mHead = 0;
    if (mSlots.size() > KEPT_SLOTS) std::vector<Message>(KEPT_SLOTS).swap(mSlots);
  }
}

void MessageRing::clear() {
  std::vector<Message>().swap(mSlots);
  mHead = 0;
  mSize = 0;
}

// The epoll set is for event loops only (quen_fd): it watches the connections and the
// wake-up descriptor. The library's own waits poll the connections directly: poll passes
// on the sockets' synchronous wake-ups, which keeps a request and its reply on one
// processor, and it never sees the wake-up descriptor, so queued messages do not make
// those waits return at once.
bool Bus::open() {
  mEpoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  mWake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!mEpoll || !mWake) return false;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = WAKE_TAG;
  return ::epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, mWake.get(), &event) == 0;
}

bool Bus::addConnection(int number, Fd fd, pid_t pid) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = static_cast<uint64_t>(number);
  if (::epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) return false;
  Connection connection;
  connection.number = number;
  connection.fd = std::move(fd);
  connection.pid = pid;
  mConnections.push_back(std::move(connection));
  mPollDirty = true;
  return true;
}

void Bus::shutdown() {
  std::vector<pid_t> peers;
  for (const auto& connection : mConnections)
    if (connection.pid > 0) peers.push_back(connection.pid);
  mConnections.clear();
  mPollDirty = true;
  mQueuedCount = 0;
  mOwedAnswers = 0;
  // A forked child that exits runs this too; the peers are its parent's, not its own.
  if (::getpid() != mOwner) peers.clear();
  endPeers(peers);
  mEpoll.reset();
  mWake.reset();
}

Connection* Bus::find(int number) {
  for (auto& connection : mConnections)
    if (connection.number == number) return &connection;
  return nullptr;
}

void Bus::push(Connection& connection, int category, const char* text, std::size_t length) {
  const bool hadRoom = hasRoom(connection, QUEN_QUEUE_LIMIT);
  Message& slot = connection.queue.pushBack();
  slot.category = category;
  slot.serial = mNextSerial++;
  slot.text.assign(text, length);
  connection.queuedBytes += queueCost(length);
  ++mQueuedCount;
  if (hadRoom && !hasRoom(connection, QUEN_QUEUE_LIMIT)) mPollDirty = true;
}

void Bus::pop(Connection& connection) {
  const bool hadRoom = hasRoom(connection, QUEN_QUEUE_LIMIT);
  connection.queuedBytes -= queueCost(connection.queue.front().text.size());
  connection.queue.popFront();
  --mQueuedCount;
  if (!hadRoom && hasRoom(connection, QUEN_QUEUE_LIMIT)) mPollDirty = true;
}

void Bus::closeConnection(Connection& connection) {
  if (!connection.fd) return;
  ::epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, connection.fd.get(), nullptr);
  connection.fd.reset();
  mPollDirty = true;
  if (connection.number == 0) mOwedAnswers = 0;
  push(connection, QUEN_CAT_PEER_GONE, "", 0);
  if (connection.pid > 0) {
    // The descriptor closes a moment before the process is reapable; a peer that only
    // closed its end and lives on is reaped later, at the latest by quen_kill or deinit.
    if (reapWithin(connection.pid, REAP_AFTER_EOF_MS)) connection.pid = 0;
  }
}

bool Bus::readOne(Connection& connection, Delivery* delivery, bool block) {
  if (!connection.fd) return false;
  DecodedFrame frame;
  switch (receiveFrame(connection.fd.get(), block, mBuffer, frame)) {
    case Received::NOTHING:
      return false;
    case Received::MALFORMED:
      ++sDropped;
      return true;
    case Received::CLOSED:
      closeConnection(connection);
      return true;
    case Received::FRAME:
      break;
  }
  if (connection.number == 0 && isControlCategory(frame.category)) {
    if (mOwedAnswers > 0 && (frame.category == CTL_ACK || frame.category == CTL_NAK)) {
      --mOwedAnswers;
      return true;
    }
    mControl.push_back(Message{frame.category, mNextSerial++, std::string(frame.text, frame.length)});
  } else if (delivery != nullptr && !delivery->done && connection.queue.empty()) {
    const std::size_t length =
        frame.length < delivery->capacity - 1 ? frame.length : delivery->capacity - 1;
    std::memcpy(delivery->text, frame.text, length);
    delivery->text[length] = '\0';
    *delivery->category = frame.category;
    delivery->done = true;
  } else {
    push(connection, frame.category, frame.text, frame.length);
  }
  return true;
}

void Bus::rebuildPollSet() {
  mPollFds.clear();
  mPollNumbers.clear();
  for (const auto& connection : mConnections) {
    // A connection whose queue is full is left unread: its sender then meets a full
    // socket and waits, which bounds what a flooding peer costs this process.
    if (!connection.fd || !hasRoom(connection, QUEN_QUEUE_LIMIT)) continue;
    mPollFds.push_back(pollfd{connection.fd.get(), POLLIN, 0});
    mPollNumbers.push_back(connection.number);
  }
  mPollDirty = false;
}

bool Bus::watchesOnly(int number) const {
  bool found = false;
  for (const auto& connection : mConnections) {
    if (!connection.fd) continue;
    if (connection.number == number)
      found = hasRoom(connection, QUEN_QUEUE_LIMIT);
    else if (connection.number != 0)
      return false;
  }
  return found;
}

int Bus::pump(int timeoutMs, int wanted, Delivery* delivery) {
  if (mPollDirty) rebuildPollSet();
  if (mPollFds.empty()) return 0;
  // A poll that a signal interrupts goes on with the time that is left, not the whole.
  const long long deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
  const int count = retryOnEintr(
      [&] { return ::poll(mPollFds.data(), mPollFds.size(), leftUntil(deadline)); });
  if (count <= 0) return 0;
  // Reading may close a connection or fill a queue, which only marks the set for a
  // rebuild; the set itself stays as it is until the next pump.
  int read = 0;
  for (std::size_t i = 0; i < mPollFds.size() && read < count; ++i) {
    if (mPollFds[i].revents == 0) continue;
    const int number = mPollNumbers[i];
    if (Connection* connection = find(number))
      readOne(*connection, number == wanted ? delivery : nullptr);
    ++read;
  }
  return read;
}

int Bus::send(int number, int category, const char* text, std::size_t length, int timeoutMs) {
  char buffer[FRAME_MAX_SIZE];
  const std::size_t size = encodeFrame(category, text, length, buffer, sizeof buffer);
  if (size == 0) {
    errno = EMSGSIZE;
    return 0;
  }
  const long long deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
  for (;;) {
    Connection* connection = find(number);
    if (connection == nullptr || !connection->fd) {
      errno = connection == nullptr ? EBADF : EPIPE;
      return 0;
    }
    const int fd = connection->fd.get();
    const ssize_t sent =
        retryOnEintr([&] { return ::send(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (sent == static_cast<ssize_t>(size)) return 1;
    if (sent >= 0) {
      errno = EIO;
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    // Reading on here, past the waits' limit, keeps two sides that send to each other
    // from blocking for ever; the larger limit still bounds a peer that floods this
    // one while never reading itself. At that limit only room to send is waited for.
    const bool read = hasRoom(*connection, QUEN_SEND_QUEUE_LIMIT);
    pollfd poller{fd, static_cast<short>(read ? POLLIN | POLLOUT : POLLOUT), 0};
    const int left = leftUntil(deadline);
    const int ready = retryOnEintr([&] { return ::poll(&poller, 1, leftUntil(deadline)); });
    if (ready < 0) return 0;
    if (ready == 0) {
      if (left == 0) return -1;
      continue;
    }
    if ((poller.revents & POLLOUT) == 0 && (poller.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      readOne(*connection);
      // A peer that never stops sending keeps the poll ready: the time still runs out.
      if (left == 0) return -1;
    }
  }
}

bool Bus::control(int category, const std::string& text, std::string* answer) {
  mControl.clear();
  if (send(0, category, text.data(), text.size(), CONTROL_TIMEOUT_MS) != 1) {
    if (answer != nullptr) *answer = std::string("cannot send to the daemon: ") + std::strerror(errno);
    return false;
  }
  const long long deadline = nowMs() + CONTROL_TIMEOUT_MS;
  for (;;) {
    while (!mControl.empty()) {
      Message reply = std::move(mControl.front());
      mControl.pop_front();
      if (reply.category != CTL_ACK && reply.category != CTL_NAK) continue;
      if (answer != nullptr) *answer = reply.text;
      return reply.category == CTL_ACK;
    }
    Connection* daemon = find(0);
    if (daemon == nullptr || !daemon->fd) {
      if (answer != nullptr) *answer = "the daemon closed the connection";
      return false;
    }
    const long long left = deadline - nowMs();
    if (left <= 0) {
      if (answer != nullptr)
        *answer = "the daemon did not answer within " + std::to_string(CONTROL_TIMEOUT_MS / 1000) +
                  " s";
      return false;
    }
    // Not retryOnEintr: an interrupted poll goes round again with the time that is left.
    pollfd poller{daemon->fd.get(), POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) readOne(*daemon);
  }
}

bool Bus::post(int category, const std::string& text) {
  Connection* daemon = find(0);
  if (daemon == nullptr || !daemon->fd) return false;
  // Answers that have arrived are read without waiting; only a daemon that falls a
  // whole window behind makes the sender wait for it.
  if (mOwedAnswers >= POST_WINDOW) {
    while (mOwedAnswers > 0 && daemon->fd && readOne(*daemon)) {
    }
    const long long deadline = nowMs() + CONTROL_TIMEOUT_MS;
    while (mOwedAnswers >= POST_WINDOW && daemon->fd) {
      const long long left = deadline - nowMs();
      if (left <= 0) return false;
      pollfd poller{daemon->fd.get(), POLLIN, 0};
      const int ready = ::poll(&poller, 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) readOne(*daemon);
    }
    if (!daemon->fd) return false;
  }
  if (send(0, category, text.data(), text.size(), CONTROL_TIMEOUT_MS) != 1) return false;
  ++mOwedAnswers;
  return true;
}

bool Bus::hasOpenConnection() const {
  for (const auto& connection : mConnections)
    if (connection.fd) return true;
  return false;
}

bool Bus::take(int number, int* category, char* text, std::size_t capacity, bool readNow) {
  Connection* connection = find(number);
  if (connection == nullptr) return false;
  if (connection->queue.empty() && readNow) {
    Delivery delivery{category, text, capacity};
    while (connection->queue.empty() && !delivery.done && readOne(*connection, &delivery)) {
    }
    if (delivery.done) return true;
  }
  if (connection->queue.empty()) return false;
  const Message& message = connection->queue.front();
  const std::size_t length =
      message.text.size() < capacity - 1 ? message.text.size() : capacity - 1;
  std::memcpy(text, message.text.data(), length);
  text[length] = '\0';
  *category = message.category;
  pop(*connection);
  return true;
}

int Bus::nextToDispatch() const {
  int next = -1;
  uint64_t earliest = UINT64_MAX;
  for (const auto& connection : mConnections) {
    if (connection.queue.empty() || connection.queue.front().serial >= earliest) continue;
    earliest = connection.queue.front().serial;
    next = connection.number;
  }
  return next;
}

uint64_t Bus::frontSerial(int number) {
  Connection* connection = find(number);
  return connection == nullptr || connection->queue.empty() ? 0 : connection->queue.front().serial;
}

void Bus::dropFront(int number, uint64_t serial) {
  Connection* connection = find(number);
  if (connection != nullptr && !connection->queue.empty() &&
      connection->queue.front().serial == serial)
    pop(*connection);
}

std::size_t Bus::queuedBytes(int number) {
  const Connection* connection = find(number);
  return connection == nullptr ? 0 : connection->queuedBytes;
}

void Bus::syncWake() {
  const bool want = mQueuedCount > 0;
  if (want == mWakeSignalled) return;
  if (want) {
    const uint64_t one = 1;
    retryOnEintr([&] { return ::write(mWake.get(), &one, sizeof one); });
  } else {
    uint64_t value;
    retryOnEintr([&] { return ::read(mWake.get(), &value, sizeof value); });
  }
  mWakeSignalled = want;
}

int Bus::peerConnection(pid_t pid) const {
  if (pid <= 0) return -1;
  for (const auto& connection : mConnections)
    if (connection.pid == pid) return connection.number;
  return -1;
}

bool Bus::kill(int number, int graceMs) {
  Connection* found = find(number);
  if (found == nullptr || found->pid < 0) return false;
  Connection connection = std::move(*found);
  mConnections.erase(mConnections.begin() + (found - mConnections.data()));
  mPollDirty = true;
  if (connection.fd) ::epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, connection.fd.get(), nullptr);
  connection.fd.reset();
  mQueuedCount -= connection.queue.size();
  if (connection.pid > 0) endPeers({connection.pid}, graceMs);
  reapDeferred();
  return true;
}

void Bus::reapDeferred() {
  for (auto& connection : mConnections)
    if (!connection.fd && connection.pid > 0 && reapWithin(connection.pid, 0)) connection.pid = 0;
}

}  // namespace Quen
