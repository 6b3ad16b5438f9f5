#pragma once

#include <orvane/tagspace/Test.h>

#include <string>

namespace Orvane::TestSupport {

/// A test whose names and answers are whatever it was given: tag, group and family,
/// weight (1), the result of exec() (0) and whether its prerequisites hold (yes). It
/// runs nothing; the setters let one object be renamed and registered again, and let a
/// derived double count or record what the framework asks of it.
class FixedTagTest : public Tests::Test<int> {
 public:
  FixedTagTest(std::string tag, std::string group, std::string family);

  bool prerequisitesSatisfied() override { return mPrerequisites; }
  int exec() override { return mExecResult; }
  int weight() override { return mWeight; }
  std::string tag() override { return mTag; }
  std::string group() override { return mGroup; }
  std::string family() override { return mFamily; }
  /// A fresh FixedTagTest with the same names and answers, neither aborted nor fed.
  Tests::Test<int>* duplicate() override;

  void setTag(const std::string& tag) { mTag = tag; }
  void setGroup(const std::string& group) { mGroup = group; }
  void setFamily(const std::string& family) { mFamily = family; }
  void setWeight(int weight) { mWeight = weight; }
  void setExecResult(int result) { mExecResult = result; }
  void setPrerequisitesSatisfied(bool satisfied) { mPrerequisites = satisfied; }

 private:
  std::string mTag;
  std::string mGroup;
  std::string mFamily;
  int mWeight = 1;
  int mExecResult = 0;
  bool mPrerequisites = true;
};

}  // namespace Orvane::TestSupport
