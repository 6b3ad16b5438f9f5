// An application on the runner for the time-out tests, run as a process on a live
// bus: TOV scripts that outlast any limit, kill their design environment or answer at
// once, C++ tests that hang with and without looking at aborted(), a test that leaves
// processes behind, and a census that prints the application's children. Paths come
// from the environment: TIMEOUT_PROBE_PIDS (the pids that fork-children leaves) and
// TIMEOUT_PROBE_MARK (a file whose absence makes tov-die-once kill its simulator).
#include <orvane/invksvc/TOVScript.h>
#include <orvane/runner/RunnerApp.h>
#include <orvane/tagspace/_Test.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Orvane::InvkSvc::TOVScript;
using Orvane::Tests::Case;
using Orvane::Tests::Check;

// Runs `text` on the design environment and expects `expected` back.
void runScript(Check& c, const std::string& text, const std::string& expected) {
  TOVScript script(text);
  c.require(script.eval(), "the script was sent");
  c.require(script.wait(), "the script finished");
  c.require(!script.failed(), "the script failed: " + script.result());
  ORVANE_EXPECT_EQ(c, script.result(), expected);
}

std::vector<pid_t> children() {
  std::vector<pid_t> pids;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return pids;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/children");
    for (long pid = 0; file >> pid;) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(tasks);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::string commandOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

// A child that shrugs off SIGTERM and lives on, and a grandchild whose parent exits at
// once, so that only a subreaper still has it as a child.
void forkChildren(Check& c) {
  const char* pidsPath = std::getenv("TIMEOUT_PROBE_PIDS");
  c.require(pidsPath != nullptr, "TIMEOUT_PROBE_PIDS is set");
  int report[2];
  c.require(::pipe(report) == 0, "pipe");
  const pid_t stubborn = ::fork();
  if (stubborn == 0) {
    ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  const pid_t parent = ::fork();
  if (parent == 0) {
    const pid_t orphan = ::fork();
    if (orphan == 0) {
      for (;;) ::pause();
    }
    ssize_t written = ::write(report[1], &orphan, sizeof orphan);
    ::_exit(written == sizeof orphan ? 0 : 1);
  }
  ::close(report[1]);
  pid_t orphan = -1;
  const ssize_t got = ::read(report[0], &orphan, sizeof orphan);
  ::close(report[0]);
  c.require(stubborn > 0 && parent > 0 && got == sizeof orphan, "the children started");
  std::ofstream(pidsPath) << stubborn << "\n" << orphan << "\n";
}

// The user's daemon stopped and started again while the run goes on (a `quenctl stop`,
// then a program that starts one): the new daemon, detached from its starter, ends up a
// child of the application.
void restartDaemon(Check& c) {
  const char* socket = std::getenv("QUEN_SOCKET");
  c.require(socket != nullptr, "QUEN_SOCKET is set");
  pid_t old = 0;
  c.require(static_cast<bool>(std::ifstream(std::string(socket) + ".pid") >> old) && old > 0,
            "the daemon's pid file");
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, old, 0));
  c.require(ended >= 0 && ::kill(old, SIGTERM) == 0, "the daemon is told to stop");
  pollfd gone{ended, POLLIN, 0};
  const bool stopped = ::poll(&gone, 1, 10000) == 1;
  ::close(ended);
  c.require(stopped, "the daemon stops");
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  c.require(length > 0, "the probe's own path");
  std::string quend(self, static_cast<std::size_t>(length));
  quend = quend.substr(0, quend.rfind('/') + 1) + "quend";
  c.require(std::system(quend.c_str()) == 0, "a new daemon starts");
}

// A test object with a limit of its own, which loops until it is asked to abort.
class LimitedObject : public Orvane::Tests::_Test {
 public:
  bool prerequisitesSatisfied() override { return true; }
  int exec() override {
    while (!aborted()) {
    }
    return 0;
  }
  int weight() override { return 1; }
  std::string tag() override { return "object-limit"; }
  std::string group() override { return "objects"; }
  std::string family() override { return "timeouts"; }
  double timeoutSeconds() override { return 0.3; }
};

}  // namespace

int main(int argc, char** argv) {
  Orvane::Runner::RunnerApp app(argc, argv, "timeout-probe", "1.0");
  app.add(Case("timeouts", "tov", "tov-wait", [](Check& c) { runScript(c, "wait 10000;", ""); }));
  app.add(
      Case("timeouts", "tov", "tov-wait-again", [](Check& c) { runScript(c, "wait 10000;", ""); }));
  app.add(Case("timeouts", "tov", "tov-ok", [](Check& c) { runScript(c, "return 6 * 7;", "42"); }));
  // The design environment is busy for longer than any limit, and the test sends it
  // more than it can take: the send that finds no room must end at the test's deadline.
  app.add(Case("timeouts", "tov", "tov-flood", [](Check& c) {
    std::deque<TOVScript> scripts;
    scripts.emplace_back("wait 10000;");
    c.require(scripts.back().eval(), "the long script was sent");
    const std::string padded = "return 1; #" + std::string(4000, 'x');
    for (int i = 0; i < 100000; ++i) {
      scripts.emplace_back(padded);
      if (!scripts.back().eval()) return;
    }
    c.fail("every script was sent");
  }));
  app.add(Case("timeouts", "tov", "tov-die", [](Check& c) { runScript(c, "wait 20; die;", ""); }));
  app.add(Case("timeouts", "tov", "tov-die-once", [](Check& c) {
    const char* mark = std::getenv("TIMEOUT_PROBE_MARK");
    c.require(mark != nullptr, "TIMEOUT_PROBE_MARK is set");
    struct stat info;
    if (::stat(mark, &info) != 0) {
      std::ofstream(mark) << "died\n";
      runScript(c, "die;", "");
    } else {
      runScript(c, "return 1;", "1");
    }
  }));
  // Its own "no limit" wins over the command line's.
  app.add(Case("timeouts", "tov", "tov-no-limit", [](Check& c) {
            runScript(c, "wait 600; return 1;", "1");
          }).withTimeout(0));
  app.add(Case("timeouts", "code", "quick", [](Check& c) { ORVANE_EXPECT_EQ(c, 6 * 7, 42); }));
  app.add(
      Case("timeouts", "code", "quick-again", [](Check& c) { ORVANE_EXPECT_EQ(c, 6 * 7, 42); }));
  app.add(Case("timeouts", "code", "spin", [](Check&) {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  }));
  // Logs and sends a script before it hangs: what a take-over must still report.
  app.add(Case("timeouts", "code", "script-then-spin", [](Check& c) {
    c.info("before the spin");
    runScript(c, "return 1;", "1");
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  }));
  app.add(Case("timeouts", "code", "cooperative", [](Check& c) {
    while (!c.test().aborted()) {
    }
  }));
  app.add(Case("timeouts", "code", "own-limit", [](Check& c) {
            while (!c.test().aborted()) {
            }
          }).withTimeout(0.3));
  app.addTest(std::make_unique<LimitedObject>());
  app.add(Case("timeouts", "processes", "fork-children", forkChildren));
  app.add(Case("timeouts", "processes", "restart-daemon", restartDaemon));
  app.add(Case("timeouts", "processes", "census", [](Check&) {
    std::string line = "census:";
    for (pid_t pid : children()) line += " " + commandOf(pid) + ":" + std::to_string(pid);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }));
  return app.main();
}
