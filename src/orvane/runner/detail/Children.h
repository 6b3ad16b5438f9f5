#pragma once

#include <sys/types.h>

#include <vector>

namespace Orvane::Runner::Detail {

// The processes that tests leave behind. The tests run in the application's own
// process, so a process group per test is no option; instead, while a run lasts, the
// application is a child subreaper: a process that a test forks stays our child, and
// so does a grandchild whose parent died, instead of going to init. After each test
// the children that were not there before it and that are no launched bus peer (the
// bus ends those itself, and the design environment may serve the next test) are
// ended: SIGTERM, then SIGKILL after the grace, and reaped.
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

  bool mEnabled;
  bool mWasSubreaper = false;
  std::vector<pid_t> mBefore;
};

}  // namespace Orvane::Runner::Detail
