#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace Quen {

/// The per-user message daemon: listens on one socket path, accepts only processes of
/// its own user, keeps the registry of connected processes and carries out the requests
/// of quenctl. Single-threaded; signals arrive through a signalfd.
class Daemon {
 public:
  enum class Setup { READY, ALREADY_RUNNING, FAILED };

  explicit Daemon(std::string socketPath);
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  /// Removes the socket and pid file again if this daemon made them.
  ~Daemon();

  /// Claims the socket path (the pid file "<socket>.pid" doubles as the lock that keeps
  /// one daemon per path), replaces a stale socket and starts listening. On
  /// ALREADY_RUNNING, `otherPid` names the daemon that holds the path; on FAILED,
  /// `error` says why.
  Setup setup(std::string& error, long& otherPid);

  /// Serves until SIGTERM, SIGINT, SIGHUP or a stop request; returns the exit status.
  int run();

 private:
  struct Client {
    int pid = 0;
    bool registered = false;
    std::string program;
    std::string status;
    long long since = 0;
  };

  void acceptClients();
  void serve(int fd);
  void handle(int fd, int category, const char* text, std::size_t length);
  bool reply(int fd, int category, const std::string& text);
  void dropClient(int fd);

  std::string mSocketPath;
  std::string mPidPath;
  int mLockFd = -1;
  int mListenFd = -1;
  int mEpollFd = -1;
  int mSignalFd = -1;
  int mSpareFd = -1;  ///< held in reserve to refuse connections when out of descriptors
  dev_t mSocketDev = 0;
  ino_t mSocketIno = 0;
  bool mOwnsSocket = false;
  bool mStop = false;
  unsigned long mMalformed = 0;
  std::map<int, Client> mClients;
};

/// Writes one line "quend[pid]: text" to standard error (the log file once detached).
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Quen
