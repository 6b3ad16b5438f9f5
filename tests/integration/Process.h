#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Orvane::TestSupport {

/// What a finished program left: its exit status (128 + signal when killed), and
/// everything it wrote on standard output and standard error.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

/// The path of a program built into the build tree's bin folder.
std::string program(const std::string& name);

/// Runs `argv` to its end with the test's environment, changed by `set` (an empty
/// value unsets the variable). Standard input is empty.
RunResult run(const std::vector<std::string>& argv, const Environment& set = {});

/// Starts `argv` in the background with its output going to files; wait() collects it.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const Environment& set = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  /// Kills a child that is still running, so none is left behind.
  ~Child();
  int pid() const { return mPid; }
  /// Waits at most `seconds`; a child still running then is killed (status 128+9).
  RunResult wait(double seconds = 20);

 private:
  int mPid = -1;
  std::string mOut, mErr;
  bool mDone = false;
};

/// Starts the sandbox's bus daemon, quietly, so that the programs under test find it
/// running and their standard error holds only their own output.
void startDaemon();

/// Polls `quenctl list` until a process with that pid is connected; false on timeout.
bool waitUntilConnected(int pid, double seconds = 10);

}  // namespace Orvane::TestSupport
