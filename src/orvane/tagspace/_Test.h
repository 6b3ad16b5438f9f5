#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Log.h>

#include <atomic>
#include <string>

namespace Orvane::Tests {

/// The abstract test. A test names its tag, group and family, which the tag space
/// reads when it is registered. The framework never keeps or deletes one: applications
/// own their tests. Only an application that enables the runner has the framework run
/// them; others run their tests themselves.
class ORVANE_API _Test {
 public:
  _Test();
  _Test(const _Test&) = delete;
  _Test& operator=(const _Test&) = delete;
  virtual ~_Test();

  virtual bool prerequisitesSatisfied() = 0;
  virtual int exec() = 0;
  virtual int weight() = 0;
  virtual std::string tag() = 0;
  virtual std::string group() = 0;
  virtual std::string family() = 0;
  /// Raises the aborted flag and does nothing else; the running test polls it. The
  /// runner's time-out calls it from a thread of its own while the test runs, so an
  /// override must be safe to run beside the test.
  virtual void abort();
  /// Why prerequisitesSatisfied() is false, for the runner's report; empty when the
  /// test gives no reason.
  virtual std::string skipReason();
  /// The test's own time limit in seconds for the runner: above 0 a limit, 0 none at
  /// all, and below 0 (the default) none of its own, so that the runner's --timeout
  /// applies.
  virtual double timeoutSeconds();

  /// One message of that severity on the test's log, the text unchanged.
  void debug(const std::string& text);
  void info(const std::string& text);
  void warning(const std::string& text);
  void error(const std::string& text);

  /// The test's log, for the code that runs the test to attach listeners to and for
  /// bindings that report on the test's behalf.
  Logs::Log& log() { return mLog; }
  /// Whether abort() was called; safe to poll while another thread calls abort().
  bool aborted() const { return mAborted.load(std::memory_order_acquire); }

 protected:
  // Atomic so that a time-out can raise it from another thread while the test polls
  // it; reads and assignments of a plain bool still compile against it unchanged.
  std::atomic<bool> mAborted;
  Logs::Log mLog;
};

}  // namespace Orvane::Tests
