/*
 * Implements a test from stored functions: the prerequisite gates the run, and the body's verdict
 * becomes the exit status.
 */
#include "DemoTest.h"

#include <utility>

namespace Demo {

DemoTest::DemoTest(std::string tag, std::string group, std::string family, int weight, Body body,
                   Prerequisite prerequisite)
    : mTag(std::move(tag)),
      mGroup(std::move(group)),
      mFamily(std::move(family)),
      mWeight(weight),
      mBody(std::move(body)),
      mPrerequisite(std::move(prerequisite)) {}

// An empty prerequisite, the constructor's default, counts as satisfied.
bool DemoTest::prerequisitesSatisfied() { return !mPrerequisite || mPrerequisite(); }

int DemoTest::exec() { return mBody(*this) ? 0 : 1; }

Orvane::Tests::Test<int>* DemoTest::duplicate() {
  return new DemoTest(mTag, mGroup, mFamily, mWeight, mBody, mPrerequisite);
}

}  // namespace Demo
