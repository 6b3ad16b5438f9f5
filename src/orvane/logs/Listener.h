#pragma once

#include <orvane/Export.h>

namespace Orvane::Logs {

class Broadcaster;
class Msg;

/// Receives the messages of the broadcasters that list it.
class ORVANE_API Listener {
 public:
  Listener() = default;
  virtual ~Listener();

  /// Called once for each delivery. `source` is the broadcaster that delivers the
  /// message (for a message that passed a stage, that stage). The message stays its
  /// creator's: a listener never deletes it.
  virtual void receive(Broadcaster* source, Msg* msg) = 0;
};

}  // namespace Orvane::Logs
