#pragma once

#include <orvane/Export.h>
#include <orvane/logs/MsgType.h>

#include <string>

namespace Orvane::Logs {

/// One report: a severity and a text that may span several lines. Built once and
/// never changed; whoever created it owns it.
class ORVANE_API Msg {
 public:
  Msg(MsgType type, const std::string& text) : text(text), mType(type) {}

  MsgType type() const { return mType; }

  std::string text;

 private:
  MsgType mType;
};

}  // namespace Orvane::Logs
