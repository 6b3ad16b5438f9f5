/*
 * Runs programs as child processes and hands back their exit status and output. A Child forks in
 * its constructor with output going to two files, wait() reaps the process and reads them, and the
 * destructor kills what was not reaped and deletes both files. run() is those steps in one call,
 * and the daemon helpers are built on it. Call wait() once per Child: a second call finds no
 * process to reap and returns status -1 with empty output.
 */
#include "Process.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace Orvane::TestSupport {

namespace {

// Tells apart the children of one test process; the pid in the file name tells apart test
// processes that share a sandbox.
int sCounter = 0;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int spawn(const std::vector<std::string>& argv, const Environment& set, const std::string& out,
          const std::string& err) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // This runs after the fork, so the changes reach the child alone and the test's own
    // environment stays as it was.
    for (const auto& [name, value] : set) {
      if (value.empty())
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 126 means that the files could not be opened, 127 below that the program could not be
    // executed. _exit leaves out the exit handlers and stream buffers copied from the parent,
    // which would otherwise run or be written twice.
    if (in < 0 || o < 0 || e < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int decode(int raw) {
  // Exit code 3 stays 3, while death by SIGKILL, signal 9, becomes 128 + 9 = 137.
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

std::string program(const std::string& name) {
  return std::string(ORVANE_TEST_BIN_DIR) + "/" + name;
}

Child::Child(const std::vector<std::string>& argv, const Environment& set) {
  const std::string base =
      processSandbox() + "/child-" + std::to_string(::getpid()) + "-" + std::to_string(sCounter++);
  mOut = base + ".out";
  mErr = base + ".err";
  mPid = spawn(argv, set, mOut, mErr);
}

Child::~Child() {
  if (!mDone && mPid > 0) {
    ::kill(mPid, SIGKILL);
    int raw = 0;
    while (::waitpid(mPid, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  ::unlink(mOut.c_str());
  ::unlink(mErr.c_str());
}

RunResult Child::wait(double seconds) {
  RunResult result;
  if (mPid <= 0) return result;
  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // The child is polled before the clock is read, so one that has already ended keeps its real
    // status even when the deadline has passed.
    const pid_t done = ::waitpid(mPid, &raw, WNOHANG);
    if (done == mPid) break;
    if (done < 0 && errno != EINTR) return result;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(mPid, SIGKILL);
      while (::waitpid(mPid, &raw, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // From here the pid may be given to another process, so the destructor must no longer signal it.
  mDone = true;
  result.status = decode(raw);
  result.out = slurp(mOut);
  result.err = slurp(mErr);
  return result;
}

RunResult run(const std::vector<std::string>& argv, const Environment& set) {
  Child child(argv, set);
  return child.wait();
}

void startDaemon() { run({program("quend")}); }

bool waitUntilConnected(int pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The space ends the number: pid 12 must not match a line that starts with 123.
  const std::string needle = std::to_string(pid) + " ";
  while (std::chrono::steady_clock::now() < deadline) {
    const RunResult list = run({program("quenctl"), "list"});
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(needle, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace Orvane::TestSupport
