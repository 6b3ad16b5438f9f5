#pragma once

#include "doubles/ChildProcess.h"
#include "support/TempDir.h"

#include "Fd.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace Orvane::TestSupport {

/// Path of a program of the build (quend, quenctl, quen_test_peer).
inline std::string busProgram(const std::string& name) { return builtProgram(name); }

/// A quend in the foreground on its own socket path, its log captured in a file; stopped
/// with SIGTERM and reaped when the object dies.
class ForegroundDaemon {
 public:
  /// `maxFds` > 0 lowers the daemon's descriptor limit (RLIMIT_NOFILE) to that many.
  explicit ForegroundDaemon(std::string socketPath, int maxFds = 0);
  ForegroundDaemon(const ForegroundDaemon&) = delete;
  ForegroundDaemon& operator=(const ForegroundDaemon&) = delete;
  ~ForegroundDaemon();

  /// Waits until the socket accepts connections; false if the daemon ended first.
  bool waitReady();
  /// Sends SIGTERM and returns the exit status; -1 once it was stopped.
  int stop();
  pid_t pid() const { return mDaemon.pid(); }
  std::string log() const { return mDaemon.err(); }
  /// Processor time the daemon used so far, in clock ticks.
  long cpuTicks() const;
  /// Waits up to two seconds for `text` to appear in the log after what earlier waits
  /// found; reads only what the daemon wrote since the last look.
  bool waitForLog(const std::string& text) const;

 private:
  bool openLog() const;
  bool waitForLogWithin(const std::string& text, std::chrono::milliseconds timeout) const;

  std::string mSocketPath;
  ChildProcess mDaemon;
  bool mStopped = false;
  mutable Quen::Fd mLogFd;
  mutable std::size_t mLogSeen = 0;  ///< bytes of the log read so far
  mutable std::string mLogTail;      ///< what was read and not yet matched
};

/// Stops the daemon on the sandbox's socket ($QUEN_SOCKET) if one runs, so that every
/// test starts without one, also when all tests run in one process.
void stopSandboxDaemon();

/// True while /proc has an entry for the process, zombies included.
bool processExists(pid_t pid);
/// True while the process exists and is not a zombie (for processes of other parents).
bool processRunning(pid_t pid);
bool pathExists(const std::string& path);
/// Sets or unsets an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string mName;
  bool mHad = false;
  std::string mOld;
};

/// One message as the recording callback took it.
struct BusMessage {
  int connection;
  int category;
  std::string text;
};

/// A callback for quen_set_callback that takes every message into recordedMessages().
void recordingCallback(int connection);
std::vector<BusMessage>& recordedMessages();

}  // namespace Orvane::TestSupport
