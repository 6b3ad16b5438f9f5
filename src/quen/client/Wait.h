#pragma once

// Waiting for time to pass and for child processes to end, for the client side.

#include <sys/types.h>

namespace Quen {

/// Milliseconds on the monotonic clock.
long long nowMs();

/// Sleeps `ms` milliseconds, also across signals.
void sleepMs(long ms);

/// Waits up to `ms` for `pid` to end; true once it is reaped (or was never our child).
bool reapWithin(pid_t pid, long ms);

/// Waits for `pid` to end and reaps it.
void reapBlocking(pid_t pid);

}  // namespace Quen
