#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Orvane::Runner::Detail {

// The time limit of the running test, kept by a thread of its own because a test that
// hangs in its own code gives the runner's thread no chance to look at the clock.
//
// At the deadline the watchdog calls `expire` (which raises the test's cooperative
// abort). If the test has not returned `grace` later, and `extend` does not ask for
// more time (the runner's thread met the deadline in a wait on the design environment
// and is ending it, which takes up to a grace of its own), it calls `takeOver`, which writes the
// reports and ends the process. Exactly one thread owns the reporters when a test ends: the
// runner's thread in disarm(), or the watchdog in takeOver; the state below decides which, under
// the mutex. The runner's thread is inside the test, never inside a reporter, whenever the watchdog
// can take over, since it arms before the test and disarms right after it.
class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  Watchdog(std::function<void()> expire, std::function<bool()> extend,
           std::function<void()> takeOver);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog();

  // The test starts now and must end by `deadline`; `hardStop` false never takes over.
  void arm(Clock::time_point deadline, Clock::duration grace, bool hardStop);
  // The test has returned. If the watchdog has taken over meanwhile the reports are no
  // longer this thread's: it waits for the process to end and never returns.
  void disarm();
  // Whether the deadline of the test that ran last came before it returned.
  bool expired() const;

 private:
  enum class Phase { IDLE, ARMED, EXPIRED, TAKEN };
  void loop();

  std::function<void()> mExpire;
  std::function<bool()> mExtend;
  std::function<void()> mTakeOver;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  Phase mPhase = Phase::IDLE;
  bool mExpiredLast = false;
  bool mHardStop = false;
  bool mQuit = false;
  Clock::time_point mDeadline;
  Clock::duration mGrace{};
  std::thread mThread;
};

}  // namespace Orvane::Runner::Detail
