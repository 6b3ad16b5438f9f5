#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Listener.h>

namespace Orvane::Logs {

/// Writes each message to standard error as one record: the severity label, the
/// text byte for byte, a newline; then flushes.
class ORVANE_API StderrListener : public Listener {
 public:
  StderrListener() = default;
  ~StderrListener() override;

  void receive(Broadcaster* source, Msg* msg) override;
};

}  // namespace Orvane::Logs
