// quend: the per-user message daemon.
//   quend [--foreground] [--socket PATH] [--idle-exit SECONDS]
// Without --foreground it detaches: the first process returns once the daemon listens
// (status 0, also when another daemon already serves the path) or failed (status 1),
// and the daemon itself logs to "<socket>.log". With --idle-exit above 0 it ends after
// that many seconds without a client (0, the default, serves until stopped).
#include "Daemon.h"

#include "Fd.h"
#include "Paths.h"
#include <Printable.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const USAGE = "usage: quend [--foreground] [--socket PATH] [--idle-exit SECONDS]\n";

/// Descriptors 0-2 that the starting program left closed are opened on /dev/null before
/// anything else is opened: otherwise the pid file could get one of those numbers and
/// lose its lock when the daemon later points its standard streams elsewhere.
bool fillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) return false;
  }
  return true;
}

/// A whole number of seconds up to INT_MAX, digits only.
bool parseSeconds(const std::string& text, unsigned& seconds) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > INT_MAX) return false;
  seconds = static_cast<unsigned>(value);
  return true;
}

/// The daemon may be started from any program: it keeps none of that program's open
/// descriptors (a test runner waiting for its output pipe to close would wait forever).
void closeInherited() {
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) open.push_back(fd);
    }
    ::closedir(dir);
  }
  for (int fd : open) Quen::Fd(fd).reset();
}

/// Tells the first process how the start went and closes the pipe to it.
void tell(Quen::Fd& pipe, char what) {
  if (!pipe) return;
  Quen::retryOnEintr([&] { return ::write(pipe.get(), &what, 1); });
  pipe.reset();
}

bool redirect(int target, const std::string& path, int flags) {
  const Quen::Fd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  return fd && ::dup2(fd.get(), target) == target;
}

}  // namespace

int main(int argc, char** argv) {
  if (!fillStandardDescriptors()) return 1;
  bool foreground = false;
  std::string socketPath;
  unsigned idleExit = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--foreground") {
      foreground = true;
    } else if (Quen::takeSocketOption(argc, argv, i, socketPath)) {
      // An empty path would quietly mean the default socket.
      if (socketPath.empty()) {
        std::fprintf(stderr, "quend: --socket needs a path\n%s", USAGE);
        return 2;
      }
    } else if (arg == "--idle-exit" || arg.rfind("--idle-exit=", 0) == 0) {
      const bool joined = arg != "--idle-exit";
      if (!joined && i + 1 >= argc) {
        std::fprintf(stderr, "quend: --idle-exit needs a number of seconds\n%s", USAGE);
        return 2;
      }
      const std::string value = joined ? arg.substr(std::strlen("--idle-exit=")) : argv[++i];
      if (!parseSeconds(value, idleExit)) {
        std::fprintf(stderr, "quend: not a number of seconds: %s\n%s",
                     Quen::printable(value).c_str(), USAGE);
        return 2;
      }
    } else if (arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "quend: unknown argument: %s\n%s",
                   Quen::printable(arg).c_str(), USAGE);
      return 2;
    }
  }
  // Absolute before anything else: the detached daemon leaves the current folder. The
  // runtime folder goes with it, since the default socket folder is told from it.
  socketPath = socketPath.empty() ? Quen::defaultSocketPath() : Quen::absolutePath(socketPath);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0' && *runtime != '/')
    ::setenv("XDG_RUNTIME_DIR", Quen::absolutePath(runtime).c_str(), 1);

  closeInherited();
  ::signal(SIGPIPE, SIG_IGN);

  Quen::Fd ready;
  if (!foreground) {
    Quen::Fd readEnd;
    Quen::Fd writeEnd;
    if (!Quen::makePipe(readEnd, writeEnd, O_CLOEXEC)) {
      std::perror("quend: pipe");
      return 1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("quend: fork");
      return 1;
    }
    if (pid > 0) {
      writeEnd.reset();
      char what = 0;
      const ssize_t got = Quen::retryOnEintr([&] { return ::read(readEnd.get(), &what, 1); });
      return got == 1 ? 0 : 1;
    }
    readEnd.reset();
    ready = std::move(writeEnd);
    ::setsid();
    if (::chdir("/") != 0) {
      std::perror("quend: chdir");
      return 1;
    }
  }

  Quen::Daemon daemon(socketPath, idleExit);
  std::string error;
  long otherPid = 0;
  const std::string shownPath = Quen::printable(socketPath);
  switch (daemon.setup(error, otherPid)) {
    case Quen::Daemon::Setup::ALREADY_RUNNING:
      // A daemon that won the race a moment ago may not have written its pid yet.
      if (otherPid > 0)
        std::fprintf(stderr, "quend: already running on %s (pid %ld)\n", shownPath.c_str(),
                     otherPid);
      else
        std::fprintf(stderr, "quend: already running on %s\n", shownPath.c_str());
      tell(ready, 'A');
      return 0;
    case Quen::Daemon::Setup::FAILED:
      // Escaped whole: the reasons name the socket path, its folder or the pid file.
      std::fprintf(stderr, "quend: %s\n", Quen::printable(error).c_str());
      return 1;
    case Quen::Daemon::Setup::READY:
      break;
  }
  if (!foreground) {
    if (!redirect(0, "/dev/null", O_RDONLY) || !redirect(1, "/dev/null", O_WRONLY) ||
        !redirect(2, socketPath + ".log", O_WRONLY | O_CREAT | O_APPEND)) {
      std::fprintf(stderr, "quend: cannot open the log file %s.log\n", shownPath.c_str());
      return 1;
    }
    tell(ready, 'R');
  }
  return daemon.run();
}
