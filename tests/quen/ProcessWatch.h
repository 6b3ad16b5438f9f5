#pragma once

// Readiness of other processes and threads for the bus tests, learnt without sleeping:
// when a process has ended, when a thread has gone to sleep inside a system call, and
// what a launched peer tells through a pipe.

#include "Fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

namespace Orvane::TestSupport {

/// Waits up to `timeoutMs` for process `pid` to end (an unreaped one counts as ended).
/// Watches a pidfd, so it works for processes of other parents and reaps nothing.
inline bool waitForExit(pid_t pid, int timeoutMs) {
  // Through syscall(): the C library's own declaration of pidfd_open lacks C linkage.
  const Quen::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process) return errno == ESRCH;
  pollfd poller{process.get(), POLLIN, 0};
  return Quen::retryOnEintr([&] { return ::poll(&poller, 1, timeoutMs); }) == 1;
}

/// Waits up to `timeoutMs` until thread `tid` of process `pid` sleeps inside one of the
/// system calls `numbers`. A thread that spins never shows as asleep, and one that
/// sleeps in poll has read everything that was ready on the descriptors it polls.
inline bool waitUntilAsleepIn(pid_t pid, pid_t tid, std::initializer_list<long> numbers,
                              int timeoutMs) {
  // The file names the system call only while the thread is blocked in it; a running
  // thread shows as "running".
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    std::ifstream in(path);
    long number = -1;
    if (in >> number)
      for (long wanted : numbers)
        if (number == wanted) return true;
    ::sched_yield();
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

/// How long the helpers below wait for a step of another process or thread.
constexpr int DEADLINE_MS = 10000;

/// A pipe whose write end one launched peer inherits (its option "--tell-fd=N"); the
/// peer writes a line to it at the end of each burst and when it ends by itself.
class TellPipe {
 public:
  TellPipe() {
    if (Quen::makePipe(mRead, mWrite, O_CLOEXEC)) ::fcntl(mWrite.get(), F_SETFD, 0);
  }
  std::string option() const { return "--tell-fd=" + std::to_string(mWrite.get()); }
  /// Closes the test's copy of the write end, once the peer holds its own.
  void handedOver() { mWrite.reset(); }
  /// True when a whole line or the end waits to be read now.
  bool hasLine() {
    pollfd poller{mRead.get(), POLLIN, 0};
    return Quen::retryOnEintr([&] { return ::poll(&poller, 1, 0); }) == 1;
  }
  /// Reads one line; false when none came within the deadline.
  bool readLine(std::string& line) {
    line.clear();
    char c = 0;
    while (readByte(c)) {
      if (c == '\n') return true;
      line.push_back(c);
    }
    return false;
  }
  /// Reads until every writer has closed the pipe; false when that did not happen within
  /// the deadline.
  bool readToEnd(std::string& text) {
    text.clear();
    char c = 0;
    while (readByte(c)) text.push_back(c);
    return mEnded;
  }

 private:
  bool readByte(char& c) {
    pollfd poller{mRead.get(), POLLIN, 0};
    if (Quen::retryOnEintr([&] { return ::poll(&poller, 1, DEADLINE_MS); }) != 1) return false;
    const ssize_t got = Quen::retryOnEintr([&] { return ::read(mRead.get(), &c, 1); });
    mEnded = got == 0;
    return got == 1;
  }

  Quen::Fd mRead;
  Quen::Fd mWrite;
  bool mEnded = false;
};

/// Releases a peer that holds its reply (request "hold") from a second thread while the
/// test's thread waits inside the library: first, when `burst` is given, once the busy
/// peer has told the end of its burst there; then once the test's thread sleeps in poll,
/// which it does only when the library has read everything that had arrived. A step
/// that misses its deadline is recorded, and the peer is released all the same, so that
/// the test fails instead of hanging.
class Releaser {
 public:
  explicit Releaser(pid_t heldPeer, TellPipe* burst = nullptr)
      : Releaser(heldPeer, [burst]() -> std::string {
          std::string line;
          if (burst != nullptr && (!burst->readLine(line) || line != "burst done"))
            return "the busy peer did not tell the end of its burst: '" + line + "'";
          return std::string();
        }) {}
  /// Runs `before` first (on the releasing thread); its text, when not empty, is the
  /// failure of that step.
  Releaser(pid_t heldPeer, std::function<std::string()> before)
      : mThread([this, heldPeer, before = std::move(before),
                 waiter = static_cast<pid_t>(::gettid())] { run(heldPeer, before, waiter); }) {}
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  ~Releaser() {
    if (mThread.joinable()) mThread.join();
  }

  /// Waits for the release; empty when every step came in time, else what did not.
  std::string finish() {
    mThread.join();
    return mFailure;
  }

 private:
  void run(pid_t heldPeer, const std::function<std::string()>& before, pid_t waiter) {
    mFailure = before();
    if (mFailure.empty() &&
        !waitUntilAsleepIn(::getpid(), waiter, {SYS_poll, SYS_ppoll}, DEADLINE_MS))
      mFailure = "the waiting thread never slept in poll";
    ::kill(heldPeer, SIGUSR1);
  }

  std::string mFailure;
  std::thread mThread;  ///< last: it starts once the rest is there
};

}  // namespace Orvane::TestSupport
