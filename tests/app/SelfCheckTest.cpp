// The self-check mode: its outcome lines, the threshold rule and the exit status.
#include "TestApp.h"

#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Orvane::TestSupport {
namespace {

// A threshold before the check, the one expected after it, and whether the check's DEBUG lines are
// expected on standard error.
struct SelfCheckCase {
  const char* name;
  Logs::MsgType preset;
  Logs::MsgType after;
  bool showsDebug;
};

void PrintTo(const SelfCheckCase& c, std::ostream* os) { *os << c.name; }

class SelfCheckTest : public ::testing::TestWithParam<SelfCheckCase> {};

TEST_P(SelfCheckTest, PassingCheckShowsItsOutcomeBetweenEmptyLines) {
  const SelfCheckCase& c = GetParam();
  TestApp app;
  // Makes TestApp forward to the framework's runSelfCheck; otherwise the call would just be
  // recorded and return 14.
  app.realSelfCheck = true;
  app.msgThreshold() = c.preset;
  StderrCapture capture;
  EXPECT_EQ(app.runSelfCheck(), 0);
  const std::string err = capture.release();
  EXPECT_EQ(app.msgThreshold(), c.after);

  const std::string outcome =
      "[INFO] Orvane::TagSpace::UnitTest succeeded.\n"
      "[INFO] *** All Orvane UnitTests succeeded. ***\n"
      "\n";
  // The extra 1 is the leading newline. This must be an ASSERT, since the subtraction below would
  // wrap around for a shorter text and substr would throw.
  ASSERT_GE(err.size(), outcome.size() + 1);
  EXPECT_EQ(err.front(), '\n');
  EXPECT_EQ(err.substr(err.size() - outcome.size()), outcome);
  EXPECT_EQ(err.find("[ERROR]"), std::string::npos);
  EXPECT_EQ(err.find("[DEBUG]") != std::string::npos, c.showsDebug);
  // Without DEBUG lines the whole output is known, so it is compared exactly; with them only its
  // start and end are fixed.
  if (!c.showsDebug) {
    EXPECT_EQ(err, "\n" + outcome);
  }
}

const SelfCheckCase sSelfCheckCases[] = {
    {"ErrorIsLoweredToInfo", Logs::ERROR, Logs::INFO, false},
    {"InfoStays", Logs::INFO, Logs::INFO, false},
    {"DebugStaysAndShowsTheCheck", Logs::DEBUG, Logs::DEBUG, true},
};

INSTANTIATE_TEST_SUITE_P(App, SelfCheckTest, ::testing::ValuesIn(sSelfCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The preset WARNING would hide INFO messages, so the line shown afterwards proves that both the
// lowered threshold and the output to standard error persist.
TEST(SelfCheckFilterTest, FilterStaysAttachedAfterwards) {
  TestApp app;
  app.realSelfCheck = true;
  app.msgThreshold() = Logs::WARNING;
  StderrCapture capture;
  ASSERT_EQ(app.runSelfCheck(), 0);
  // text() reads without ending the capture; the offset later cuts off what the check itself
  // wrote.
  const std::size_t before = capture.text().size();
  app.log() << Logs::INFO << "after the check" << ends;
  app.log() << Logs::DEBUG << "hidden" << ends;
  EXPECT_EQ(capture.release().substr(before), "[INFO] after the check\n");
}

}  // namespace
}  // namespace Orvane::TestSupport
