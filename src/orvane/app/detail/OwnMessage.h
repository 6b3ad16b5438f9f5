#pragma once

#include <orvane/logs/Filter.h>
#include <orvane/logs/Log.h>
#include <orvane/logs/StderrListener.h>

#include <string>

namespace Orvane::AppCtrl::Detail {

// Sends one of the framework's own messages (an unknown tag, a missing selection) to the
// application log. A log that nobody listens to would swallow it, so then the message
// goes through a standard-error filter at `threshold` instead; a client that listens
// gets it only once, through its own listener.
inline void reportOwnMessage(Logs::Log& log, Logs::MsgType threshold, Logs::MsgType type,
                             const std::string& text) {
  if (log.hasListeners()) {
    log.add(type, text);
    return;
  }
  Logs::StderrListener stderrListener;
  Logs::Filter filter(&stderrListener, threshold);
  log.addListener(&filter);
  log.add(type, text);
  log.removeListener(&filter);
}

}  // namespace Orvane::AppCtrl::Detail
