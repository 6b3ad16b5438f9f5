#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::TestSupport {

/// What a finished program left.
struct ProgramRun {
  int status = -1;  ///< exit status, 128 + signal when a signal ended it, -1 when it never ran
  std::string out;
  std::string err;
  bool timedOut = false;  ///< killed because it was still running at its deadline
};

/// Changes to a child's environment, applied in order; an empty value removes the name.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;

/// How a child is started.
struct ChildOptions {
  EnvironmentChanges environment;
  /// False: standard output and standard error go to /dev/null and nothing is kept.
  bool captureOutput = true;
  /// Above zero: the child's descriptor limit (RLIMIT_NOFILE), soft and hard alike.
  int descriptorLimit = 0;
  /// Not empty: the folder the child starts in.
  std::string workingDirectory = {};
  /// Standard descriptors (0, 1, 2) that the child starts with closed, as a shell's
  /// `2>&-` starts a program.
  std::vector<int> closedDescriptors = {};
};

/// How long wait() and runProgram() let a child run unless told otherwise.
inline constexpr std::chrono::milliseconds sDefaultDeadline{20000};

/// A program running in the background with an empty standard input. Its output goes
/// to anonymous in-memory files, so a child never blocks on a full pipe and a descendant
/// that keeps the descriptors does not hold up wait(). Waiting follows the process's own
/// descriptor (pidfd), so a deadline costs no polling. A child still running when the
/// object dies is killed and reaped: none is left behind.
class ChildProcess {
 public:
  /// Starts the program at the path argv[0] (PATH is not searched) with `argv`.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  /// False when no process could be made; a program that cannot be executed still
  /// starts, and ends with status 127.
  bool started() const;
  pid_t pid() const;
  /// Everything written so far, also while the child runs.
  std::string out() const;
  std::string err() const;

  /// Whether the child has not ended yet; one that has is reaped.
  bool running();
  /// Waits at most `timeout` for the child to end, without killing it; true once it has.
  bool waitForExit(std::chrono::milliseconds timeout);
  /// Sends `signal` unless the child has already been reaped; false then.
  bool signal(int signal);
  /// Waits for the end; a child still running after `deadline` is killed with SIGKILL
  /// (status 137, timedOut). Once the child has ended, the same result every time.
  ProgramRun wait(std::chrono::milliseconds deadline = sDefaultDeadline);
  /// Sends `signal`, then wait().
  ProgramRun stop(int signal = SIGTERM, std::chrono::milliseconds deadline = sDefaultDeadline);

 private:
  struct Process;
  std::unique_ptr<Process> mProcess;
};

/// Runs a program to its end (see ChildProcess) and returns its status and output.
ProgramRun runProgram(const std::vector<std::string>& argv,
                      const EnvironmentChanges& environment = {},
                      std::chrono::milliseconds deadline = sDefaultDeadline);

/// Waits at most `timeout` for the process `pid`, a child of this one or not, to end; a
/// zombie counts as ended. A child is reaped as well.
bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds timeout);

/// How many descriptors this process has open, to show that nothing leaked.
int countOpenFds();

/// The folder of the running program. Every program of the build lands in one folder,
/// so this is also where the build's other programs are.
std::string programDirectory();
/// The path of the build's program `name`, beside the running one.
std::string builtProgram(const std::string& name);

}  // namespace Orvane::TestSupport
