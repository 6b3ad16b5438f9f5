#include <orvane/runner/detail/Watchdog.h>

#include <utility>

namespace Orvane::Runner::Detail {

namespace {

constexpr std::chrono::milliseconds sSettle(100);

}  // namespace

Watchdog::Watchdog(std::function<void()> expire, std::function<bool()> extend,
                   std::function<void()> takeOver)
    : mExpire(std::move(expire)), mExtend(std::move(extend)), mTakeOver(std::move(takeOver)) {
  mThread = std::thread([this] { loop(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mQuit = true;
  }
  mChanged.notify_all();
  mThread.join();
}

void Watchdog::arm(Clock::time_point deadline, Clock::duration grace, bool hardStop) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPhase = Phase::ARMED;
    mExpiredLast = false;
    mDeadline = deadline;
    mGrace = grace;
    mHardStop = hardStop;
  }
  mChanged.notify_all();
}

void Watchdog::disarm() {
  std::unique_lock<std::mutex> lock(mMutex);
  if (mPhase == Phase::TAKEN) {
    // A test that returns after the watchdog took over: the process is ending on the
    // watchdog's thread, and the reports are written already.
    for (;;) mChanged.wait(lock);
  }
  mPhase = Phase::IDLE;
  lock.unlock();
  mChanged.notify_all();
}

bool Watchdog::expired() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mExpiredLast;
}

void Watchdog::loop() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mQuit) {
    if (mPhase == Phase::ARMED) {
      if (mChanged.wait_until(lock, mDeadline) == std::cv_status::timeout &&
          mPhase == Phase::ARMED && Clock::now() >= mDeadline) {
        mPhase = Phase::EXPIRED;
        mExpiredLast = true;
        // The abort reaches the test through its atomic flag; the lock keeps disarm()
        // waiting until it is raised, so the test object outlives the call.
        mExpire();
      }
    } else if (mPhase == Phase::EXPIRED && mHardStop) {
      Clock::time_point stopAt = mDeadline + mGrace;
      bool extended = false;
      // A wait on the design environment that ends at the deadline notices it a moment
      // after this thread does. With a grace shorter than that moment, it gets the
      // moment once before the test counts as hung.
      bool settled = mGrace >= sSettle;
      while (!mQuit && mPhase == Phase::EXPIRED) {
        if (mChanged.wait_until(lock, stopAt) != std::cv_status::timeout) continue;
        if (mPhase != Phase::EXPIRED) break;
        if (!extended && mExtend && mExtend()) {
          // The runner's thread is ending what the test waited on; that may take a
          // grace of its own.
          extended = true;
          stopAt = Clock::now() + mGrace + std::chrono::milliseconds(500);
          continue;
        }
        if (!extended && mExtend && !settled) {
          settled = true;
          stopAt = Clock::now() + sSettle;
          continue;
        }
        mPhase = Phase::TAKEN;
        lock.unlock();
        mTakeOver();  // does not return: it ends the process
        lock.lock();
      }
    } else {
      mChanged.wait(lock);
    }
  }
}

}  // namespace Orvane::Runner::Detail
