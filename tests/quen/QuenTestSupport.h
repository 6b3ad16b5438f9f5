#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace Orvane::TestSupport {

/// Path of a program of the build (quend, quenctl, quen_test_peer).
std::string busProgram(const std::string& name);

/// What a finished program left.
struct ProgramRun {
  int status = -1;  ///< exit status, or 128 + signal
  std::string out;
  std::string err;
};

/// Runs a program to its end with extra environment settings (an empty value unsets).
ProgramRun runProgram(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {});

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
  /// Sends SIGTERM and returns the exit status.
  int stop();
  pid_t pid() const { return mPid; }
  std::string log() const;
  /// Processor time the daemon used so far, in clock ticks.
  long cpuTicks() const;
  /// Waits up to two seconds for `text` to appear in the log.
  bool waitForLog(const std::string& text) const;

 private:
  std::string mSocketPath;
  std::string mLogPath;
  pid_t mPid = -1;
};

/// Stops the daemon on the sandbox's socket ($QUEN_SOCKET) if one runs, so that every
/// test starts without one, also when all tests run in one process.
void stopSandboxDaemon();

int countOpenFds();
/// True while /proc has an entry for the process, zombies included.
bool processExists(pid_t pid);
/// True while the process exists and is not a zombie (for processes of other parents).
bool processRunning(pid_t pid);
bool pathExists(const std::string& path);
std::string readFile(const std::string& path);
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
