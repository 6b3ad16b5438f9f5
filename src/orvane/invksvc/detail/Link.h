#pragma once

#include <chrono>
#include <string>

// What the design-environment link and the runner's --preflight check both need to
// know of the program: its name and options, where the start script lies, and how a
// time limit is read and waited for.
namespace Orvane::InvkSvc::detail {

constexpr const char kProgram[] = "zerithde";
/// Names another program to launch in place of kProgram.
constexpr const char kProgramVariable[] = "ORVANE_PDE_PROGRAM";
constexpr const char kProgramOptions[] = "-env de_sim -ng";

/// The start script in $HOME/zerith/orvane/tov, then $ZERITH_DIR/custom/orvane/tov,
/// then $ZERITH_DIR/orvane/tov (as Orvane.tov or Orvane.ovt); null when none is
/// there. The caller owns the result.
std::string* findStartScript();

/// The seconds that the environment variable `name` holds when it is a positive number
/// that a wait in milliseconds can hold, else `fallback`.
double secondsFromEnvironment(const char* name, double fallback);

/// The milliseconds left until `deadline`, rounded up so that a wait that runs out has
/// reached it; 0 once it has passed.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace Orvane::InvkSvc::detail
