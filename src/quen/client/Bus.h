#pragma once

// The client's connection table and message queues. One process-wide Bus holds the
// connection to the daemon (0), the connection to the parent when this process was
// launched as a peer, and one connection per launched peer.

#include "Channel.h"
#include "Fd.h"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Quen {

/// One message that waits for the application.
struct Message {
  int category = 0;
  uint64_t serial = 0;  ///< arrival order across all connections
  std::string text;
};

/// A first-in first-out queue over a ring of slots that are reused: in the steady state
/// pushing and popping allocate nothing, since every slot keeps its text's capacity.
class MessageRing {
 public:
  bool empty() const { return mSize == 0; }
  std::size_t size() const { return mSize; }
  Message& front() { return mSlots[mHead]; }
  const Message& front() const { return mSlots[mHead]; }
  /// A slot at the back, holding whatever it held before; the caller fills it.
  Message& pushBack();
  void popFront();
  void clear();

 private:
  std::vector<Message> mSlots;
  std::size_t mHead = 0;
  std::size_t mSize = 0;
};

/// What a wait wants delivered straight into the caller's buffer, past the queue.
struct Delivery {
  int* category;
  char* text;
  std::size_t capacity;
  bool done = false;
};

struct Connection {
  int number = -1;
  Fd fd;           ///< closed once the other side has gone
  pid_t pid = -1;  ///< launched peer's process; 0 once reaped; -1 for daemon and parent
  MessageRing queue;
  std::size_t queuedBytes = 0;  ///< texts plus per-message bookkeeping, see queueCost
};

class Bus {
 public:
  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus() { shutdown(); }

  /// Creates the descriptor that event loops watch (quen_fd); false with errno set.
  bool open();

  /// Takes `fd` over as connection `number`; on failure it is closed, with errno kept.
  bool addConnection(int number, Fd fd, pid_t pid);

  /// A number that no connection of this process has had, also across deinit and init.
  static int newConnectionNumber() { return sNextConnection++; }

  /// Closes every descriptor and ends every launched peer of this process.
  void shutdown();

  Connection* find(int number);

  /// Reads one datagram of `connection` without blocking. Returns false when nothing
  /// was there. Application messages are queued (or, with `delivery` and an empty queue,
  /// copied there); replies of the daemon protocol go to the control list; malformed
  /// frames are counted and dropped; end of file queues the one peer-gone message of the
  /// connection and closes it. With `block`, the read waits for a datagram.
  bool readOne(Connection& connection, Delivery* delivery = nullptr, bool block = false);

  /// True when no connection but `number` and the daemon's is open (a peer whose full
  /// queue leaves it unread counts too) and `number` has room. The daemon never blocks
  /// on a client, so a wait for `number` may then read it alone, with no poll first.
  bool watchesOnly(int number) const;

  /// Waits up to `timeoutMs` (-1: forever) for traffic and reads one datagram from each
  /// ready connection whose queue has room. A message of `wanted` goes to `delivery`
  /// when that connection has nothing queued. Returns the number of connections read.
  int pump(int timeoutMs, int wanted = -1, Delivery* delivery = nullptr);

  /// Sends without ever blocking forever on a full socket while the other side is itself
  /// blocked sending to us: incoming frames of that connection are read into its queue
  /// meanwhile. `timeoutMs` < 0 waits for room without limit. 1 sent, 0 failed (errno),
  /// -1 timed out with nothing sent.
  int send(int number, int category, const char* text, std::size_t length, int timeoutMs = -1);

  /// One request to the daemon and its answer (ACK true, NAK or no answer false; the
  /// reason then in `answer`).
  bool control(int category, const std::string& text, std::string* answer);
  /// One request to the daemon whose answer is not awaited: it is read and dropped
  /// later, in order, so that a later control() still gets its own answer. At most a
  /// small window of answers is left owed, so the daemon's queue for us stays short.
  /// False when the request could not be sent.
  bool post(int category, const std::string& text);

  bool hasOpenConnection() const;

  /// Takes the first queued message of `number`; with `readNow`, one that waits on the
  /// socket is read first when none is queued.
  bool take(int number, int* category, char* text, std::size_t capacity, bool readNow);

  /// The connection whose first queued message arrived first, or -1 when none waits.
  int nextToDispatch() const;
  /// The serial of the first queued message of `number`; 0 when none is queued.
  uint64_t frontSerial(int number);
  /// Forgets the first queued message of `number` if it is still the one with `serial`.
  void dropFront(int number, uint64_t serial);
  std::size_t queuedCount() const { return mQueuedCount; }
  /// Bytes queued for `number` (texts and bookkeeping); 0 for unknown connections.
  std::size_t queuedBytes(int number);

  /// Keeps the wake-up descriptor readable exactly while messages are queued, so that an
  /// event loop watching quen_fd() also learns of messages queued during a quen_wait.
  void syncWake();

  /// Ends a launched peer and forgets its connection; false when `number` is no
  /// launched peer of this process. `graceMs` as for endPeers.
  bool kill(int number, int graceMs = -1);
  /// The connection of the launched peer whose process is `pid`, or -1.
  int peerConnection(pid_t pid) const;

  /// Reaps peers whose connection ended before their process did.
  void reapDeferred();

  int watchFd() const { return mEpoll.get(); }

  int mParent = -1;
  std::string mStatus;
  static unsigned long sDropped;

 private:
  static int sNextConnection;

  void push(Connection& connection, int category, const char* text, std::size_t length);
  void pop(Connection& connection);
  void closeConnection(Connection& connection);
  void rebuildPollSet();
  bool hasRoom(const Connection& connection, std::size_t limit) const {
    return connection.queuedBytes < limit;
  }

  const pid_t mOwner = ::getpid();
  Fd mEpoll;
  Fd mWake;
  /// The descriptors that waits poll, kept between waits: rebuilt only when a
  /// connection opens, closes, fills its queue or gets room again.
  std::vector<pollfd> mPollFds;
  std::vector<int> mPollNumbers;
  bool mPollDirty = true;
  bool mWakeSignalled = false;
  uint64_t mNextSerial = 1;
  std::size_t mQueuedCount = 0;
  /// A flat table: a process has a handful of connections, so a scan beats a tree.
  std::vector<Connection> mConnections;
  std::deque<Message> mControl;
  /// Answers of posted requests that have not arrived yet; they never reach mControl.
  std::size_t mOwedAnswers = 0;
  FrameBuffer mBuffer;
};

}  // namespace Quen
