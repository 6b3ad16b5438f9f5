// quend: the per-user message daemon. "quend [--foreground] [--socket PATH]".
// Without --foreground it detaches: the first process returns once the daemon listens
// (status 0, also when another daemon already serves the path) or failed (status 1),
// and the daemon itself logs to "<socket>.log".
#include "Daemon.h"

#include "Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const USAGE = "usage: quend [--foreground] [--socket PATH]\n";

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
  for (int fd : open) ::close(fd);
}

void tell(int fd, char what) {
  if (fd < 0) return;
  ssize_t written;
  do {
    written = ::write(fd, &what, 1);
  } while (written < 0 && errno == EINTR);
  ::close(fd);
}

bool redirect(int target, const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool done = ::dup2(fd, target) == target;
  ::close(fd);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  bool foreground = false;
  std::string socketPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--foreground") {
      foreground = true;
    } else if (Quen::takeSocketOption(argc, argv, i, socketPath)) {
      continue;
    } else if (arg == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "quend: unknown argument: %s\n%s", arg.c_str(), USAGE);
      return 2;
    }
  }
  if (socketPath.empty()) socketPath = Quen::defaultSocketPath();

  closeInherited();
  ::signal(SIGPIPE, SIG_IGN);

  int ready = -1;
  if (!foreground) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      std::perror("quend: pipe");
      return 1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("quend: fork");
      return 1;
    }
    if (pid > 0) {
      ::close(pipeFds[1]);
      char what = 0;
      ssize_t got;
      do {
        got = ::read(pipeFds[0], &what, 1);
      } while (got < 0 && errno == EINTR);
      return got == 1 ? 0 : 1;
    }
    ::close(pipeFds[0]);
    ready = pipeFds[1];
    ::setsid();
    if (::chdir("/") != 0) {
      std::perror("quend: chdir");
      return 1;
    }
  }

  Quen::Daemon daemon(socketPath);
  std::string error;
  long otherPid = 0;
  switch (daemon.setup(error, otherPid)) {
    case Quen::Daemon::Setup::ALREADY_RUNNING:
      std::fprintf(stderr, "quend: already running on %s (pid %ld)\n", socketPath.c_str(),
                   otherPid);
      tell(ready, 'A');
      return 0;
    case Quen::Daemon::Setup::FAILED:
      std::fprintf(stderr, "quend: %s\n", error.c_str());
      return 1;
    case Quen::Daemon::Setup::READY:
      break;
  }
  if (!foreground) {
    if (!redirect(0, "/dev/null", O_RDONLY) || !redirect(1, "/dev/null", O_WRONLY) ||
        !redirect(2, socketPath + ".log", O_WRONLY | O_CREAT | O_APPEND)) {
      std::fprintf(stderr, "quend: cannot open the log file %s.log\n", socketPath.c_str());
      return 1;
    }
    tell(ready, 'R');
  }
  return daemon.run();
}
