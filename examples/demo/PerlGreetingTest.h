#pragma once

#include <orvane/tagspace/Test.h>

#include <string>

namespace Demo {

/// A test that runs Perl code: it hands itself to an embedded interpreter as a blessed
/// object, the Perl subroutine greets through the test's log ($test->info(...)) and
/// returns the length of its greeting, which the test checks. exec() returns 0 when
/// the test passed and 1 when it failed, like the application's other tests.
/// Tag "perl-greeting", group "perl", family "scripting".
class PerlGreetingTest : public Orvane::Tests::Test<int> {
 public:
  PerlGreetingTest() = default;

  /// False when the library was built without Perl.
  bool prerequisitesSatisfied() override;
  std::string skipReason() override { return "this Orvane was built without Perl"; }
  int exec() override;
  int weight() override { return 1; }
  std::string tag() override { return "perl-greeting"; }
  std::string group() override { return "perl"; }
  std::string family() override { return "scripting"; }
  Orvane::Tests::Test<int>* duplicate() override { return new PerlGreetingTest; }
};

}  // namespace Demo
