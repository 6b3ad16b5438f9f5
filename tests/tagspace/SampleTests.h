#pragma once

#include <orvane/tagspace/Test.h>

#include <string>

namespace Orvane::TestSupport {

/// A test that names what it was given and counts how often the tag space asked.
class NamedTest : public Tests::Test<int> {
 public:
  NamedTest(std::string tag, std::string group, std::string family)
      : mTag(std::move(tag)), mGroup(std::move(group)), mFamily(std::move(family)) {}

  bool prerequisitesSatisfied() override { return true; }
  int exec() override { return 0; }
  int weight() override { return 1; }
  std::string tag() override {
    ++tagCalls;
    return mTag;
  }
  std::string group() override {
    ++groupCalls;
    return mGroup;
  }
  std::string family() override {
    ++familyCalls;
    return mFamily;
  }
  Tests::Test<int>* duplicate() override { return new NamedTest(mTag, mGroup, mFamily); }

  void retag(const std::string& tag) { mTag = tag; }
  bool isAborted() const { return mAborted; }
  const int* rawInput() const { return mInput; }

  int tagCalls = 0;
  int groupCalls = 0;
  int familyCalls = 0;

 private:
  std::string mTag;
  std::string mGroup;
  std::string mFamily;
};

}  // namespace Orvane::TestSupport
