#pragma once

#include <orvane/Export.h>
#include <orvane/app/QuenResponder.h>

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
/// ORVANE_PDE_PROGRAM names another one (read at every start).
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

  static PDE* sInstance;
  /// Only ever moves forward; after the largest int it starts again at 1, so tokens
  /// never turn negative.
  static int sTokenCounter;

  friend class TOVScript;
};

}  // namespace Orvane::InvkSvc
