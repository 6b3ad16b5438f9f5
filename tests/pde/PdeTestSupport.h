#pragma once

#include <orvane/invksvc/PDE.h>

#include <cstddef>
#include <string>

namespace Orvane::TestSupport {

/// The PDE singleton of every test process, with its protected interface opened up.
/// It is created before main(), so no plain PDE ever takes its place.
class TestPDE : public InvkSvc::PDE {
 public:
  static TestPDE& get();

  using PDE::createQuenResponder;
  using PDE::findOrvaneTov;
  using PDE::getUniqueToken;
  using PDE::start;
  using PDE::stop;

  static void setTokenCounter(int value) { sTokenCounter = value; }
  bool started() const { return mStarted; }
  int connection() const { return mConnection; }
  std::size_t liveScripts() const { return mScripts.size(); }
};

/// Restores HOME, ZERITH_DIR and ORVANE_PDE_PROGRAM when it dies, so that a test
/// that changes them leaves the next test of the same process undisturbed.
class EnvironmentGuard {
 public:
  EnvironmentGuard();
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
  ~EnvironmentGuard();

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  Saved mSaved[3];
};

}  // namespace Orvane::TestSupport
