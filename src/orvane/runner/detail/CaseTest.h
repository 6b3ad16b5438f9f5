#pragma once

#include <orvane/runner/Case.h>
#include <orvane/runner/Check.h>
#include <orvane/tagspace/_Test.h>

#include <string>

namespace Orvane::Runner::Detail {

// The test object of one run of a Case, and what the tag space reads when the Case is
// registered. It lives for one attempt only, so its log (which keeps every message)
// never outgrows one test.
class CaseTest : public Tests::_Test {
 public:
  explicit CaseTest(const Tests::Case& testCase) : mCase(testCase) {}

  bool prerequisitesSatisfied() override { return mCase.prerequisitesSatisfied(); }
  int exec() override {
    Tests::Check check(*this);
    try {
      if (mCase.body()) mCase.body()(check);
    } catch (const Tests::Check::Stop&) {
      // The failed requirement is on the log already.
    }
    return check.failures() == 0 ? 0 : 1;
  }
  int weight() override { return mCase.weight(); }
  std::string tag() override { return mCase.tag(); }
  std::string group() override { return mCase.group(); }
  std::string family() override { return mCase.family(); }
  std::string skipReason() override { return mCase.skipReason(); }
  double timeoutSeconds() override { return mCase.timeoutSeconds(); }

 private:
  const Tests::Case& mCase;
};

}  // namespace Orvane::Runner::Detail
