#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/UnitTest.h>
#include <orvane/tagspace/detail/SpaceProbe.h>
#include <orvane/tagspace/detail/UnitTestScenario.h>

#include "support/RecordingListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Orvane::TagSpace {
namespace {

using Lines = std::vector<std::string>;

// A space that forgets to remove groups and families that lose their last member:
// removal unlinks the test and nothing more. Everything else is the real space.
class KeepsEmptyGroupsSpace : public Space {
 public:
  void removeTest(const std::string& tag) {
    if (!isTest(tag)) return Space::removeTest(tag);
    SpaceProbe::discard(*this, tag);
  }
};

// Runs the self-check's stages on a space with a planted fault.
class CheckOfTheCheck : public UnitTest {
 public:
  bool runOnBrokenSpace() { return run<KeepsEmptyGroupsSpace>(); }
};

TEST(SelfCheckTest, PassesOnTheRealSpaceWithOnlyItsTwoDebugLines) {
  UnitTest check;
  TestSupport::RecordingListener listener;
  check.addListener(&listener);
  EXPECT_TRUE(check.exec());
  EXPECT_EQ(listener.lines(), (Lines{
                                  "[DEBUG] Starting Orvane::TagSpace::UnitTest.",
                                  "[DEBUG] Finishing Orvane::TagSpace::UnitTest.",
                              }));
}

TEST(SelfCheckTest, RunsAgainWithAFreshSpace) {
  UnitTest check;
  TestSupport::RecordingListener listener;
  check.addListener(&listener);
  EXPECT_TRUE(check.exec());
  EXPECT_TRUE(check.exec());
  EXPECT_EQ(listener.records.size(), 4u);
}

TEST(SelfCheckTest, ASpaceThatKeepsEmptyGroupsFailsStageThirteen) {
  CheckOfTheCheck check;
  TestSupport::RecordingListener listener;
  check.addListener(&listener);
  EXPECT_FALSE(check.runOnBrokenSpace());

  const Lines lines = listener.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "[DEBUG] Starting Orvane::TagSpace::UnitTest.");
  EXPECT_EQ(lines.back(), "[DEBUG] Finishing Orvane::TagSpace::UnitTest.");
  const Lines stage13{
      "[ERROR] Group2 has no more entries but still exists.",
      "[ERROR] A shortcut should have had an obsolete group removed.",
  };
  EXPECT_NE(std::search(lines.begin(), lines.end(), stage13.begin(), stage13.end()), lines.end())
      << "stage 13 must report both messages, in order";
  // Stage 3 removes the only test too, so the kept group and family show there first.
  const Lines stage3{
      "[ERROR] The group1 tag is still defined after removing the last test.",
      "[ERROR] The group1 tag is still a group after removing the last test.",
      "[ERROR] The family1 tag is still defined after removing the last group.",
      "[ERROR] The family1 tag is still a family after removing the last group.",
  };
  EXPECT_NE(std::search(lines.begin(), lines.end(), stage3.begin(), stage3.end()), lines.end());
  const Lines expectedErrors = [&] {
    Lines errors = stage3;
    errors.insert(errors.end(), stage13.begin(), stage13.end());
    // The kept group2 is still in aShortcut when stage 14 looks at it.
    errors.push_back("[ERROR] A shortcut should have had an obsolete child shortcut removed.");
    return errors;
  }();
  Lines errors;
  for (const std::string& line : lines)
    if (line.rfind("[ERROR] ", 0) == 0) errors.push_back(line);
  EXPECT_EQ(errors, expectedErrors) << "exactly the checks that this fault reaches";
}

}  // namespace
}  // namespace Orvane::TagSpace
