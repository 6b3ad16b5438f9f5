/*
 * Starts a program with fork and execve, after preparing its arguments, environment and
 * descriptors in the parent. The pid, its pidfd, the output files and the result share one Process
 * record. waitForExit() polls the pidfd and reap() then stores the status, after which the pid is
 * not signalled again. wait() builds on both and adds the output; stop() and runProgram() end in
 * it.
 */
#include "doubles/ChildProcess.h"

#include "Fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace Orvane::TestSupport {

namespace {

using Clock = std::chrono::steady_clock;

int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // Follows the shell's convention, so a child ended by SIGKILL (9) reports 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// This process's environment with `changes` applied, as NAME=value entries. It is built
// before fork(), because the child of a process with threads may only make calls that
// are safe in a signal handler until it executes the program.
std::vector<std::string> childEnvironment(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  // An empty list makes the constructor pass on environ itself.
  if (changes.empty()) return entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : changes) {
    const std::string prefix = name + "=";
    // The prefix includes the equals sign, so changing PATH leaves PATHEXT alone. Erasing before
    // adding means a later change to the same name replaces the earlier one instead of leaving two
    // entries.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
                  entries.end());
    if (!value.empty()) entries.push_back(prefix + value);
  }
  return entries;
}

// The result borrows the strings' storage, so `words` must outlive it and stay unmodified until
// execve.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& word : words) out.push_back(word.data());
  out.push_back(nullptr);
  return out;
}

// In the child: makes `fd` the descriptor `target`, open across exec.
bool place(int fd, int target) {
  // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
  // cleared by hand; a real duplicate starts without it.
  if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

std::string readAll(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[8192];
  off_t offset = 0;
  for (;;) {
    // The child shares this file's offset through the inherited descriptor. Reading at an explicit
    // offset leaves it alone, where read() would move the place of the child's next write.
    const ssize_t got =
        Quen::retryOnEintr([&] { return ::pread(fd, buffer, sizeof buffer, offset); });
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

// Whether `fd` becomes readable (or fails) within `timeout`; false when time ran out.
bool readableWithin(int fd, std::chrono::milliseconds timeout) {
  // A fixed end point keeps interrupted polls from extending the wait.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Rounding up turns 0.4 ms left into 1, so the poll does not give up early. The clamp below
    // keeps a passed deadline at 0, because a negative timeout would make poll wait forever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, POLLIN, 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // a failed descriptor: the caller waits without it
  }
}

Quen::Fd openPidFd(pid_t pid) {
  return Quen::Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace

struct ChildProcess::Process {
  pid_t pid = -1;
  Quen::Fd pidFd;  // invalid on kernels without pidfd_open: waits then ignore deadlines
  Quen::Fd out;
  Quen::Fd err;
  bool reaped = false;
  ProgramRun result;

  void reap(int options) {
    int raw = 0;
    const pid_t done = Quen::retryOnEintr([&] { return ::waitpid(pid, &raw, options); });
    // Zero comes back only with WNOHANG while the child still runs, so nothing is recorded.
    if (done == 0) return;
    // Another reaper (an application's SIGCHLD handler, say) leaves no status to read.
    result.status = done == pid ? decodeStatus(raw) : -1;
    // From here the kernel may give the pid to another process, so signal() and the destructor
    // check this flag before they call kill.
    reaped = true;
    pidFd.reset();
  }
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : mProcess(std::make_unique<Process>()) {
  Process& p = *mProcess;
  // The pid stays -1 on the early returns, so started() is false and wait() hands back the default
  // status of -1.
  if (argv.empty()) return;
  std::vector<std::string> words = argv;
  std::vector<std::string> environment = childEnvironment(options.environment);
  std::vector<char*> args = pointers(words);
  std::vector<char*> changed = pointers(environment);
  char** const envp = options.environment.empty() ? environ : changed.data();
  const Quen::Fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Quen::Fd discard;
  if (options.captureOutput) {
    p.out.reset(::memfd_create("child-stdout", MFD_CLOEXEC));
    p.err.reset(::memfd_create("child-stderr", MFD_CLOEXEC));
  } else {
    discard.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }
  const int outFd = options.captureOutput ? p.out.get() : discard.get();
  const int errFd = options.captureOutput ? p.err.get() : discard.get();
  if (!input || outFd < 0 || errFd < 0) return;
  const rlimit limit{static_cast<rlim_t>(options.descriptorLimit),
                     static_cast<rlim_t>(options.descriptorLimit)};

  const std::string& cwd = options.workingDirectory;
  p.pid = ::fork();
  if (p.pid == 0) {
    // Each failed step before execve has its own exit status, from 124 to 127. _exit skips the
    // exit handlers and output buffers copied from the parent.
    if (!place(input.get(), 0) || !place(outFd, 1) || !place(errFd, 2)) ::_exit(126);
    if (options.descriptorLimit > 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(124);
    // Closing comes after place(), which would otherwise open these descriptors again.
    for (const int fd : options.closedDescriptors) ::close(fd);
    ::execve(args[0], args.data(), envp);
    ::_exit(127);
  }
  if (p.pid > 0) p.pidFd = openPidFd(p.pid);
}

ChildProcess::~ChildProcess() {
  // Without the started() check, a pid of -1 would make kill signal every process it is permitted
  // to reach.
  if (started() && !mProcess->reaped) {
    ::kill(mProcess->pid, SIGKILL);
    mProcess->reap(0);
  }
}

bool ChildProcess::started() const { return mProcess->pid > 0; }

pid_t ChildProcess::pid() const { return mProcess->pid; }

std::string ChildProcess::out() const { return readAll(mProcess->out.get()); }

std::string ChildProcess::err() const { return readAll(mProcess->err.get()); }

bool ChildProcess::running() { return started() && !waitForExit(std::chrono::milliseconds(0)); }

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  Process& p = *mProcess;
  // A child that never started counts as ended, so callers do not wait for it.
  if (!started() || p.reaped) return true;
  if (!p.pidFd) {
    // A zero timeout must remain a mere query here too, or running() would block until the child
    // ends.
    p.reap(timeout.count() == 0 ? WNOHANG : 0);
    return p.reaped;
  }
  if (!readableWithin(p.pidFd.get(), timeout)) return false;
  p.reap(0);
  return true;
}

bool ChildProcess::signal(int signal) {
  if (!started() || mProcess->reaped) return false;
  return ::kill(mProcess->pid, signal) == 0;
}

ProgramRun ChildProcess::wait(std::chrono::milliseconds deadline) {
  Process& p = *mProcess;
  if (!started()) return p.result;
  // A child that ends by itself just before the kill keeps its own status, yet timedOut is still
  // set.
  if (!waitForExit(deadline)) {
    ::kill(p.pid, SIGKILL);
    p.reap(0);
    p.result.timedOut = true;
  }
  p.result.out = out();
  p.result.err = err();
  return p.result;
}

ProgramRun ChildProcess::stop(int signal, std::chrono::milliseconds deadline) {
  // The result is ignored because a child that has already ended still needs its status and output
  // collected.
  this->signal(signal);
  return wait(deadline);
}

ProgramRun runProgram(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                      std::chrono::milliseconds deadline) {
  ChildOptions options;
  options.environment = environment;
  ChildProcess child(argv, options);
  return child.wait(deadline);
}

bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds timeout) {
  const Quen::Fd pidFd = openPidFd(pid);
  // ESRCH means that no such process exists, which counts as ended; any other failure reports
  // false without waiting.
  if (!pidFd) return errno == ESRCH;
  if (!readableWithin(pidFd.get(), timeout)) return false;
  ::waitpid(pid, nullptr, WNOHANG);  // reaps it when it is a child of this process
  return true;
}

int countOpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the listing's own descriptor
}

std::string programDirectory() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminating NUL, so the string is built from the returned length.
  if (length <= 0) return ".";
  const std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.find_last_of('/'));
}

std::string builtProgram(const std::string& name) { return programDirectory() + "/" + name; }

}  // namespace Orvane::TestSupport
