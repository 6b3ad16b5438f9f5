/*
 * Reads a clock that changes of the system time do not move, and sleeps or waits for child
 * processes, repeating calls that a signal interrupts.
 */
#include "Wait.h"

#include "ChildEnd.h"
#include "Fd.h"

#include <sys/wait.h>
#include <time.h>

namespace Quen {

long long nowMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleepMs(long ms) {
  timespec delay{ms / 1000, (ms % 1000) * 1000000L};
  // Each retry sleeps only the time that the interrupted call left.
  retryOnEintr([&] { return ::nanosleep(&delay, &delay); });
}

bool reapWithin(pid_t pid, long ms) {
  if (!childEndsWithin(pid, std::chrono::milliseconds(ms > 0 ? ms : 0))) return false;
  int status;
  // WNOHANG keeps this call from blocking, so the limit given by `ms` still holds.
  retryOnEintr([&] { return ::waitpid(pid, &status, WNOHANG); });
  return true;
}

void reapBlocking(pid_t pid) {
  int status;
  retryOnEintr([&] { return ::waitpid(pid, &status, 0); });
}

}  // namespace Quen
