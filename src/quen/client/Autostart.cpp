#include "Autostart.h"

#include "Channel.h"
#include "Paths.h"
#include <Printable.h>
#include "Wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Quen {

namespace {

constexpr int START_TIMEOUT_MS = 10000;
/// How much of the end of the daemon's start-up words is kept for the reason.
constexpr std::size_t KEPT_WORDS = 512;

/// The last line of what the daemon said while starting, without its line end.
std::string lastLine(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  if (end == 0) return std::string();
  const std::size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

/// Reads what the starting daemon writes to its standard error until every writer has
/// closed the pipe (the daemon hands its standard error to its log file once it listens)
/// or the deadline passes. False on the deadline.
bool collectStartWords(int fd, std::string& words) {
  const long long deadline = nowMs() + START_TIMEOUT_MS;
  char chunk[256];
  for (;;) {
    const long long left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd poller{fd, POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t got = retryOnEintr([&] { return ::read(fd, chunk, sizeof chunk); });
    if (got <= 0) return true;
    // The reason is the last line, so the end of what was said is what is kept.
    words.append(chunk, static_cast<std::size_t>(got));
    if (words.size() > KEPT_WORDS) words.erase(0, words.size() - KEPT_WORDS);
  }
}

bool startDaemon(const std::string& socketPath, std::string& error) {
  const char* configured = std::getenv("QUEN_DAEMON");
  const std::string daemon =
      configured != nullptr && *configured != '\0' ? configured : findProgram("quend");
  if (daemon.empty()) {
    error = "no daemon answers and the daemon program quend was not found";
    return false;
  }
  // A daemon started on demand ends itself once nobody has used it for ten minutes.
  std::vector<std::string> args = {daemon, "--socket", socketPath, "--idle-exit", "600"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The daemon's standard error comes back through this pipe until it listens, so that
  // a daemon that refuses to start can say why; none of it reaches the application's
  // own output.
  Fd wordsRead;
  Fd wordsWrite;
  if (!makePipe(wordsRead, wordsWrite, O_CLOEXEC)) {
    error = std::string("cannot start the daemon: ") + std::strerror(errno);
    return false;
  }
  // Built before fork: after it, the child makes only exec-safe calls.
  const std::string execFailed = "cannot execute the daemon " + daemon + ": ";
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = std::string("cannot start the daemon: fork failed: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null) {
      ::dup2(null.get(), 0);
      ::dup2(null.get(), 1);
    }
    ::dup2(wordsWrite.get(), 2);
    ::execv(daemon.c_str(), argv.data());
    const char* reason = std::strerror(errno);
    ssize_t ignored = ::write(2, execFailed.data(), execFailed.size());
    ignored = ::write(2, reason, std::strlen(reason));
    ignored = ::write(2, "\n", 1);
    (void)ignored;
    ::_exit(127);
  }
  wordsWrite.reset();
  std::string words;
  const bool ended = collectStartWords(wordsRead.get(), words);
  wordsRead.reset();
  if (!ended) {
    // A daemon that neither listens nor fails is not waited for any longer.
    ::kill(pid, SIGKILL);
    reapBlocking(pid);
    error = daemon + " did not get ready within " + std::to_string(START_TIMEOUT_MS / 1000) + " s";
    return false;
  }
  // quend detaches: this first process ends once the daemon listens (or found another).
  int status = 0;
  const pid_t result = retryOnEintr([&] { return ::waitpid(pid, &status, 0); });
  // An application that reaps its children itself leaves nothing to wait for here; the
  // connection attempts that follow tell whether the daemon came up.
  if (result < 0 && errno == ECHILD) return true;
  if (result == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  const std::string said = lastLine(words);
  if (!said.empty())
    error = printable(said);
  else if (result == pid && WIFSIGNALED(status))
    error = daemon + " ended by signal " + std::to_string(WTERMSIG(status)) + " while starting";
  else
    error = daemon + " failed to start (status " +
            std::to_string(result == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  return false;
}

}  // namespace

Fd connectDaemon(const std::string& socketPath, std::string& error) {
  Fd fd(connectTo(socketPath));
  if (fd) return fd;
  if (errno == ENAMETOOLONG) {
    error = "the socket path is too long (" + std::to_string(socketPath.size()) +
            " bytes, at most " + std::to_string(socketPathLimit()) + ")";
    return Fd();
  }
  if (errno != ENOENT && errno != ECONNREFUSED) {
    error = std::string("cannot connect: ") + std::strerror(errno);
    return Fd();
  }
  const char* noAutostart = std::getenv("QUEN_NO_AUTOSTART");
  if (noAutostart != nullptr && std::strcmp(noAutostart, "1") == 0) {
    error = "no daemon answers and QUEN_NO_AUTOSTART=1 forbids starting one";
    return Fd();
  }
  if (!startDaemon(socketPath, error)) return Fd();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fd.reset(connectTo(socketPath));
    if (fd) return fd;
    sleepMs(10);
  }
  error = std::string("the daemon started but does not answer: ") + std::strerror(errno);
  return Fd();
}

}  // namespace Quen
