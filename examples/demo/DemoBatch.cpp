/*
 * Runs the framework's batch; only when that returns 0 do the tests decide the status.
 */
#include "DemoBatch.h"

#include "DemoApp.h"

namespace Demo {

int DemoBatch::exec() {
  const int status = Batch::exec();
  if (status != 0) return status;
  auto* app = static_cast<DemoApp*>(Orvane::App::getInstance());
  return app->anyFailed() ? TEST_FAILED : ALL_PASSED;
}

}  // namespace Demo
