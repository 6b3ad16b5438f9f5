#pragma once

#include "doubles/FixedTagTest.h"

#include <string>

namespace Orvane::TestSupport {

/// A fixed-tag test that counts how often the tag space asked for each name, and shows
/// the protected state that the public accessors report.
class NamedTest : public FixedTagTest {
 public:
  using FixedTagTest::FixedTagTest;

  std::string tag() override {
    ++tagCalls;
    return FixedTagTest::tag();
  }
  std::string group() override {
    ++groupCalls;
    return FixedTagTest::group();
  }
  std::string family() override {
    ++familyCalls;
    return FixedTagTest::family();
  }
  Tests::Test<int>* duplicate() override {
    return new NamedTest(FixedTagTest::tag(), FixedTagTest::group(), FixedTagTest::family());
  }

  bool isAborted() const { return mAborted; }
  const int* rawInput() const { return mInput; }

  int tagCalls = 0;
  int groupCalls = 0;
  int familyCalls = 0;
};

}  // namespace Orvane::TestSupport
