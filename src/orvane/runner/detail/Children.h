#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Orvane::Runner::Detail {

// The processes that tests leave behind. The tests run in the application's own
// process, so a process group per test is no option; instead, while a run lasts, the
// application is a child subreaper: a process that a test forks stays our child, and
// so does a grandchild whose parent died, instead of going to init. After each test
// the children that were not there before it and that are no launched bus peer (the
// bus ends those itself, and the design environment may serve the next test) are
// ended: SIGTERM, then SIGKILL after the grace, and reaped. The user's bus daemon is
// spared too: one started while the run goes on (a design environment that found none)
// becomes our child, yet it serves every application of the user.
class Children {
 public:
  // Makes the process a subreaper until destroyed, unless `enabled` is false; then
  // the other operations do nothing.
  explicit Children(bool enabled);
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children();

  // Before the first test: the children that it finds, which are not the tests' to end.
  void snapshot();
  // After a test: ends and reaps the children that it left (see above), and keeps what
  // is left as the next test's snapshot, so each test costs one listing; how many.
  int endNew(int graceMs);
  // From any thread, as the process is about to end: SIGKILL for every child that is
  // not in the snapshot, launched bus peers included. Signals only; nothing is read
  // from the bus and nothing is reaped.
  void killNewNow() const;

  // The children of every thread of this process.
  static std::vector<pid_t> list();

 private:
  bool isNew(pid_t pid) const;
  // The daemon that the pid file beside the bus socket names, or -1; read each time,
  // since a daemon may start while the run goes on.
  pid_t busDaemon() const;

  bool mEnabled;
  std::string mDaemonPidFile;  // taken on the main thread: the library is not for others
  bool mWasSubreaper = false;
  std::vector<pid_t> mBefore;
};

}  // namespace Orvane::Runner::Detail
