/*
 * Starts a program with its standard output on a pipe and reads that pipe in blocks, which are cut
 * into lines. waitForLine moves each finished line from mPending to mLines, so a later call goes
 * on where the last one stopped. mPid is above zero only while there is a child to reap; stop
 * clears it, and the destructor leaves the killing and reaping to stop.
 */
#include "LineChild.h"

#include <ChildEnd.h>
#include <Fd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <utility>

namespace Orvane::TestSupport {

LineChild::LineChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment) {
  Quen::Fd writeEnd;
  if (!Quen::makePipe(mOut, writeEnd, O_CLOEXEC)) return;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  mPid = ::fork();
  if (mPid == 0) {
    for (const auto& [name, value] : environment) {
      if (value.empty()) ::unsetenv(name.c_str());
      else ::setenv(name.c_str(), value.c_str(), 1);
    }
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(writeEnd.get(), STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

LineChild::~LineChild() {
  if (mPid > 0) stop(SIGKILL);
}

bool LineChild::waitForLine(const std::function<bool(const std::string&)>& wanted,
                            std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    std::size_t newline;
    // Runs before the deadline check, so lines already read are still tried. With "a\nb\nc"
    // pending, accepting "a" leaves "b\nc" for the next call.
    while ((newline = mPending.find('\n')) != std::string::npos) {
      mLines.push_back(mPending.substr(0, newline));
      mPending.erase(0, newline + 1);
      if (wanted(mLines.back())) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (!mOut || left.count() <= 0) return false;
    pollfd poller{mOut.get(), POLLIN, 0};
    const int ready = Quen::retryOnEintr([&] { return ::poll(&poller, 1, static_cast<int>(left.count())); });
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = Quen::retryOnEintr([&] { return ::read(mOut.get(), buffer, sizeof buffer); });
    if (n <= 0) return false;
    mPending.append(buffer, static_cast<std::size_t>(n));
  }
}

int LineChild::stop(int signal, std::chrono::milliseconds deadline) {
  if (mPid <= 0) return -1;
  // Cleared first, so that a second stop or the destructor cannot signal a process number that is
  // already reaped.
  const pid_t pid = std::exchange(mPid, -1);
  ::kill(pid, signal);
  const bool ended = Quen::childEndsWithin(pid, deadline);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  if (Quen::retryOnEintr([&] { return ::waitpid(pid, &status, 0); }) != pid || !ended) return -1;
  // Exit status 3 gives 3; an end by signal 15 gives 128 + 15 = 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace Orvane::TestSupport
