#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Broadcaster.h>
#include <orvane/logs/Listener.h>

namespace Orvane::Logs {

/// Passes on every message it receives, unchanged, with itself as source. Chains a
/// component's log into another log's listener side.
class ORVANE_API Pipeline : public Broadcaster, public Listener {
 public:
  /// `target` becomes the first listener; it is not owned.
  explicit Pipeline(Listener* target);
  ~Pipeline() override;

  void receive(Broadcaster* source, Msg* msg) override;
};

}  // namespace Orvane::Logs
