#pragma once

#include <orvane/tagspace/Test.h>

#include <functional>
#include <string>

namespace Demo {

/// A demo test whose body is a function. The body returns true when the test passed
/// and may explain itself through the test's info/error operations; the prerequisite
/// decides whether the test can run here at all.
///
/// Convention of this application for every test it runs: exec() returns 0 when the
/// test passed and anything else when it failed.
class DemoTest : public Orvane::Tests::Test<int> {
 public:
  using Body = std::function<bool(DemoTest&)>;
  using Prerequisite = std::function<bool()>;

  DemoTest(std::string tag, std::string group, std::string family, int weight, Body body,
           Prerequisite prerequisite = {});

  bool prerequisitesSatisfied() override;
  int exec() override;
  int weight() override { return mWeight; }
  std::string tag() override { return mTag; }
  std::string group() override { return mGroup; }
  std::string family() override { return mFamily; }
  Orvane::Tests::Test<int>* duplicate() override;

 private:
  std::string mTag;
  std::string mGroup;
  std::string mFamily;
  int mWeight;
  Body mBody;
  Prerequisite mPrerequisite;
};

}  // namespace Demo
