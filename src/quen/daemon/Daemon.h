#pragma once

#include "DaemonLog.h"
#include "Fd.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace Quen {

/// The per-user message daemon: listens on one socket path, accepts only processes of
/// its own user, keeps the registry of connected processes and carries out the requests
/// of quenctl. Single-threaded; signals arrive through a signalfd. It never blocks on a
/// client: sockets are non-blocking, frames that a client does not take yet wait in its
/// own bounded queue, and a client whose queue is full is dropped.
class Daemon {
 public:
  enum class Setup { READY, ALREADY_RUNNING, FAILED };

  /// Bytes of unsent frames that one client may leave waiting: a reply that would pass
  /// this drops the client. A listing counts only with its first line, so it reaches a
  /// client that reads it whatever its size; what waits for one client is thus at most
  /// this limit, one listing (about half a MiB for a thousand processes with the longest
  /// names and statuses) and a change notice.
  static constexpr std::size_t OUTPUT_LIMIT = 64 * 1024;
  /// A connection that has sent no well-formed frame this long after it was accepted
  /// is closed.
  static constexpr std::chrono::seconds FIRST_FRAME_LIMIT{5};

  /// With `idleExitSeconds` above 0, run() ends once no client has been connected for
  /// that long; 0 serves until stopped.
  explicit Daemon(std::string socketPath, unsigned idleExitSeconds = 0);
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  /// Removes the socket and pid file again if they are still the ones this daemon made.
  ~Daemon();

  /// Claims the socket path (the pid file "<socket>.pid" doubles as the lock that keeps
  /// one daemon per path), replaces a stale socket and starts listening. On
  /// ALREADY_RUNNING, `otherPid` names the daemon that holds the path; on FAILED,
  /// `error` says why.
  Setup setup(std::string& error, long& otherPid);

  /// Serves until SIGTERM, SIGINT, SIGHUP, a stop request or the idle limit; returns
  /// the exit status.
  int run();

 private:
  using Clock = DaemonLog::Clock;

  struct Client {
    Fd connection;        ///< its number is the client's key in mClients
    uint64_t serial = 0;  ///< tells this client from a later one with the same number
    int pid = 0;
    bool registered = false;
    bool spoken = false;          ///< has sent a well-formed frame
    bool watchingOutput = false;  ///< the event loop waits for room to send
    bool watching = false;        ///< asked to be told of changes (CTL_WATCH)
    bool toldOfChange = false;    ///< told since it last asked; not told again until then
    std::string program;
    std::string status;
    long long since = 0;
    std::string output;           ///< encoded frames not sent yet, back to back
    std::size_t outputStart = 0;  ///< where the first of them begins
  };

  struct FirstFrameDeadline {
    Clock::time_point when;
    int fd;
    uint64_t serial;
  };

  Setup claimPidFile(std::string& error, long& otherPid);
  bool ownsPidFile() const;
  void acceptClients();
  void serve(int fd);
  void handle(int fd, int category, const char* text, std::size_t length);
  enum class Sent { ALL, FULL, DROPPED };
  /// One non-blocking send of a whole frame; a client that cannot take it for any
  /// reason but a full socket is dropped.
  Sent sendFrame(int fd, const Client& client, const char* frame, std::size_t size);
  /// Sends one frame, or queues what the socket does not take yet. With `limited`, a
  /// frame that would make the queue pass OUTPUT_LIMIT drops the client instead.
  bool reply(int fd, int category, const std::string& text, bool limited = true);
  bool flush(int fd);
  void watchOutput(int fd, Client& client, bool on);
  void dropClient(int fd);
  /// Tells every watching client, once until it asks again, that the listing changed.
  void listingChanged();
  void expire(Clock::time_point now);
  int waitMs(Clock::time_point now) const;

  std::string mSocketPath;
  std::string mPidPath;
  std::chrono::seconds mIdleLimit;
  Fd mLockFd;
  Fd mListenFd;
  Fd mEpollFd;
  Fd mSignalFd;
  Fd mSpareFd;  ///< held in reserve to refuse connections when out of descriptors
  dev_t mSocketDev = 0;
  ino_t mSocketIno = 0;
  dev_t mPidDev = 0;
  ino_t mPidIno = 0;
  bool mOwnsSocket = false;
  bool mStop = false;
  unsigned long mMalformed = 0;
  uint64_t mSerial = 0;
  Clock::time_point mIdleSince;
  std::deque<FirstFrameDeadline> mFirstFrameDeadlines;  ///< in the order of their deadlines
  std::map<int, Client> mClients;
  DaemonLog mLog;
};

}  // namespace Quen
