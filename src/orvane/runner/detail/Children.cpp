#include <orvane/runner/detail/Children.h>

#include <quen/quen.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ChildEnd.h>
#include <Fd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace Orvane::Runner::Detail {

namespace {

using Clock = std::chrono::steady_clock;

// Grandchildren reparented to us by the end of their parent show up one round later;
// this many rounds end every generation that a test can reasonably leave.
constexpr int sRounds = 8;

void readChildren(const std::string& path, std::vector<pid_t>& out) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return;
  long pid = 0;
  while (std::fscanf(file, "%ld", &pid) == 1) out.push_back(static_cast<pid_t>(pid));
  std::fclose(file);
}

// Waits until `pid` has ended or `deadline` comes, without reaping it; true once it
// has ended.
bool endsBy(pid_t pid, Clock::time_point deadline) {
  return Quen::childEndsWithin(
      pid, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

Children::Children(bool enabled) : mEnabled(enabled) {
  if (!mEnabled) return;
  int was = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0) mWasSubreaper = was != 0;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  snapshot();
}

Children::~Children() {
  if (mEnabled && !mWasSubreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::vector<pid_t> Children::list() {
  std::vector<pid_t> children;
  // The usual case, a process with no child at all, takes one system call: a wait
  // that neither blocks nor reaps fails with ECHILD then.
  siginfo_t info{};
  if (::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT | __WALL) != 0 &&
      errno == ECHILD)
    return children;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return children;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    readChildren(std::string("/proc/self/task/") + entry->d_name + "/children", children);
  }
  ::closedir(tasks);
  std::sort(children.begin(), children.end());
  children.erase(std::unique(children.begin(), children.end()), children.end());
  return children;
}

void Children::snapshot() {
  if (!mEnabled) return;
  if (const char* socket = quen_socket_path(); socket != nullptr && *socket != '\0')
    mDaemonPidFile = std::string(socket) + ".pid";
  mBefore = list();
}

pid_t Children::busDaemon() const {
  if (mDaemonPidFile.empty()) return -1;
  const Quen::Fd fd(Quen::retryOnEintr([&] { return ::open(mDaemonPidFile.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return -1;
  char text[24] = {};
  const ssize_t got = Quen::retryOnEintr([&] { return ::read(fd.get(), text, sizeof text - 1); });
  if (got <= 0) return -1;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && (*end == '\n' || *end == '\0')
             ? static_cast<pid_t>(pid)
             : -1;
}

bool Children::isNew(pid_t pid) const {
  return !std::binary_search(mBefore.begin(), mBefore.end(), pid);
}

int Children::endNew(int graceMs) {
  if (!mEnabled) return 0;
  int ended = 0;
  std::vector<pid_t> current = list();
  const pid_t daemon = current != mBefore ? busDaemon() : -1;
  for (int round = 0; round < sRounds && current != mBefore; ++round) {
    std::vector<pid_t> left;
    for (pid_t pid : current)
      if (isNew(pid) && pid != daemon && quen_peer_connection(pid) < 0) left.push_back(pid);
    if (left.empty()) break;
    for (pid_t pid : left) ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs > 0 ? graceMs : 0);
    for (pid_t pid : left) {
      if (!endsBy(pid, deadline)) ::kill(pid, SIGKILL);
      int status = 0;
      Quen::retryOnEintr([&] { return ::waitpid(pid, &status, 0); });
      ++ended;
    }
    current = list();
  }
  // What is left (the bus peers a test launched) is the next test's to keep: the one
  // listing per test serves as the snapshot before the next.
  mBefore = std::move(current);
  return ended;
}

void Children::killNewNow() const {
  if (!mEnabled) return;
  const pid_t daemon = busDaemon();
  for (int round = 0; round < sRounds; ++round) {
    bool any = false;
    for (pid_t pid : list()) {
      if (!isNew(pid) || pid == daemon) continue;
      // A zombie is ended already; only live ones count as another round's work.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid)
        continue;
      ::kill(pid, SIGKILL);
      any = true;
    }
    if (!any) break;
    // Let the killed ones die so that their own children reach us for the next round.
    const auto deadline = Clock::now() + std::chrono::milliseconds(100);
    for (pid_t pid : list())
      if (isNew(pid) && pid != daemon) endsBy(pid, deadline);
  }
}

}  // namespace Orvane::Runner::Detail
