#pragma once

#include <orvane/app/Batch.h>

namespace Demo {

/// Exit statuses of a batch run of the demo.
enum BatchStatus { ALL_PASSED = 0, SELECTION_ERROR = 1, TEST_FAILED = 2 };

/// The framework's batch controller returns 0 whatever the tests did; this one adds
/// the verdict: TEST_FAILED when a test failed, and the framework's status otherwise.
class DemoBatch : public Orvane::AppCtrl::Batch {
 public:
  int exec() override;
};

}  // namespace Demo
