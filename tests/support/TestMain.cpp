// The main() of every test program. Before any test runs it gives the process a
// private sandbox: HOME (so popt reads no user configuration), XDG_CONFIG_HOME (so no
// window settings of the user's are read or written), XDG_RUNTIME_DIR and QUEN_SOCKET
// (so a bus daemon started by a test is the test's own). At exit it
// ends such a daemon and removes the sandbox, so nothing is left behind.
#include "doubles/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace Orvane::TestSupport {

namespace {

std::string sSandbox;

void stopDaemon(const std::string& socketPath) {
  std::ifstream pidFile(socketPath + ".pid");
  long value = 0;
  if (!(pidFile >> value) || value <= 1) return;
  const pid_t pid = static_cast<pid_t>(value);
  if (::kill(pid, SIGTERM) != 0) return;
  if (!waitForProcessEnd(pid, std::chrono::seconds(1))) ::kill(pid, SIGKILL);
}

class SandboxEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (const char* socket = std::getenv("QUEN_SOCKET")) stopDaemon(socket);
  }
};

}  // namespace

const std::string& processSandbox() { return sSandbox; }

}  // namespace Orvane::TestSupport

int main(int argc, char** argv) {
  using namespace Orvane::TestSupport;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-sandbox-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  sSandbox = pattern;
  const std::string home = sSandbox + "/home";
  const std::string runtime = sSandbox + "/run";
  ::mkdir(home.c_str(), 0700);
  ::mkdir(runtime.c_str(), 0700);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("QUEN_SOCKET", (runtime + "/quen/daemon.sock").c_str(), 1);
  ::unsetenv("ZERITH_DIR");

  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);
  const int status = RUN_ALL_TESTS();
  removeTree(sSandbox);
  return status;
}
