// The graphical controller under the offscreen platform: its window's settings, read
// from the live widgets, and a click on its button that ends the run with 0.
#include "doubles/ArgvBuilder.h"
#include "doubles/MinimalApp.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <orvane/app/Qt.h>
#include <orvane/app/detail/QtModule.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace Orvane::TestSupport {
namespace {

// Copies of the window's properties, since the window is deleted on close and the test checks them
// only after main() has returned.
struct Observed {
  bool seen = false;
  QString title;
  Qt::WindowFlags flags;
  bool deleteOnClose = false;
  QRect geometry;
  Qt::FocusPolicy focus = Qt::NoFocus;
  bool visible = false;
  int buttons = 0;
  QString buttonText;
  QSize buttonSize;
};

// Shared between the test and the functions below, because a Qt pre-routine is a plain function
// that takes no arguments.
Observed sObserved;

void inspectAndClick() {
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "SplashScreen" && w->isVisible()) window = w;
  if (window == nullptr) {
    // The window is not up yet, so look again in 10 ms. Returning to the event loop between
    // attempts is what allows the window to appear.
    QTimer::singleShot(10, inspectAndClick);
    return;
  }
  // Everything is read before the click at the end, because the click closes the window and ends
  // the run.
  sObserved.seen = true;
  sObserved.title = window->windowTitle();
  sObserved.flags = window->windowFlags();
  sObserved.deleteOnClose = window->testAttribute(Qt::WA_DeleteOnClose);
  sObserved.geometry = window->geometry();
  sObserved.focus = window->focusPolicy();
  sObserved.visible = window->isVisible();
  const auto buttons = window->findChildren<QPushButton*>();
  sObserved.buttons = static_cast<int>(buttons.size());
  // With nothing to click the event loop would go on for ever. Leaving it here turns a missing
  // button into a failed check of the button count.
  if (buttons.isEmpty()) {
    QApplication::exit(99);
    return;
  }
  sObserved.buttonText = buttons.front()->text();
  sObserved.buttonSize = buttons.front()->size();
  QTest::mouseClick(buttons.front(), Qt::LeftButton);
}

// Runs as the controller's Qt application is constructed, before its event loop.
void scheduleInspection() {
  // The queued call is posted as an event, so the timer starts once events are processed and not
  // inside the application's constructor.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QTimer::singleShot(0, inspectAndClick); },
      Qt::QueuedConnection);
}

// All three factories create the Qt controller, so the interface chosen by the options makes no
// difference here.
class GraphicalApp : public MinimalApp {
 public:
  using MinimalApp::MinimalApp;

 protected:
  void createGraphicalAppCtrl() override { mAppCtrl = new AppCtrl::Qt; }
  void createNographAppCtrl() override { mAppCtrl = new AppCtrl::Qt; }
  void createBatchAppCtrl() override { mAppCtrl = new AppCtrl::Qt; }
};

TEST(QtWindowTest, WindowSettingsAndAClickThatEndsTheRun) {
  // Two screens side by side, the primary one on the left: the window is centred on the
  // desktop that both make, 1600 by 800, not on the primary screen alone.
  TempDir dir;
  // The adjacent raw strings join into one JSON document. The screens cover x from 0 to 999 and
  // from 1000 to 1599, and the taller one sets the height of 800.
  const std::string screens = dir.write(
      "screens.json",
      R"({"screens": [{"name": "left", "x": 0, "y": 0, "width": 1000, "height": 800},)"
      R"( {"name": "right", "x": 1000, "y": 0, "width": 600, "height": 400}]})");
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
  // The platform variable and this routine must both be in place before main(), because they take
  // effect while the QApplication is constructed.
  qAddPreRoutine(scheduleInspection);
  GraphicalApp app("qt-window-test");
  EXPECT_EQ(app.main(), 0);

  ASSERT_TRUE(sObserved.seen);
  EXPECT_EQ(sObserved.title.toStdString(), "Orvane Application");
  EXPECT_TRUE(sObserved.flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(sObserved.flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(sObserved.deleteOnClose);
  EXPECT_EQ(sObserved.focus, Qt::StrongFocus);
  EXPECT_TRUE(sObserved.visible);
  EXPECT_EQ(sObserved.geometry.size(), QSize(500, 214));
  // Integer centres of inclusive rectangles: (0 + 1599) / 2 - 499 / 2 and
  // (0 + 799) / 2 - 213 / 2.
  EXPECT_EQ(sObserved.geometry.left(), 550);
  // That is 799 - 249 = 550 and 399 - 106 = 293. Centred on the left screen alone, the left edge
  // would be 499 - 249 = 250 with the same top, so it is the horizontal value that tells the two
  // apart.
  EXPECT_EQ(sObserved.geometry.top(), 293);
  EXPECT_EQ(sObserved.buttons, 1);
  EXPECT_EQ(sObserved.buttonText.toStdString(), "Orvane Qt Application\n\n(click to quit)");
  EXPECT_EQ(sObserved.buttonSize, QSize(500, 214));
}

TEST(QtModuleTest, MissingModuleIsAClearErrorWithStatusOne) {
  TempDir dir;
  ArgvBuilder args{"prog"};
  StderrCapture capture;
  // The new directory is empty, so loading the module from it must fail.
  EXPECT_EQ(AppCtrl::Detail::runQtModule(dir.path(), args.argc(), args.argv()), 1);
  const std::string err = capture.release();
  // Only the beginning is compared, up to the opening parenthesis, because the reason that follows
  // comes from the system's loader.
  EXPECT_EQ(err.rfind("[ERROR] The graphical interface is not available: cannot load " +
                          dir.path() + "/liborvane-qt.so.1 (",
                      0),
            0u)
      << err;
  EXPECT_EQ(err.back(), '\n');
}

// A null pointer means that the variable is unset and "" that it is set but empty; the
// EmptyDisplay row fixes that an empty one does not count as a display.
struct DisplayCase {
  const char* name;
  const char* display;
  const char* wayland;
  const char* platform;
  bool expected;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class DisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, DisplayIsAnyOfTheThreeVariables) {
  const DisplayCase& c = GetParam();
  auto put = [](const char* name, const char* value) {
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  };
  // Each row sets or removes all three variables, so nothing from the session or an earlier row
  // can decide the result.
  put("DISPLAY", c.display);
  put("WAYLAND_DISPLAY", c.wayland);
  put("QT_QPA_PLATFORM", c.platform);
  EXPECT_EQ(AppCtrl::Detail::hasDisplay(), c.expected);
}

const DisplayCase sDisplayCases[] = {
    {"None", nullptr, nullptr, nullptr, false},
    {"EmptyDisplay", "", nullptr, nullptr, false},
    {"X11", ":0", nullptr, nullptr, true},
    {"Wayland", nullptr, "wayland-0", nullptr, true},
    {"Platform", nullptr, nullptr, "offscreen", true},
};

INSTANTIATE_TEST_SUITE_P(Integration, DisplayTest, ::testing::ValuesIn(sDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets variables for its lifetime (null removes one) and restores them afterwards.
class ScopedEnvironment {
 public:
  // The old value is copied into a string before the change, since setenv may invalidate the
  // pointer from getenv. Name each variable once: for a repeated name the second saved value would
  // be the changed one, and it would be restored last.
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name);
      mSaved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      if (value == nullptr)
        ::unsetenv(name);
      else
        ::setenv(name, value, 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : mSaved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

// Keeps the number of clean-ups and the last result, so a test can check after main() that the way
// out was taken exactly once and succeeded.
class CleanupCountingApp : public GraphicalApp {
 public:
  using GraphicalApp::GraphicalApp;
  bool cleanup() override {
    ++cleanups;
    cleanupResult = GraphicalApp::cleanup();
    return cleanupResult;
  }
  int cleanups = 0;
  bool cleanupResult = false;
};

struct PlatformCase {
  const char* name;
  const char* platform;
  const char* display;
  const char* error;  // the one line of the framework's own
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class PlatformFailureTest : public ::testing::TestWithParam<std::tuple<PlatformCase, bool>> {};

// The splash window, or the runner window of an application that enables the runner.
class PlatformTestApp : public CleanupCountingApp {
 public:
  // The runner is enabled during construction, so the choice of window is settled before the test
  // calls main().
  PlatformTestApp(const char* name, bool runner) : CleanupCountingApp(name) {
    if (runner) enableRunner();
  }
};

// Qt ends the process from inside QApplication's constructor when no platform plugin
// can start; the run must come back through main() and its clean-up instead, here in
// this very process.
TEST_P(PlatformFailureTest, OneClearErrorAndTheWayOutThroughCleanup) {
  const PlatformCase& c = std::get<0>(GetParam());
  struct stat socket {};
  // With a server on that display the xcb plugin could start and there would be no failure to
  // observe. The row without a display needs no such check.
  if (c.display != nullptr && ::stat("/tmp/.X11-unix/X99", &socket) == 0)
    GTEST_SKIP() << "an X server listens on :99 here";
  // Declared before the application, so it is destroyed after it and the variables are restored
  // however the test ends.
  ScopedEnvironment environment{
      {"QT_QPA_PLATFORM", c.platform}, {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", nullptr}};
  PlatformTestApp app("qt-platform-test", std::get<1>(GetParam()));
  StderrCapture capture;
  const int status = app.main();
  const std::string err = capture.release();

  EXPECT_EQ(status, 1);
  EXPECT_EQ(app.cleanups, 1);
  EXPECT_TRUE(app.cleanupResult) << "the bus is left normally";
  // Qt's own lines may come first; the framework's line is the last and the only error.
  const std::string line = std::string(c.error) + "\n";
  // Must stop the test here: with shorter output the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(err.size(), line.size()) << err;
  EXPECT_EQ(err.substr(err.size() - line.size()), line) << err;
  // The first "[ERROR] " lies where the last line begins, so no earlier line carries one.
  EXPECT_EQ(err.find("[ERROR] "), err.size() - line.size()) << err;
  // Qt's own fatal message for a missing platform plugin suggests reinstalling the application;
  // its text must not appear.
  EXPECT_EQ(err.find("Reinstalling"), std::string::npos) << err;
}

const PlatformCase sPlatformCases[] = {
    {"XcbWithoutAServer", "xcb", ":99",
     "[ERROR] The graphical interface cannot start: Qt's platform plugin \"xcb\" could not be "
     "started (DISPLAY=\":99\", WAYLAND_DISPLAY unset); without a display, "
     "QT_QPA_PLATFORM=offscreen runs it."},
    {"PluginThatDoesNotExist", "nonexistent", nullptr,
     "[ERROR] The graphical interface cannot start: Qt's platform plugin \"nonexistent\" could "
     "not be started (DISPLAY unset, WAYLAND_DISPLAY unset); without a display, "
     "QT_QPA_PLATFORM=offscreen runs it."},
};

// Two platforms times two windows make four tests, such as XcbWithoutAServerSplash. The suffix is
// needed because both windows share the name of the row.
INSTANTIATE_TEST_SUITE_P(Integration, PlatformFailureTest,
                         ::testing::Combine(::testing::ValuesIn(sPlatformCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "RunnerWindow" : "Splash");
                         });

}  // namespace
}  // namespace Orvane::TestSupport
