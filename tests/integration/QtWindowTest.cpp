// The graphical controller under the offscreen platform: its window's settings, read
// from the live widgets, and a click on its button that ends the run with 0.
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <orvane/app/App.h>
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

#include <cstdlib>
#include <ostream>
#include <string>

namespace Orvane::TestSupport {
namespace {

struct Observed {
  bool seen = false;
  QString title;
  Qt::WindowFlags flags;
  bool deleteOnClose = false;
  QRect geometry;
  QRect screen;
  Qt::FocusPolicy focus = Qt::NoFocus;
  bool visible = false;
  int buttons = 0;
  QString buttonText;
  QSize buttonSize;
};

Observed sObserved;

void inspectAndClick() {
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "SplashScreen" && w->isVisible()) window = w;
  if (window == nullptr) {
    QTimer::singleShot(10, inspectAndClick);
    return;
  }
  sObserved.seen = true;
  sObserved.title = window->windowTitle();
  sObserved.flags = window->windowFlags();
  sObserved.deleteOnClose = window->testAttribute(Qt::WA_DeleteOnClose);
  sObserved.geometry = window->geometry();
  sObserved.screen = QGuiApplication::primaryScreen()->geometry();
  sObserved.focus = window->focusPolicy();
  sObserved.visible = window->isVisible();
  const auto buttons = window->findChildren<QPushButton*>();
  sObserved.buttons = static_cast<int>(buttons.size());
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
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QTimer::singleShot(0, inspectAndClick); },
      Qt::QueuedConnection);
}

class GraphicalApp : public App {
 public:
  using App::App;
  void runTests(std::list<std::string>&) override {}
  void reportResults(std::list<std::string>&) override {}

 protected:
  int showVersion() override { return 0; }
  int showHelp() override { return 0; }
  void registerTests() override {}
  void unregisterTests() override {}
  void createGraphicalAppCtrl() override { mAppCtrl = new AppCtrl::Qt; }
  void createNographAppCtrl() override { mAppCtrl = new AppCtrl::Qt; }
  void createBatchAppCtrl() override { mAppCtrl = new AppCtrl::Qt; }
};

TEST(QtWindowTest, WindowSettingsAndAClickThatEndsTheRun) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qAddPreRoutine(scheduleInspection);
  char name[] = "qt-window-test";
  char* argv[] = {name, nullptr};
  GraphicalApp app(1, argv);
  EXPECT_EQ(app.main(), 0);

  ASSERT_TRUE(sObserved.seen);
  EXPECT_EQ(sObserved.title.toStdString(), "Orvane Application");
  EXPECT_TRUE(sObserved.flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(sObserved.flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(sObserved.deleteOnClose);
  EXPECT_EQ(sObserved.focus, Qt::StrongFocus);
  EXPECT_TRUE(sObserved.visible);
  EXPECT_EQ(sObserved.geometry.size(), QSize(500, 214));
  // Centred on the primary screen with integer centres of inclusive rectangles.
  const QRect s = sObserved.screen;
  EXPECT_EQ(sObserved.geometry.left(), (s.left() + s.right()) / 2 - 499 / 2);
  EXPECT_EQ(sObserved.geometry.top(), (s.top() + s.bottom()) / 2 - 213 / 2);
  EXPECT_EQ(sObserved.buttons, 1);
  EXPECT_EQ(sObserved.buttonText.toStdString(), "Orvane Qt Application\n\n(click to quit)");
  EXPECT_EQ(sObserved.buttonSize, QSize(500, 214));
}

TEST(QtModuleTest, MissingModuleIsAClearErrorWithStatusOne) {
  TempDir dir;
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  StderrCapture capture;
  EXPECT_EQ(AppCtrl::Detail::runQtModule(dir.path(), 1, argv), 1);
  const std::string err = capture.release();
  EXPECT_EQ(err.rfind("[ERROR] The graphical interface is not available: cannot load " +
                          dir.path() + "/liborvane_qt.so (",
                      0),
            0u)
      << err;
  EXPECT_EQ(err.back(), '\n');
}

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

}  // namespace
}  // namespace Orvane::TestSupport
