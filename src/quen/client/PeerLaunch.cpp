/*
 * Starts a program as a child joined to its parent by a SOCK_SEQPACKET socket pair, and ends such
 * children again. The parent keeps one end and passes the other's descriptor number in an
 * environment variable, from which the started program takes it over. A pipe tells the parent
 * whether exec failed before the launch returns. Ending goes from SIGTERM over a shared deadline
 * to SIGKILL.
 */
#include "PeerLaunch.h"

#include "Paths.h"
#include "Printable.h"
#include "Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace Quen {

namespace {

constexpr int KILL_GRACE_MS = 1000;
const char* const PARENT_FD_VARIABLE = "QUEN_PARENT_FD";

// The number must reach the end of the text and lie in 0 to 1048576: "12" gives 12, while "12x"
// and "-1" fail and leave `fd` unchanged.
bool parseFd(const char* text, int& fd) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 1 << 20) return false;
  fd = static_cast<int>(value);
  return true;
}

/// The blank-separated words of `options`; runs of blanks count as one.
std::vector<std::string> splitOptions(const char* options) {
  std::vector<std::string> words;
  if (options == nullptr) return words;
  std::string word;
  // The closing null ends a word just as a blank does, so the last word is not lost.
  for (const char* p = options;; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word.push_back(*p);
    }
  }
  return words;
}

}  // namespace

bool launchPeer(const char* program, const char* options, Fd& connection, pid_t& pid,
                std::string& error) {
  const std::string path = findProgram(program);
  if (path.empty()) {
    error = "program not found: " + printable(program);
    return false;
  }

  std::vector<std::string> args = splitOptions(options);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // These pointers lead into `args`, which must stay unchanged until exec.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Fd ours;
  Fd theirs;
  // Both ends close on exec; the child lifts that flag from its own end just before its exec.
  if (!makeSocketPair(SOCK_SEQPACKET | SOCK_CLOEXEC, ours, theirs)) {
    error = std::string("cannot create a connection: ") + std::strerror(errno);
    return false;
  }
  // The child reports a failed exec through this pipe; a successful exec closes it.
  Fd reportRead;
  Fd reportWrite;
  if (!makePipe(reportRead, reportWrite, O_CLOEXEC)) {
    error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  // Everything the child needs is built before fork: after it, only exec-safe calls.
  std::vector<std::string> environment;
  const std::string prefix = std::string(PARENT_FD_VARIABLE) + "=";
  // An inherited entry is skipped, so the child finds only the number added below.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.push_back(*entry);
  environment.push_back(prefix + std::to_string(theirs.get()));
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t parentPid = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const int forkError = errno;
    error = "cannot start " + printable(program) + ": fork failed: " + std::strerror(forkError);
    return false;
  }
  if (child == 0) {
    // A peer never outlives the process that launched it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the prctl, no death signal would come; a changed parent pid
    // reveals that case.
    if (::getppid() != parentPid) ::_exit(127);
    // A signal mask survives exec, so signals blocked in the parent would stay blocked in the
    // peer, SIGTERM included.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::fcntl(theirs.get(), F_SETFD, 0);
    ::execve(path.c_str(), argv.data(), envp.data());
    const int execError = errno;
    ssize_t ignored = ::write(reportWrite.get(), &execError, sizeof execError);
    (void)ignored;
    ::_exit(127);
  }
  // The parent's copies must go before the read: with its own write end open, it would never see
  // the pipe end.
  theirs.reset();
  reportWrite.reset();
  int childError = 0;
  const ssize_t got =
      retryOnEintr([&] { return ::read(reportRead.get(), &childError, sizeof childError); });
  reportRead.reset();
  // A whole int is the errno of a failed exec; a successful exec gives 0 bytes.
  if (got == static_cast<ssize_t>(sizeof childError)) {
    reapBlocking(child);
    ours.reset();
    error = "cannot execute " + printable(path) + ": " + std::strerror(childError);
    return false;
  }
  connection = std::move(ours);
  pid = child;
  return true;
}

Fd adoptParentFd() {
  const char* value = std::getenv(PARENT_FD_VARIABLE);
  int fd = -1;
  // Parsed before the variable is removed, because `value` points into the environment.
  const bool given = parseFd(value, fd);
  ::unsetenv(PARENT_FD_VARIABLE);
  if (!given) return Fd();
  // A descriptor that is no such connection is not ours to take, nor to close.
  struct stat info;
  int type = 0;
  socklen_t length = sizeof type;
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
    return Fd();
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return Fd(fd);
}

void endPeers(const std::vector<pid_t>& pids, int graceMs) {
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  // One deadline serves all: with 1000 ms, if the first peer takes 700, the next has 300 left.
  const long long deadline = nowMs() + (graceMs < 0 ? KILL_GRACE_MS : graceMs);
  for (pid_t pid : pids) {
    const long long left = deadline - nowMs();
    if (!reapWithin(pid, left > 0 ? static_cast<long>(left) : 0)) killPeer(pid);
  }
}

void killPeer(pid_t pid) {
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so a wait without limit is acceptable here.
  reapBlocking(pid);
}

}  // namespace Quen
