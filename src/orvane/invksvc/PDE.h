#pragma once

#include <orvane/Export.h>
#include <orvane/app/QuenResponder.h>

#include <atomic>
#include <chrono>
#include <string>
#include <unordered_map>

namespace Orvane::InvkSvc {

class TOVScript;

/// The one link with the design environment. On first need it launches the
/// design-environment program as a bus peer, has it load the framework's start script
/// (Orvane.tov) and then sends it scripts tagged with tokens; completions come back
/// through the application's bus callback to PDE::QuenResponder.
///
/// Clients reach it only through TOVScript. A subclass constructed before the first
/// getInstance() call takes the default's place. The singleton is never destroyed.
///
/// The program launched is "zerithde" unless the environment variable
/// ORVANE_PDE_PROGRAM names another one (read at every start). Loading the start script
/// may take ORVANE_PDE_START_TIMEOUT seconds (30 when unset); then the start fails.
class ORVANE_API PDE {
 public:
  /// Takes the completions of running scripts from the design environment's
  /// connection, and notices when that connection's peer has gone.
  class ORVANE_API QuenResponder : public Orvane::QuenResponder {
   public:
    ~QuenResponder() override;
    /// Takes category-7 completions: finishes the script that holds the token and
    /// answers 8, or answers 12 when no script holds it. Declines everything else.
    bool handleQuenMessage(int connection, QuenCatE category, char* text) override;
  };

  PDE(const PDE&) = delete;
  PDE& operator=(const PDE&) = delete;

  /// Why a script could not run or finish for a reason other than its own error, so
  /// that a test runner can tell a broken design environment or bus from a failing test.
  enum class FailureKind {
    NONE,     ///< nothing went wrong with the link
    START,    ///< no start script, or the design environment did not load it
    DIED,     ///< the design environment went away while a script was pending
    BUS,      ///< the bus could not launch it, send to it or receive from it
    TIMEOUT,  ///< the running test's time ran out (see setDeadline)
  };

  // A test runner's hold on the link. None of it changes what the link does until a
  // runner calls setDeadline(); applications that do not use it never notice it.

  /// From now on, TOVScript::wait() and a start that waits for the start script give
  /// up at `deadline`: the design environment is ended (SIGTERM, then SIGKILL after
  /// `graceMs`), the link returns to idle, a TIMEOUT failure is recorded and the wait
  /// throws TOVScript::TimedOut. A start after the deadline launches nothing.
  static void setDeadline(std::chrono::steady_clock::time_point deadline, int graceMs);
  /// Waits are unbounded again, as without setDeadline().
  static void clearDeadline();
  /// The first link failure since the last call, with a one-line description in
  /// `description` (empty for NONE), and forgets it.
  static FailureKind takeFailure(std::string& description);
  /// Ends the design environment if one is up, giving it `graceMs` to end on SIGTERM;
  /// scripts still pending finish as failed. The next script starts a new one. False
  /// when it could not be ended.
  static bool shutDown(int graceMs);
  /// True once a wait (or a start) has reached the deadline set last: it ends the
  /// design environment, which may take the grace, and then throws. Safe to read from
  /// any thread; setDeadline() and clearDeadline() make it false again.
  static bool waitReachedDeadline();

 protected:
  PDE();
  /// Stops the design environment; the scripts in the registry are not touched.
  ~PDE();

  /// The singleton, created as a plain PDE on the first call if none exists.
  static PDE* getInstance();

  /// Launches the design environment and has it load the start script, unless it is
  /// up already. Failures are reported on standard error, one line each.
  virtual bool start();
  /// Ends the design environment if it is up; true when none is left running.
  virtual bool stop();
  /// Starts the design environment if needed and sends one script under `token`;
  /// does not wait for its completion.
  virtual bool eval(const std::string& token, const std::string& script);
  /// The start script's path (newly allocated, the caller deletes it) or null.
  virtual std::string* findOrvaneTov();
  /// A new responder for the design environment's connection; the caller owns it.
  virtual Orvane::QuenResponder* createQuenResponder();

  /// A token that no live script holds.
  std::string getUniqueToken();
  void registerScript(TOVScript* script);
  void unregisterScript(TOVScript* script);
  void scriptFinished(TOVScript* script, const std::string& text, bool isError);
  /// Treats a link made on a bus that has been shut down since (quen_deinit) as not
  /// started: its connection is gone, and its number may mean nothing now.
  void forgetEarlierBus();
  /// The design environment on `connection` has gone: every pending script finishes
  /// as failed and the link returns to idle, so that the next eval starts a new peer.
  void designEnvironmentGone(int connection);

  bool mStarted;
  int mConnection;
  std::unordered_map<std::string, TOVScript*> mScripts;
  /// The connection of a design environment that died, still to be reaped. The bus
  /// reports the death from inside its own dispatch, so it is forgotten at the next
  /// start rather than there.
  int mGoneConnection;
  /// The bus generation (quen_generation) in which the link was started.
  unsigned mGeneration;

  /// Ends the design environment because the deadline came while `script` waited:
  /// records the time-out, finishes every pending script as failed and goes idle.
  void deadlineReached(TOVScript* script);
  /// Keeps the first failure until takeFailure().
  void noteFailure(FailureKind kind, const std::string& description);
  /// Answers a completion message. Under a runner's deadline a design environment
  /// that has stopped reading holds the answer only until then; the wait that is going
  /// on ends at the deadline as ever, and the answer is dropped.
  void reply(int connection, QuenCatE category, char* text);
  /// Ends the peer within `graceMs`, finishing pending scripts as `kind` failures with
  /// `text`; the link is idle afterwards. False as stop().
  bool endPeer(int graceMs, FailureKind kind, const char* text);

  // The runner's deadline (setDeadline) and the first failure since takeFailure().
  bool mHasDeadline;
  std::chrono::steady_clock::time_point mDeadline;
  int mGraceMs;
  FailureKind mFailure;
  std::string mFailureText;
  std::atomic<bool> mWaitReachedDeadline;

  static PDE* sInstance;
  /// Only ever moves forward; after the largest int it starts again at 1, so tokens
  /// never turn negative.
  static int sTokenCounter;

  friend class TOVScript;
};

}  // namespace Orvane::InvkSvc
