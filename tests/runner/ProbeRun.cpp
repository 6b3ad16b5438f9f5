/*
 * Starts the probe application under a controlled environment and watches it on the bus. probe()
 * joins the command line and the environment made here and waits for the end; a test that needs
 * the process while it runs gives the same two pieces to ChildProcess.
 */
#include "ProbeRun.h"

#include "integration/LiveBus.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace Orvane::TestSupport {

std::vector<std::string> probeCommand(std::vector<std::string> args) {
  args.insert(args.begin(), builtProgram("orvane_runner_probe"));
  return args;
}

EnvironmentChanges probeEnvironment(const EnvironmentChanges& extra) {
  // The console is coloured only where a test asks for it.
  EnvironmentChanges set{{"NO_COLOR", ""}, {"CLICOLOR_FORCE", ""}};
  // Added after the defaults, so that a CLICOLOR_FORCE of "1" in extra overrides the empty one
  // above.
  set.insert(set.end(), extra.begin(), extra.end());
  return set;
}

ProgramRun probe(std::vector<std::string> args, const EnvironmentChanges& extra) {
  return runProgram(probeCommand(std::move(args)), probeEnvironment(extra));
}

bool waitForStatus(int pid, const std::string& status, double seconds) {
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(seconds));
  return waitForListed(pid, status, timeout) == pid;
}

}  // namespace Orvane::TestSupport
