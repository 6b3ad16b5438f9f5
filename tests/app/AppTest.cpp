// The application object: life cycle, dispatch on the modes, controller choice, the
// process-wide instance, and what the start-up filter lets through.
#include "TestApp.h"

#include "support/RecordingListener.h"
#include "support/StderrCapture.h"

#include <orvane/logs/Filter.h>
#include <orvane/logs/StderrListener.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Calls = std::vector<std::string>;

// ---- main: startup, exec, cleanup and the exit status

struct LifeCycleCase {
  const char* name;
  bool initOk;
  bool deinitOk;
  // What execStandard is told to return. The 7 differs from both success (0) and failure (1), so
  // the table shows where the final status came from.
  int standardResult;
  int status;
  Calls calls;
};

void PrintTo(const LifeCycleCase& c, std::ostream* os) { *os << c.name; }

class LifeCycleTest : public ::testing::TestWithParam<LifeCycleCase> {};

// main hands back the result of execStandard only if startup and cleanup both succeed. A failed
// startup skips the other two steps; a failed cleanup turns a result of 0 into 1.
TEST_P(LifeCycleTest, StatusAndCallOrder) {
  const LifeCycleCase& c = GetParam();
  TestApp app;
  app.initResult = c.initOk;
  app.deinitResult = c.deinitOk;
  app.standardResult = c.standardResult;
  StderrCapture capture;
  EXPECT_EQ(app.main(), c.status);
  EXPECT_EQ(app.calls, c.calls);
}

const LifeCycleCase sLifeCycleCases[] = {
    {"AllSucceed", true, true, 7, 7, {"initQuen", "execStandard", "deinitQuen"}},
    {"StartupFails", false, true, 7, 1, {"initQuen"}},
    {"CleanupFails", true, false, 0, 1, {"initQuen", "execStandard", "deinitQuen"}},
    {"ExecZero", true, true, 0, 0, {"initQuen", "execStandard", "deinitQuen"}},
};

INSTANTIATE_TEST_SUITE_P(App, LifeCycleTest, ::testing::ValuesIn(sLifeCycleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppTest, FailingStartShowsItsErrorWithoutAnyListener) {
  ArgvBuilder args{"prog", "--tag=-x"};
  TestApp app(args.argc(), args.argv());
  StderrCapture capture;
  EXPECT_EQ(app.main(), 1);
  EXPECT_EQ(capture.release(), "[ERROR] Malformed argument to tag option: -x\n");
  // The bus step came before the arguments were refused, and neither execution nor cleanup
  // followed.
  EXPECT_EQ(app.calls, (Calls{"initQuen"}));
}

TEST(AppTest, StartupShowsNothingBelowWarningEvenWithDebug) {
  ArgvBuilder args{"prog", "--debug", "--tag=a"};
  TestApp app(args.argc(), args.argv());
  StderrCapture capture;
  ASSERT_TRUE(app.startup());
  // The tag space reports its selection at DEBUG; none of it may reach stderr.
  app.log() << Logs::WARNING << "after" << ends;
  // One check covers two things: startup itself wrote nothing, and it left no listener behind that
  // would print the later warning.
  EXPECT_EQ(capture.release(), "");
  // The debug option did take effect, so the silence above is not due to a higher threshold.
  EXPECT_EQ(app.msgThreshold(), Logs::DEBUG);
}

TEST(AppTest, StartupKeepsListenersOfTheClient) {
  TestApp app;
  RecordingListener recorder;
  // Added before startup, so a startup that emptied the listener list would lose the message
  // below.
  app.log().addListener(&recorder);
  ASSERT_TRUE(app.startup());
  app.log() << Logs::INFO << "hello" << ends;
  ASSERT_EQ(recorder.lines(), (std::vector<std::string>{"[INFO] hello"}));
  // The recorder is declared after the application and so is destroyed before it; it has to leave
  // the log while both exist.
  app.log().removeListener(&recorder);
}

// ---- exec: dispatch on the execution mode

struct DispatchCase {
  const char* name;
  // Held as an int so that the table can also list numbers without a mode of their own.
  int mode;
  const char* called;
  int result;
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, RunsTheModesOperation) {
  const DispatchCase& c = GetParam();
  TestApp app;
  // Each operation has its own result, 10 to 14, so a wrong dispatch shows in the return value as
  // well as in the call list.
  app.standardResult = 10;
  app.listingResult = 13;
  app.mExecMode = static_cast<ExecutionMode>(c.mode);
  EXPECT_EQ(app.exec(), c.result);
  EXPECT_EQ(app.calls, (Calls{c.called}));
}

// Modes 0 to 4 have their own rows; the neighbours on either side, -1 and 5, must fall back to
// execStandard.
const DispatchCase sDispatchCases[] = {
    {"Standard", 0, "execStandard", 10},
    {"Version", 1, "showVersion", 11},
    {"Help", 2, "showHelp", 12},
    {"Registry", 3, "showTests", 13},
    {"SelfCheck", 4, "runSelfCheck", 14},
    {"FiveIsStandard", 5, "execStandard", 10},
    {"MinusOneIsStandard", -1, "execStandard", 10},
};

INSTANTIATE_TEST_SUITE_P(App, DispatchTest, ::testing::ValuesIn(sDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- execStandard and chooseAppCtrl

struct ControllerChoiceCase {
  const char* name;
  int uiMode;
  const char* controller;
  // The result of the controller's exec, which execStandard must pass on unchanged.
  int status;
};

void PrintTo(const ControllerChoiceCase& c, std::ostream* os) { *os << c.name; }

class ControllerChoiceTest : public ::testing::TestWithParam<ControllerChoiceCase> {};

TEST_P(ControllerChoiceTest, CreatesAndRunsTheModesController) {
  const ControllerChoiceCase& c = GetParam();
  TestApp app;
  app.mUIMode = static_cast<UIMode>(c.uiMode);
  EXPECT_EQ(app.execStandard(), c.status);
  // Creating and running a controller counts as one entry, for example "graphical.exec", so
  // running a second one would show.
  EXPECT_EQ(app.calls, (Calls{std::string(c.controller) + ".exec"}));
}

const ControllerChoiceCase sControllerChoiceCases[] = {
    {"Graphical", 0, "graphical", 21},
    {"Nograph", 1, "nograph", 22},
    {"Batch", 2, "batch", 23},
};

INSTANTIATE_TEST_SUITE_P(App, ControllerChoiceTest, ::testing::ValuesIn(sControllerChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The value 3 is one past the batch mode. The call runs in a child process, so the abort does not
// end the test program.
TEST(AppDeathTest, OutOfRangeInterfaceModeAborts) {
  TestApp app;
  app.mUIMode = static_cast<UIMode>(3);
  // The anchors require this message to be all that reaches standard error.
  EXPECT_DEATH(app.chooseAppCtrl(), "^Couldn't instantiate an application controller\\.\n$");
}

// ---- the instance and the initial state

TEST(AppTest, LatestApplicationIsTheInstanceUntilDestroyed) {
  ArgvBuilder args{"prog"};
  EXPECT_EQ(App::getInstance(), nullptr);
  // Allocated by hand so that the older application can be deleted while the newer one is still
  // alive.
  auto* first = new TestApp(args.argc(), args.argv());
  EXPECT_EQ(App::getInstance(), first);
  auto* second = new TestApp(args.argc(), args.argv());
  EXPECT_EQ(App::getInstance(), second);
  delete first;
  // Deleting the older application clears the instance although the newer one had taken its place,
  // and the newer one is not put back.
  EXPECT_EQ(App::getInstance(), nullptr);
  delete second;
  EXPECT_EQ(App::getInstance(), nullptr);
}

TEST(AppTest, ConstructionOnlyInitialises) {
  // The batch option is given, yet the interface mode below is still GRAPHICAL: the constructor
  // does not act on the arguments.
  ArgvBuilder args{"prog", "--batch"};
  TestApp app(args.argc(), args.argv());
  EXPECT_EQ(app.mExecMode, STANDARD);
  EXPECT_EQ(app.mUIMode, GRAPHICAL);
  EXPECT_EQ(app.msgThreshold(), Logs::INFO);
  EXPECT_EQ(app.mQuenId, -1);
  EXPECT_EQ(app.getArgv().argc(), 2);
  // Compares pointers: the application uses the caller's array, not a copy.
  EXPECT_EQ(app.getArgv().argv(), args.argv());
  EXPECT_TRUE(app.calls.empty());
}

TEST(AppTest, MessagesAfterStartupReachNoOutputWithoutAListener) {
  TestApp app;
  StderrCapture capture;
  ASSERT_TRUE(app.startup());
  // ERROR passes the initial INFO threshold, so the silence comes from the missing listener.
  app.log() << Logs::ERROR << "nobody hears this" << ends;
  EXPECT_EQ(capture.release(), "");
}

// The order matters because the tag space refuses a tag that it already holds.
TEST(AppTest, ReregisterUnregistersFirst) {
  TestApp app;
  app.reregisterTests();
  EXPECT_EQ(app.calls, (Calls{"unregisterTests", "registerTests"}));
}

}  // namespace
}  // namespace Orvane::TestSupport
