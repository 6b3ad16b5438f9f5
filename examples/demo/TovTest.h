#pragma once

#include <orvane/tagspace/Test.h>

#include <string>

namespace Demo {

/// Has the design environment add up the numbers 1 to 10 with the start script's
/// sum_to procedure and checks the answer against the same sum computed here.
/// Tag "tov-sum", group "tov", family "scripting".
///
/// When ZERITH_DIR is not set, registering the test points it at the start script that
/// ships beside this program (<program folder>/../share/zerith), which holds in the
/// build tree and in an installation alike, so neither the test nor --preflight needs
/// set-up.
///
/// exec() returns 0 when the test passed and 1 when it failed.
class TovTest : public Orvane::Tests::Test<int> {
 public:
  TovTest();

  bool prerequisitesSatisfied() override { return true; }
  int exec() override;
  int weight() override { return 1; }
  std::string tag() override { return "tov-sum"; }
  std::string group() override { return "tov"; }
  std::string family() override { return "scripting"; }
  Orvane::Tests::Test<int>* duplicate() override { return new TovTest(); }
};

}  // namespace Demo
