#include "LiveBus.h"

#include <sstream>
#include <string>
#include <thread>

namespace Orvane::TestSupport {

void startDaemon() { runProgram({builtProgram("quend")}); }

int waitForListed(int pid, const std::string& status, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::istringstream lines(runProgram({builtProgram("quenctl"), "list"}).out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string pidField, programField, statusField;
      fields >> pidField >> programField >> statusField;
      if (pid >= 0 && pidField != std::to_string(pid)) continue;
      if (!status.empty() && statusField != status) continue;
      if (!pidField.empty() && pidField.find_first_not_of("0123456789") == std::string::npos)
        return std::stoi(pidField);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // The daemon tells no one when a process connects or changes its status, so the
    // listing is asked for again, at this pace, until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool waitUntilConnected(int pid, std::chrono::milliseconds timeout) {
  return waitForListed(pid, std::string(), timeout) == pid;
}

}  // namespace Orvane::TestSupport
