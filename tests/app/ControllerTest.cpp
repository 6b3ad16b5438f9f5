// The batch and text-terminal controllers, run against a recording application.
#include "TestApp.h"

#include "support/RecordingListener.h"
#include "support/StderrCapture.h"

#include <orvane/app/Batch.h>
#include <orvane/app/Curses.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;
using Tags = std::list<std::string>;

// The controller is given no application, so it has to find `app` through the process-wide
// instance; a test must not create another application beside it.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override { app.log().addListener(&recorder); }
  // The recorder is destroyed before the application, so it is detached here first.
  void TearDown() override { app.log().removeListener(&recorder); }

  int run(std::string* err) {
    // Starts before the controller is built, so output from its constructor would be caught too.
    StderrCapture capture;
    AppCtrl::Batch batch;
    const int status = batch.exec();
    *err = capture.release();
    return status;
  }

  TestApp app;
  RecordingListener recorder;
  FixedTagTest t1{"t1", "g1", "f1"};
  FixedTagTest t2{"t2", "g2", "f1"};
};

TEST_F(BatchTest, RunsThenReportsTheSelectedTests) {
  app.mSpace.addTest(&t1);
  app.mSpace.addTest(&t2);
  // Selected in the opposite order to registration, to show that the run follows the selection.
  app.selectTag("t2");
  app.selectTag("t1");
  std::string err;
  EXPECT_EQ(run(&err), 0);
  EXPECT_EQ(app.calls, (Calls{"runTests", "reportResults"}));
  EXPECT_EQ(app.ranTags, (Tags{"t2", "t1"}));
  EXPECT_EQ(app.reportedTags, app.ranTags);
  // An empty line is all that a successful run writes to standard error itself.
  EXPECT_EQ(err, "\n");
  EXPECT_TRUE(recorder.records.empty());
}

TEST_F(BatchTest, UnknownTagStopsBeforeRunning) {
  app.mSpace.addTest(&t1);
  // A known tag comes first, to show that one unknown tag stops the whole run and not just its own
  // part.
  app.selectTag("t1");
  app.selectTag("x");
  std::string err;
  EXPECT_EQ(run(&err), 1);
  EXPECT_TRUE(app.calls.empty());
  EXPECT_EQ(recorder.lines(), (Lines{"[ERROR] Unknown tag: x"}));
  EXPECT_EQ(err, "");
}

TEST_F(BatchTest, NoSelectionRunsAnEmptyList) {
  std::string err;
  // Unlike an unknown tag, a missing selection is logged as an error but still gives status 0, and
  // both steps run with an empty list.
  EXPECT_EQ(run(&err), 0);
  EXPECT_EQ(app.calls, (Calls{"runTests", "reportResults"}));
  EXPECT_TRUE(app.ranTags.empty());
  EXPECT_EQ(recorder.lines(),
            (Lines{"[ERROR] Please specify one or more tags that contain tests."}));
  EXPECT_EQ(err, "\n");
}

struct CursesCase {
  const char* name;
  Logs::MsgType threshold;
  std::string expected;
};

void PrintTo(const CursesCase& c, std::ostream* os) { *os << c.name; }

class CursesTest : public ::testing::TestWithParam<CursesCase> {};

TEST_P(CursesTest, ReportsAndKeepsShowingAtTheThreshold) {
  const CursesCase& c = GetParam();
  TestApp app;
  // Set through the returned reference before the controller exists, so the controller meets the
  // final threshold.
  app.msgThreshold() = c.threshold;
  StderrCapture capture;
  AppCtrl::Curses curses;
  EXPECT_EQ(curses.exec(), 0);
  // Logged after exec has returned: these lines can appear only if the output set up by the
  // controller is still in place.
  app.log() << Logs::DEBUG << "later debug" << ends;
  app.log() << Logs::INFO << "later info" << ends;
  EXPECT_EQ(capture.release(), c.expected);
}

// The threshold decides which later lines remain: DEBUG keeps both, INFO drops the debug line, and
// ERROR drops both but still shows the controller's own error.
const CursesCase sCursesCases[] = {
    {"Debug", Logs::DEBUG,
     "[ERROR] The curses-based application is not yet implemented.\n"
     "[DEBUG] later debug\n[INFO] later info\n"},
    {"Info", Logs::INFO,
     "[ERROR] The curses-based application is not yet implemented.\n[INFO] later info\n"},
    {"Error", Logs::ERROR, "[ERROR] The curses-based application is not yet implemented.\n"},
};

INSTANTIATE_TEST_SUITE_P(App, CursesTest, ::testing::ValuesIn(sCursesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
