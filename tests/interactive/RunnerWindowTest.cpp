// The runner window under the offscreen platform: a runner application's graphical
// mode end to end (check a group, run, read the statuses from the model), Stop on a
// test that waits until it is aborted, hostile bytes in a log, and the layout kept
// between two windows.
#include "doubles/ArgvBuilder.h"
#include "doubles/FixedTagTest.h"

#include <orvane/qt/RunnerWindow.h>
#include <orvane/runner/Case.h>
#include <orvane/runner/Check.h>
#include <orvane/runner/Interactive.h>
#include <orvane/runner/RunnerApp.h>
#include <orvane/tagspace/Space.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using QtUi::RunnerWindow;
using Runner::Session;
using Tests::Case;
using Tests::Check;

// The item role under which these tests read a row's status text, such as "passed" or "not run".
// It has to match the role the window's model serves: under another one the text would read as
// empty and every status comparison would fail.
constexpr int sStatusRole = Qt::UserRole + 1;
// An upper bound for QSignalSpy::wait(), which returns as soon as the signal arrives, so only a
// run that never finishes costs the full 20 seconds.
constexpr int sDeadlineMs = 20000;

// The row of `tag` anywhere in the model, in the first column.
QModelIndex find(const QAbstractItemModel& model, const QString& tag, const QModelIndex& parent = QModelIndex()) {
  for (int row = 0; row < model.rowCount(parent); ++row) {
    const QModelIndex at = model.index(row, 0, parent);
    // A row is compared before its children, so where a group and a test below it share a tag, the
    // group is found.
    if (at.data().toString() == tag) return at;
    const QModelIndex below = find(model, tag, at);
    if (below.isValid()) return below;
  }
  // The data of an invalid index is an empty QVariant, so status() gives an empty string for a tag
  // that is not shown.
  return QModelIndex();
}

QString status(const QAbstractItemModel& model, const QString& tag) {
  return find(model, tag).data(sStatusRole).toString();
}

// ---- a runner application's graphical mode, through the Qt module's table

struct Seen {
  bool window = false;
  QString one, two, hostile;
  Qt::CheckState quickBefore = Qt::Unchecked, quickAfter = Qt::Unchecked;
  bool finished = false;
};
// driveWindow() runs as a plain callback inside app.main(), so it leaves what it saw here and the
// test asserts on it after main() has returned.
Seen sSeen;

// Runs from a timer once the application's event loop is up, and arms itself again every 10 ms
// until the window is visible. It then checks the group, waits for the run, records the statuses
// and closes the window, which the test relies on for app.main() to return.
void driveWindow() {
  RunnerWindow* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "RunnerWindow" && w->isVisible()) window = qobject_cast<RunnerWindow*>(w);
  if (window == nullptr) {
    QTimer::singleShot(10, driveWindow);
    return;
  }
  sSeen.window = true;
  QAbstractItemModel& model = *window->model();
  const QModelIndex quick = find(model, "quick");
  sSeen.quickBefore = static_cast<Qt::CheckState>(quick.data(Qt::CheckStateRole).toInt());
  model.setData(quick, Qt::Checked, Qt::CheckStateRole);
  sSeen.quickAfter = static_cast<Qt::CheckState>(quick.data(Qt::CheckStateRole).toInt());
  // The spy must be connected before the run starts. Its wait() counts only signals that arrive
  // while it waits, so the run has to finish from the event loop and not inside runChecked().
  QSignalSpy finished(window, &RunnerWindow::runFinished);
  window->runChecked();
  // wait() runs a nested event loop, and that loop is what lets the run advance while this
  // function is still on the stack.
  sSeen.finished = finished.wait(sDeadlineMs);
  sSeen.one = status(model, "one");
  sSeen.two = status(model, "two");
  sSeen.hostile = status(model, "hostile");
  window->close();
}

// Qt calls this while the application object is being constructed, before any event loop runs. The
// queued call therefore only posts the work, and driveWindow() starts once events are processed.
void scheduleDriving() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QTimer::singleShot(0, driveWindow); }, Qt::QueuedConnection);
}

TEST(RunnerWindowTest, RunnerApplicationShowsTheRunnerWindowAndRunsACheckedGroup) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Has to precede app.main(), which creates the application: the routine is the test's only way
  // into an event loop that it does not start itself.
  qAddPreRoutine(scheduleDriving);
  // Only "hostile" is checked from the command line, so the group "quick" starts unchecked and the
  // run covers three tests once it is checked.
  ArgvBuilder args{"runner-window-test", "--graphical", "-t", "hostile"};
  Runner::RunnerApp app(args.argc(), args.argv(), "runner-window-test", "1.0");
  app.add(Case("basics", "quick", "one", [](Check&) {}));
  app.add(Case("basics", "quick", "two", [](Check& c) { c.fail("two is wrong"); }));
  app.add(Case("basics", "noisy", "hostile", [](Check&) {}));
  // The window's result is the last run's exit status: a test failed.
  EXPECT_EQ(app.main(), 2);

  ASSERT_TRUE(sSeen.window);
  EXPECT_EQ(sSeen.quickBefore, Qt::Unchecked);
  EXPECT_EQ(sSeen.quickAfter, Qt::Checked);
  EXPECT_TRUE(sSeen.finished);
  EXPECT_EQ(sSeen.one.toStdString(), "passed");
  EXPECT_EQ(sSeen.two.toStdString(), "failed");
  // Checked from -t, so it ran with the group.
  EXPECT_EQ(sSeen.hostile.toStdString(), "passed");
}

// ---- the window over a session of its own

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of the constructor.
    static int argc = 1;
    static char name[] = "runner-window-test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so an existing one is reused and is then not
    // owned by the fixture.
    if (QApplication::instance() == nullptr) mApplication = std::make_unique<QApplication>(argc, argv);
  }

  void add(const std::string& group, const std::string& tag, Case::Body body) {
    mCases.emplace_back("family", group, tag, std::move(body));
    mRegistered.emplace_back(tag, group, "family");
    mSpace.addTest(&mRegistered.back());
  }

  // Builds the session at the first call, so a test adds its cases and shortcuts before that.
  // Later calls return the same session, which is how two windows can share one.
  Session& session() {
    if (!mSession) {
      Runner::RunOptions options;
      options.echo = false;
      mSession = std::make_unique<Session>(
          mSpace,
          [this](const std::string& tag) {
            Runner::Item item;
            for (const Case& c : mCases)
              if (c.tag() == tag) item.testCase = &c;
            return item;
          },
          options, std::vector<Runner::Reporter*>());
    }
    return *mSession;
  }

  // Members are destroyed in reverse order: the session goes before the cases, registrations and
  // space it refers to, and the application goes last.
  std::unique_ptr<QApplication> mApplication;
  TagSpace::Space mSpace;
  // A deque because pointers to its elements are handed out: emplace_back() on a vector could move
  // the elements and leave those pointers dangling.
  std::deque<Case> mCases;
  std::deque<FixedTagTest> mRegistered;
  std::unique_ptr<Session> mSession;
};

TEST_F(WindowTest, StopAbortsATestThatWaitsUntilAbortedAndStartsNoOther) {
  add("g", "first", [](Check&) {});
  // Waits as a test waits for the design environment: servicing the event loop until
  // its abort flag is raised.
  add("g", "loop", [](Check& c) {
    while (!c.test().aborted()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  });
  add("g", "after", [](Check&) {});
  session().checkTags({"g"});
  RunnerWindow window(session());
  window.show();
  QAbstractItemModel& model = *window.model();

  // dataChanged can arrive repeatedly while "loop" is running; the flag makes sure that only one
  // stop is posted.
  bool stopped = false;
  QObject::connect(&model, &QAbstractItemModel::dataChanged, &window, [&] {
    if (!stopped && status(model, "loop") == "running") {
      stopped = true;
      // The zero timer defers the stop until the event loop is serviced again, which the body of
      // "loop" does itself. The stop thus arrives from inside the running test and not from within
      // the model's signal.
      QTimer::singleShot(0, &window, &RunnerWindow::stop);
    }
  });
  QSignalSpy finished(&window, &RunnerWindow::runFinished);
  window.runChecked();
  ASSERT_TRUE(finished.wait(sDeadlineMs));
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(window.running());
  EXPECT_EQ(status(model, "first").toStdString(), "passed");
  // The body returns normally once it sees the flag, yet an aborted test counts as not run and not
  // as passed.
  EXPECT_EQ(status(model, "loop").toStdString(), "not run");
  EXPECT_EQ(status(model, "after").toStdString(), "not run");

  // The details are read right after the selection changes, with no events processed between, so
  // the window must fill them in directly.
  window.tree()->setCurrentIndex(find(model, "after"));
  const QString details = window.findChild<QPlainTextEdit*>("details")->toPlainText();
  EXPECT_TRUE(details.contains("not run (stopped)")) << details.toStdString();
}

TEST_F(WindowTest, HostileBytesInALogAreShownEscaped) {
  add("g", "hostile", [](Check& c) { c.info("bytes \x1b[2J\x1b]0;owned\x07 \xff end"); });
  session().checkTags({"hostile"});
  RunnerWindow window(session());
  window.show();
  QSignalSpy finished(&window, &RunnerWindow::runFinished);
  window.runChecked();
  ASSERT_TRUE(finished.wait(sDeadlineMs));

  window.tree()->setCurrentIndex(find(*window.model(), "hostile"));
  const QString details = window.findChild<QPlainTextEdit*>("details")->toPlainText();
  EXPECT_TRUE(details.contains("[INFO] bytes \\x1b[2J\\x1b]0;owned\\x07 \\xff end")) << details.toStdString();
  for (const QChar c : details)
    EXPECT_FALSE(c.unicode() < 0x20 && c != '\n') << "control character " << c.unicode();
  // U+FFFD is what Qt's UTF-8 decoding puts in place of an invalid byte such as 0xff. Its absence
  // shows that the byte was escaped before the text became a QString.
  EXPECT_FALSE(details.contains(QChar(0xfffd)));
}

TEST_F(WindowTest, FilterNarrowsTheTreeAndShortcutsCheckTheirTests) {
  add("alpha", "a-one", [](Check&) {});
  add("alpha", "a-two", [](Check&) {});
  add("beta", "b-one", [](Check&) {});
  mSpace.addShortcut("ones", {"a-one", "b-one"});
  RunnerWindow window(session());
  QAbstractItemModel& model = *window.model();
  // Upper case on purpose: the filter ignores case, so "ONE" finds "a-one" and "b-one" but not
  // "a-two".
  window.setFilter("ONE");
  EXPECT_TRUE(find(model, "a-one").isValid());
  EXPECT_TRUE(find(model, "b-one").isValid());
  EXPECT_FALSE(find(model, "a-two").isValid());
  window.setFilter("");
  EXPECT_TRUE(find(model, "a-two").isValid());

  window.checkShortcut(0);
  EXPECT_EQ(session().checkedTags(), (std::vector<std::string>{"a-one", "b-one"}));
  // One of alpha's two tests is checked, hence partially; beta's only test is checked, hence
  // fully.
  EXPECT_EQ(find(model, "alpha").data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_EQ(find(model, "beta").data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST_F(WindowTest, GeometryAndSplittersAreKeptForTheNextWindow) {
  add("g", "t", [](Check&) {});
  QList<int> sizes;
  {
    RunnerWindow first(session());
    first.show();
    first.resize(900, 560);
    auto* splitter = first.findChild<QSplitter*>("mainSplitter");
    splitter->setSizes({600, 300});
    // Read back instead of assuming 600 and 300, because QSplitter fits the requested sizes to the
    // width it really has.
    sizes = splitter->sizes();
    first.close();
  }
  // Created only after the first window is closed and destroyed, so the layout can only come from
  // what was stored.
  RunnerWindow second(session());
  second.show();
  EXPECT_EQ(second.size(), QSize(900, 560));
  EXPECT_EQ(second.findChild<QSplitter*>("mainSplitter")->sizes(), sizes);
}

}  // namespace
}  // namespace Orvane::TestSupport
