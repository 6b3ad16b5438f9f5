#pragma once

#include "doubles/ChildProcess.h"

#include <string>
#include <vector>

// Running the runner's probe application (ProbeMain.cpp) as a process, for the tests
// that see the runner from outside: its console, its exit status and its report files.
namespace Orvane::TestSupport {

/// The probe's command line: the built probe program followed by `args`.
std::vector<std::string> probeCommand(std::vector<std::string> args);

/// The probe's environment: no colour unless `extra` asks for it, then `extra`.
EnvironmentChanges probeEnvironment(const EnvironmentChanges& extra = {});

/// Runs the probe with `args` to its end.
ProgramRun probe(std::vector<std::string> args, const EnvironmentChanges& extra = {});

/// Polls the daemon's listing until the process `pid` shows `status`; false at the
/// deadline.
bool waitForStatus(int pid, const std::string& status, double seconds = 10);

}  // namespace Orvane::TestSupport
