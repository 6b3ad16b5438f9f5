#pragma once

#include <orvane/Export.h>
#include <orvane/app/Controller.h>

namespace Orvane::AppCtrl {

/// Runs the selected tests without a user interface: expands the selection and hands
/// it to App::runTests and then App::reportResults. Returns 1 when a selected tag is
/// unknown and 0 otherwise, whatever the tests did; derive from it to report failures
/// in the exit status.
class ORVANE_API Batch : public Controller {
 public:
  int exec() override;
};

}  // namespace Orvane::AppCtrl
