/*
 * Stores the given names, and duplicates an object by constructing a new one from them and then
 * copying the answers that the setters can change.
 */
#include "doubles/FixedTagTest.h"

namespace Orvane::TestSupport {

FixedTagTest::FixedTagTest(std::string tag, std::string group, std::string family)
    : mTag(std::move(tag)), mGroup(std::move(group)), mFamily(std::move(family)) {}

Tests::Test<int>* FixedTagTest::duplicate() {
  auto* copy = new FixedTagTest(mTag, mGroup, mFamily);
  copy->mWeight = mWeight;
  copy->mExecResult = mExecResult;
  copy->mPrerequisites = mPrerequisites;
  return copy;
}

}  // namespace Orvane::TestSupport
