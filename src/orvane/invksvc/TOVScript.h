#pragma once

#include <orvane/Export.h>
#include <orvane/invksvc/PDE.h>

#include <chrono>
#include <string>

namespace Orvane::InvkSvc {

/// One TOV script that the design environment runs, with the outcome of its last run.
/// eval() sends it off, wait() blocks (servicing the bus) until the design
/// environment has answered; the object can run again any number of times and keeps
/// one token for its whole life.
class ORVANE_API TOVScript {
 public:
  /// Thrown by wait() when a test runner's deadline (PDE::setDeadline) comes first; the
  /// design environment has been ended by then. Not a std::exception, so that a test's
  /// own handlers for those let it through to the runner.
  struct TimedOut {};

  TOVScript();
  explicit TOVScript(const std::string& script);
  /// Copies the script text only: the copy has a token of its own and has never run.
  TOVScript(const TOVScript& other);
  TOVScript& operator=(const TOVScript&) = delete;
  ~TOVScript();

  /// Starts a run. False, sending nothing, while a run is pending; otherwise whether
  /// the request could be sent (a failed send leaves the script not pending).
  bool eval();
  /// True once the last started run has finished, blocking while one is pending;
  /// false at once when no run was ever started. Under a runner's deadline the wait
  /// ends there instead and throws TimedOut.
  bool wait();
  /// wait() for at most `timeoutMs` milliseconds (0: only what has arrived). False when
  /// the time ran out with the run still pending: the script stays pending, and a later
  /// wait can still complete it. Bus traffic is dispatched meanwhile, as by wait(). A
  /// runner's deadline that comes first ends it as it ends wait().
  bool wait(int timeoutMs);

  const std::string& script() const { return mScript; }
  const std::string& token() const { return mToken; }
  /// The result text of the last finished run, or its error text when it failed.
  const std::string& result() const { return mResult; }
  bool pending() const { return mPending; }
  bool finished() const { return mFinished; }
  bool failed() const { return mFailed; }
  /// Why the last run failed when the design environment did not report it itself
  /// (it died, the bus failed, the time ran out); NONE after a success or a
  /// "SCRIPT_ERROR" completion, and while no run has finished.
  PDE::FailureKind failureKind() const { return mFailed ? mFailureKind : PDE::FailureKind::NONE; }

  /// The first of `base` + ".tov" and `base` + ".ovt" that exists (".ovt" first when
  /// preferOvt), newly allocated for the caller to delete; null when neither exists.
  static std::string* findScriptFile(const std::string& base, bool preferOvt);

 private:
  void setFinishedWithResult(const std::string& text);
  void setFinishedWithError(const std::string& text);
  /// Dispatches bus traffic until the run finishes or `until` comes; false then.
  bool waitUntil(std::chrono::steady_clock::time_point until);

  std::string mScript;
  std::string mToken;
  std::string mResult;
  bool mPending;
  bool mFinished;
  bool mFailed;
  PDE::FailureKind mFailureKind = PDE::FailureKind::NONE;

  friend class PDE;
};

}  // namespace Orvane::InvkSvc
