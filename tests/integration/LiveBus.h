#pragma once

#include "doubles/ChildProcess.h"

#include <chrono>
#include <string>

namespace Orvane::TestSupport {

/// Starts the sandbox's bus daemon, quietly, so that the programs under test find it
/// running and their standard error holds only their own output.
void startDaemon();

/// The pid of the first process that the daemon lists with pid `pid` (any, when -1) and
/// the status word `status` (any, when empty), once that shows (`quenctl watch` lists
/// again at each change), at the latest by `timeout`; -1 then.
int waitForListed(int pid, const std::string& status,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// Waits until a process with that pid is connected; false on timeout.
bool waitUntilConnected(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace Orvane::TestSupport
