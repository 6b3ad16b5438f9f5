#pragma once

// Reaching the user's daemon, starting it first when none answers.

#include "Fd.h"

#include <string>

namespace Quen {

/// Connects to the daemon on `socketPath`. When nobody listens there it starts one
/// ($QUEN_DAEMON, else quend found like the bus's other programs) and connects to that,
/// unless QUEN_NO_AUTOSTART=1. An invalid Fd when no daemon could be reached, with a
/// one-line reason in `error` (the daemon's own words when it refused to start).
Fd connectDaemon(const std::string& socketPath, std::string& error);

}  // namespace Quen
