#include "PdeTestSupport.h"

#include <cstdlib>

namespace Orvane::TestSupport {

namespace {
// Reachable for the whole run through the singleton pointer; never destroyed, like
// the framework's own.
TestPDE* const sTestPde = new TestPDE();
}  // namespace

EnvironmentGuard::EnvironmentGuard()
    : mSaved{{"HOME", false, ""}, {"ZERITH_DIR", false, ""}, {"ORVANE_PDE_PROGRAM", false, ""}} {
  for (Saved& saved : mSaved) {
    const char* value = std::getenv(saved.name);
    saved.set = value != nullptr;
    if (value != nullptr) saved.value = value;
  }
}

EnvironmentGuard::~EnvironmentGuard() {
  for (const Saved& saved : mSaved) {
    if (saved.set)
      ::setenv(saved.name, saved.value.c_str(), 1);
    else
      ::unsetenv(saved.name);
  }
}

TestPDE& TestPDE::get() { return *sTestPde; }

}  // namespace Orvane::TestSupport
