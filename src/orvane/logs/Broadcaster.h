#pragma once

#include <orvane/Export.h>
#include <orvane/logs/MsgType.h>

#include <memory>
#include <string>
#include <vector>

namespace Orvane::Logs {

class Listener;
class Msg;

/// Hands each message to its listeners in the order they were added. Delivery is
/// synchronous and depth-first: a call returns only when every listener has returned.
class ORVANE_API Broadcaster {
 public:
  Broadcaster() = default;
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;
  virtual ~Broadcaster();

  /// Listeners are not owned and not checked: a listener added twice receives every
  /// message twice. Whoever deletes a listener removes it from every broadcaster first.
  void addListener(Listener* listener);
  /// Removes the earliest entry of `listener`; false when it is not listed.
  bool removeListener(Listener* listener);
  /// Whether any listener is attached, so a sender can tell that nobody would hear it.
  bool hasListeners() const { return mListeners && !mListeners->empty(); }

  /// Delivers a temporary message that lives only until the last listener returned.
  virtual void broadcast(MsgType type, const std::string& text);

  void debug(const std::string& text);
  void info(const std::string& text);
  void warning(const std::string& text);
  void error(const std::string& text);

 protected:
  /// Delivers `msg` itself, with this broadcaster as source. The list must not be
  /// changed by a listener while it is being delivered to.
  void broadcast(Msg* msg);

 private:
  // Made with the first listener: most broadcasters are the logs of tests, a million
  // of them in a large registry, and few of those are ever listened to.
  std::unique_ptr<std::vector<Listener*>> mListeners;
};

}  // namespace Orvane::Logs
