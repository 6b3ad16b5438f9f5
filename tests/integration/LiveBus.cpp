#include "LiveBus.h"

#include "doubles/LineChild.h"

#include <csignal>
#include <sstream>
#include <string>

namespace Orvane::TestSupport {

void startDaemon() { runProgram({builtProgram("quend")}); }

int waitForListed(int pid, const std::string& status, std::chrono::milliseconds timeout) {
  // quenctl watch lists again as soon as the daemon says the listing changed, so each
  // change arrives as lines to wait for; its own interval never comes.
  LineChild watch({builtProgram("quenctl"), "watch", "--interval=86400"});
  int found = -1;
  watch.waitForLine(
      [&](const std::string& line) {
        std::istringstream fields(line);
        std::string pidField, programField, statusField;
        fields >> pidField >> programField >> statusField;
        if (pidField.empty() || pidField.find_first_not_of("0123456789") != std::string::npos) return false;
        if (pid >= 0 && pidField != std::to_string(pid)) return false;
        if (!status.empty() && statusField != status) return false;
        found = std::stoi(pidField);
        return true;
      },
      timeout);
  watch.stop(SIGTERM);
  return found;
}

bool waitUntilConnected(int pid, std::chrono::milliseconds timeout) {
  return waitForListed(pid, std::string(), timeout) == pid;
}

}  // namespace Orvane::TestSupport
