#pragma once

#include <orvane/Export.h>

#include <string>

namespace Orvane::InvkSvc {

class PDE;

/// One TOV script that the design environment runs, with the outcome of its last run.
/// eval() sends it off, wait() blocks (servicing the bus) until the design
/// environment has answered; the object can run again any number of times and keeps
/// one token for its whole life.
class ORVANE_API TOVScript {
 public:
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
  /// false at once when no run was ever started.
  bool wait();

  const std::string& script() const { return mScript; }
  const std::string& token() const { return mToken; }
  /// The result text of the last finished run, or its error text when it failed.
  const std::string& result() const { return mResult; }
  bool pending() const { return mPending; }
  bool finished() const { return mFinished; }
  bool failed() const { return mFailed; }

  /// The first of `base` + ".tov" and `base` + ".ovt" that exists (".ovt" first when
  /// preferOvt), newly allocated for the caller to delete; null when neither exists.
  static std::string* findScriptFile(const std::string& base, bool preferOvt);

 private:
  void setFinishedWithResult(const std::string& text);
  void setFinishedWithError(const std::string& text);

  std::string mScript;
  std::string mToken;
  std::string mResult;
  bool mPending;
  bool mFinished;
  bool mFailed;

  friend class PDE;
};

}  // namespace Orvane::InvkSvc
