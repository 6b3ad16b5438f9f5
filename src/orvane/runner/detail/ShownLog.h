#pragma once

#include <orvane/logs/Filter.h>
#include <orvane/logs/Log.h>
#include <orvane/logs/MsgType.h>
#include <orvane/logs/StderrListener.h>

namespace Orvane::Runner::Detail {

// Shows a log on standard error at a threshold for as long as it lives, so that the
// framework's own errors (an unknown tag, a report that cannot be opened) reach someone.
// A log that the client listens to already is left alone: its messages reach the
// client's listener, and standard error gets no second copy.
class ShownLog {
 public:
  ShownLog(Logs::Log& log, Logs::MsgType threshold)
      : mLog(log), mFilter(&mStderr, threshold), mAttached(!log.hasListeners()) {
    if (mAttached) mLog.addListener(&mFilter);
  }
  ~ShownLog() {
    if (mAttached) mLog.removeListener(&mFilter);
  }
  ShownLog(const ShownLog&) = delete;
  ShownLog& operator=(const ShownLog&) = delete;

 private:
  Logs::Log& mLog;
  Logs::StderrListener mStderr;
  Logs::Filter mFilter;
  bool mAttached;
};

}  // namespace Orvane::Runner::Detail
