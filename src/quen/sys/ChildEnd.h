#pragma once

// Waiting, with a limit, for a child process to end, for libquen and the framework alike.

#include "Fd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace Quen {

/// Waits until the child `pid` has ended, at most `timeout`, without reaping it; true once
/// it has ended (or is no child of this process). The process's own descriptor makes this
/// one poll; where the kernel has none, the child is asked again each millisecond.
inline bool childEndsWithin(pid_t pid, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  const auto ended = [pid] {
    siginfo_t info{};
    const int result = retryOnEintr([&] {
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    });
    return result != 0 || info.si_pid == pid;
  };
  if (ended()) return true;
  if (timeout.count() <= 0) return false;
  const Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    if (ended()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (pidFd) {
      pollfd watched{pidFd.get(), POLLIN, 0};
      ::poll(&watched, 1, static_cast<int>(left < 1000 ? left : 1000));
    } else {
      timespec tick{0, 1000000};
      retryOnEintr([&] { return ::nanosleep(&tick, &tick); });
    }
  }
}

}  // namespace Quen
