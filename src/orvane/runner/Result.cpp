/*
 * Gives each test status its report text and holds the out-of-line destructor of Reporter.
 */
#include <orvane/runner/Result.h>

namespace Orvane::Runner {

const char* statusName(Status status) {
  switch (status) {
    case Status::PASSED: return "passed";
    case Status::FAILED: return "failed";
    case Status::ERROR: return "error";
    case Status::SKIPPED: return "skipped";
    case Status::TIMEOUT: return "timeout";
    case Status::NOT_RUN: return "not run";
    case Status::FLAKY: return "flaky";
  }
  // Only a value cast from outside the enumerators gets here.
  return "unknown";
}

Reporter::~Reporter() = default;

}  // namespace Orvane::Runner
