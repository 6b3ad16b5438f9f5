#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Broadcaster.h>
#include <orvane/logs/Listener.h>

namespace Orvane::Logs {

/// Passes on the very message it received when its type is at or above the
/// threshold, and drops it silently otherwise.
class ORVANE_API Filter : public Broadcaster, public Listener {
 public:
  /// `target` becomes the first listener; it is not owned.
  Filter(Listener* target, MsgType threshold);
  ~Filter() override;

  void setThreshold(MsgType threshold) { mThreshold = threshold; }
  void receive(Broadcaster* source, Msg* msg) override;

 private:
  MsgType mThreshold;
};

}  // namespace Orvane::Logs
