/*
 * Builds the test runner's main window and runs a session from it, one test per turn of the Qt
 * event loop. startRun() queues the first step(), and each step() queues the next while the
 * session has more to do, so input and repaints are handled between tests. The session reports
 * back through the observer, which refreshes the model, the details pane and the counters. Because
 * a test may itself process events, mInStep marks that a step is on the stack, and stop() and
 * closeEvent() act differently then. runRunnerWindow() tries the platform first, then creates
 * application and window and returns the session's exit status.
 */
#include <orvane/qt/RunnerWindow.h>

#include "PlatformStart.h"
#include "RunnerModel.h"

#include <orvane/qt/QuenQtC.h>
#include <orvane/runner/Interactive.h>
#include <orvane/runner/Result.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Orvane::QtUi {

namespace {

using Runner::Session;

// The settings live under the framework's name, one group per application, so that
// two applications keep their own window layout.
const char* const sOrganisation = "Orvane";
const char* const sSettingsFile = "runner";

// An empty application name would put the values outside a group of their own, so a fixed name
// takes its place.
QString settingsGroup() {
  QString name = QCoreApplication::applicationName();
  if (name.isEmpty()) name = QStringLiteral("application");
  return name;
}

// Both are shared with messageHandler(), a plain function without an object to hold them.
// sStarting is true only while the QApplication constructor runs, so a fatal message at any other
// time goes to the previous handler.
QtMessageHandler sPreviousHandler = nullptr;
bool sStarting = false;

// Last resort for a platform that passed the trial start and fails anyway (its display
// went away in between): Qt would abort(); say so in one line and end with status 1
// instead. The offscreen platform's note that it cannot
// pass size hints on is not news to anyone.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && sStarting) {
    std::fprintf(stderr, "[ERROR] The graphical interface cannot start: %s\n", text.toLocal8Bit().constData());
    // _Exit() runs no destructors or exit handlers and need not flush streams, so the line is
    // flushed by hand.
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (text == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  Detail::passOn(sPreviousHandler, type, context, text);
}

// Session::printable() is applied first, so text from tags and messages goes through it before it
// reaches a widget.
QString fromStd(const std::string& text) { return QString::fromStdString(Session::printable(text)); }

}  // namespace

// Forwards the session's news to the window.
class RunnerWindow::Observer : public Session::Observer {
 public:
  // Holds a plain reference: the window owns the observer and takes it off the session in its
  // destructor, so no call can arrive after the window has gone.
  explicit Observer(RunnerWindow& window) : mWindow(window) {}
  void testChanged(int test) override { mWindow.testChanged(test); }
  void progressChanged() override { mWindow.updateProgress(); }

 private:
  RunnerWindow& mWindow;
};

// The order matters: the model comes before the tree that shows it, and all widgets and actions
// before setObserver() and updateProgress(), which touch them. The session is kept by reference
// and must outlive the window.
RunnerWindow::RunnerWindow(Session& session, QWidget* parent)
    : QMainWindow(parent), mSession(session), mObserver(std::make_unique<Observer>(*this)) {
  setObjectName(QStringLiteral("RunnerWindow"));
  const QString name = QCoreApplication::applicationName();
  setWindowTitle(name.isEmpty() ? QStringLiteral("Orvane test runner")
                                : name + QStringLiteral(" \u2013 Orvane test runner"));

  mModel = new RunnerModel(session, this);

  mFilter = new QLineEdit;
  mFilter->setObjectName(QStringLiteral("filter"));
  mFilter->setPlaceholderText(QStringLiteral("Filter by tag"));
  mFilter->setClearButtonEnabled(true);
  // Typing and setFilter() called from code both end in the same slot.
  connect(mFilter, &QLineEdit::textChanged, this, &RunnerWindow::setFilter);

  mTree = new QTreeView;
  mTree->setObjectName(QStringLiteral("tests"));
  // Uniform rows let the view lay out 100,000 tests without asking each row its size.
  mTree->setUniformRowHeights(true);
  // The model must be set before the header's sections are configured, since they come from its
  // columns, and before selectionModel() is connected, since setModel() installs a new one.
  mTree->setModel(mModel);
  mTree->setSelectionMode(QAbstractItemView::SingleSelection);
  // The tag column takes the spare width; by default the last column would be stretched.
  mTree->header()->setStretchLastSection(false);
  mTree->header()->setSectionResizeMode(RunnerModel::TAG, QHeaderView::Stretch);
  mTree->header()->setSectionResizeMode(RunnerModel::STATUS, QHeaderView::Interactive);
  mTree->header()->setSectionResizeMode(RunnerModel::DURATION, QHeaderView::Interactive);
  mTree->header()->resizeSection(RunnerModel::STATUS, 130);
  mTree->header()->resizeSection(RunnerModel::DURATION, 80);
  // Expanding touches every node, so a tree of 2000 nodes or more starts collapsed; with 1999 it
  // opens in full.
  if (session.nodes().size() < 2000) mTree->expandAll();
  connect(mTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &RunnerWindow::showSelected);

  mShortcuts = new QListWidget;
  mShortcuts->setObjectName(QStringLiteral("shortcuts"));
  mShortcuts->setToolTip(QStringLiteral("Double-click a shortcut to check its tests"));
  // Items are added in the order of session.shortcuts(), because checkShortcut() uses the list row
  // as the index into it. Sorting the list would break that link.
  for (const Session::Shortcut& shortcut : session.shortcuts())
    mShortcuts->addItem(QStringLiteral("%1  (%2 tests)").arg(fromStd(shortcut.tag)).arg(shortcut.tests.size()));
  connect(mShortcuts, &QListWidget::itemActivated, this, &RunnerWindow::shortcutActivated);

  auto* treePane = new QWidget;
  auto* treeLayout = new QVBoxLayout(treePane);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  treeLayout->addWidget(mFilter);
  treeLayout->addWidget(mTree);

  auto* shortcutPane = new QWidget;
  auto* shortcutLayout = new QVBoxLayout(shortcutPane);
  shortcutLayout->setContentsMargins(0, 0, 0, 0);
  shortcutLayout->addWidget(new QLabel(QStringLiteral("Shortcuts")));
  shortcutLayout->addWidget(mShortcuts);

  mLeftSplitter = new QSplitter(Qt::Vertical);
  mLeftSplitter->setObjectName(QStringLiteral("leftSplitter"));
  mLeftSplitter->addWidget(treePane);
  mLeftSplitter->addWidget(shortcutPane);
  mLeftSplitter->setStretchFactor(0, 4);
  mLeftSplitter->setStretchFactor(1, 1);

  mDetails = new QPlainTextEdit;
  mDetails->setObjectName(QStringLiteral("details"));
  mDetails->setReadOnly(true);
  mDetails->setLineWrapMode(QPlainTextEdit::NoWrap);
  mDetails->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  mDetails->setPlaceholderText(QStringLiteral("Select a test to see its log."));

  mMainSplitter = new QSplitter(Qt::Horizontal);
  mMainSplitter->setObjectName(QStringLiteral("mainSplitter"));
  mMainSplitter->addWidget(mLeftSplitter);
  mMainSplitter->addWidget(mDetails);
  mMainSplitter->setStretchFactor(0, 3);
  mMainSplitter->setStretchFactor(1, 2);
  setCentralWidget(mMainSplitter);

  mProgress = new QProgressBar;
  mProgress->setObjectName(QStringLiteral("progress"));
  mProgress->setRange(0, 1);
  mProgress->setValue(0);
  mProgress->setMaximumWidth(240);
  mCounts = new QLabel;
  mCounts->setObjectName(QStringLiteral("counts"));
  statusBar()->addPermanentWidget(mCounts, 1);
  statusBar()->addPermanentWidget(mProgress);

  buildActions();
  // From here on the session may call back into the window.
  session.setObserver(mObserver.get());
  updateProgress();
  // The starting size that restoreSettings() shrinks to a small screen or replaces with the saved
  // geometry.
  resize(1000, 640);
  restoreSettings();
}

RunnerWindow::~RunnerWindow() {
  // The session outlives the window; without this it would keep a pointer to the observer that is
  // destroyed with the window's members.
  mSession.setObserver(nullptr);
}

// Creates the actions that updateProgress() later enables and disables, so it has to run before
// the first call of that method.
void RunnerWindow::buildActions() {
  QToolBar* bar = addToolBar(QStringLiteral("Run"));
  bar->setObjectName(QStringLiteral("runBar"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QStyle* look = style();

  mRun = bar->addAction(look->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("&Run"));
  mRun->setObjectName(QStringLiteral("run"));
  mRun->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  mRun->setToolTip(QStringLiteral("Run the checked tests (Ctrl+R)"));
  connect(mRun, &QAction::triggered, this, &RunnerWindow::runChecked);

  mStop = bar->addAction(look->standardIcon(QStyle::SP_MediaStop), QStringLiteral("&Stop"));
  mStop->setObjectName(QStringLiteral("stop"));
  mStop->setShortcut(QKeySequence(Qt::Key_Escape));
  mStop->setToolTip(QStringLiteral(
      "Stop the run: the running test is asked to abort and no further test starts. "
      "A test that does not look at its abort flag runs to its end."));
  connect(mStop, &QAction::triggered, this, &RunnerWindow::stop);

  mRerun = bar->addAction(look->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Rerun &failed"));
  mRerun->setObjectName(QStringLiteral("rerunFailed"));
  mRerun->setToolTip(QStringLiteral("Run the tests whose last result was a failure or an error"));
  connect(mRerun, &QAction::triggered, this, &RunnerWindow::rerunFailed);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* open = file->addAction(QStringLiteral("&Open state file\u2026"));
  open->setShortcut(QKeySequence::Open);
  // An empty path means that the dialog was cancelled, and nothing happens then.
  connect(open, &QAction::triggered, this, [this] {
    const QString path = askPath(QStringLiteral("Open state file"), false);
    if (!path.isEmpty()) openStateFile(path);
  });
  QAction* saveChecked = file->addAction(QStringLiteral("&Save checked tests\u2026"));
  saveChecked->setShortcut(QKeySequence::Save);
  connect(saveChecked, &QAction::triggered, this, [this] {
    const QString path = askPath(QStringLiteral("Save checked tests"), true);
    // The local action hides the method of the same name, so this-> is needed to reach the method.
    if (!path.isEmpty()) this->saveChecked(path);
  });
  QAction* saveFailed = file->addAction(QStringLiteral("Save &failed tests\u2026"));
  connect(saveFailed, &QAction::triggered, this, [this] {
    const QString path = askPath(QStringLiteral("Save failed tests"), true);
    if (!path.isEmpty()) this->saveFailed(path);
  });
  file->addSeparator();
  QAction* quit = file->addAction(QStringLiteral("&Quit"));
  quit->setShortcut(QKeySequence::Quit);
  // Quitting goes through close() and so through closeEvent(), which ends a run and saves the
  // layout.
  connect(quit, &QAction::triggered, this, &QWidget::close);

  QMenu* select = menuBar()->addMenu(QStringLiteral("&Tests"));
  // The same action objects as on the tool bar, so enabling or disabling one acts on both places.
  select->addAction(mRun);
  select->addAction(mStop);
  select->addAction(mRerun);
  select->addSeparator();
  QAction* none = select->addAction(QStringLiteral("&Uncheck all"));
  connect(none, &QAction::triggered, this, [this] {
    // The session changes first, then the model announces it and the counters are read anew;
    // neither the model nor the label notices the change without these calls.
    mSession.clearChecks();
    mModel->checksChanged();
    updateProgress();
  });
  QAction* expand = select->addAction(QStringLiteral("&Expand all"));
  connect(expand, &QAction::triggered, mTree, &QTreeView::expandAll);
  QAction* collapse = select->addAction(QStringLiteral("&Collapse all"));
  connect(collapse, &QAction::triggered, mTree, &QTreeView::collapseAll);
}

QAbstractItemModel* RunnerWindow::model() const { return mModel; }

bool RunnerWindow::running() const { return mSession.running(); }

QString RunnerWindow::askPath(const QString& title, bool save) {
  const QString filter = QStringLiteral("State files (*.state);;All files (*)");
  return save ? QFileDialog::getSaveFileName(this, title, QString(), filter)
              : QFileDialog::getOpenFileName(this, title, QString(), filter);
}

void RunnerWindow::runChecked() { startRun(false); }

void RunnerWindow::rerunFailed() { startRun(true); }

// Starts a run but executes no test itself: it returns while the first step is still waiting in
// the event loop. False means that the session refused, with its reason in the status bar.
bool RunnerWindow::startRun(bool failedOnly) {
  std::string error;
  const bool started = failedOnly ? mSession.startFailed(error) : mSession.startChecked(error);
  if (!started) {
    showMessage(QString::fromStdString(error));
    return false;
  }
  // Each test is a step of its own, queued behind whatever the event loop has to do.
  if (!mStepQueued) {
    mStepQueued = true;
    QTimer::singleShot(0, this, &RunnerWindow::step);
  }
  return true;
}

// Advances the session by one step and decides what follows: another step, the postponed close, or
// the end of the run.
void RunnerWindow::step() {
  mStepQueued = false;
  // A test that processes events may deliver a queued step while this method is still on the
  // stack. The inner call returns at once, and the outer one queues what comes next.
  if (mInStep) return;
  mInStep = true;
  const bool more = mSession.step();
  mInStep = false;
  if (more) {
    mStepQueued = true;
    QTimer::singleShot(0, this, &RunnerWindow::step);
    return;
  }
  // closeEvent() refused to close during the step and left this flag. The window closes now,
  // without runFinished being emitted.
  if (mCloseWhenIdle) {
    close();
    return;
  }
  // The details are brought up to date before listeners hear of the end, so they find the final
  // text.
  showSelected();
  emit runFinished(mSession.exitStatus());
}

// Does nothing without a run. While a test is on the stack it only passes the request to the
// session; the step() that called the test carries on when it returns.
void RunnerWindow::stop() {
  if (!mSession.running()) return;
  mSession.stop();
  // Between two tests the run ends at once rather than at the next step.
  if (!mInStep) step();
}

void RunnerWindow::setFilter(const QString& text) {
  // setText() comes back here through textChanged; the texts are equal then, so the recursion ends
  // after one level. The comparison also keeps the cursor in place while the user types.
  if (mFilter->text() != text) mFilter->setText(text);
  mModel->setFilter(text);
  // The model's reset has collapsed the tree. Matches of a filter are always expanded, whatever
  // the tree's size; without a filter the limit of the constructor applies again.
  if (!text.isEmpty() || mSession.nodes().size() < 2000) mTree->expandAll();
}

void RunnerWindow::checkShortcut(int row) {
  // A row outside the list, such as -1 for no item, is ignored.
  if (row < 0 || row >= static_cast<int>(mSession.shortcuts().size())) return;
  mSession.checkShortcut(row);
  mModel->checksChanged();
  updateProgress();
}

void RunnerWindow::shortcutActivated(QListWidgetItem* item) { checkShortcut(mShortcuts->row(item)); }

// Writes the tags of the checked tests. The result and a message in the status bar both tell
// whether it worked, so menu actions can ignore the return value.
bool RunnerWindow::saveChecked(const QString& path) {
  std::string error;
  if (!Session::writeStateFile(path.toStdString(), mSession.checkedTags(), error)) {
    showMessage(QString::fromStdString(error));
    return false;
  }
  showMessage(QStringLiteral("Saved the checked tests to %1.").arg(path));
  return true;
}

bool RunnerWindow::saveFailed(const QString& path) {
  std::string error;
  if (!Session::writeStateFile(path.toStdString(), mSession.failedTags(), error)) {
    showMessage(QString::fromStdString(error));
    return false;
  }
  showMessage(QStringLiteral("Saved the failed tests to %1.").arg(path));
  return true;
}

// Tags that the session does not know do not make the call fail: the status bar gives their number
// and the first of them, and the result is still true.
bool RunnerWindow::openStateFile(const QString& path) {
  std::vector<std::string> unknown;
  std::string error;
  if (!mSession.openStateFile(path.toStdString(), unknown, error)) {
    showMessage(QString::fromStdString(error));
    return false;
  }
  mModel->checksChanged();
  updateProgress();
  if (!unknown.empty())
    showMessage(QStringLiteral("%1 names %2 unknown tag(s), the first \"%3\".")
                    .arg(path)
                    .arg(unknown.size())
                    .arg(fromStd(unknown.front())));
  else
    showMessage(QStringLiteral("Checked the tests of %1.").arg(path));
  return true;
}

// The message disappears after 10,000 milliseconds, that is ten seconds.
void RunnerWindow::showMessage(const QString& text) { statusBar()->showMessage(text, 10000); }

// The details are rebuilt only if the changed test is the selected one. The comparison is between
// node numbers, because test numbers count separately.
void RunnerWindow::testChanged(int test) {
  mModel->testChanged(test);
  const QModelIndex current = mTree->currentIndex();
  if (current.isValid() && mModel->nodeOf(current) == mSession.tests()[static_cast<std::size_t>(test)].node)
    showSelected();
}

// Derives the buttons, the bar and the counter text from the session's current state, without
// keeping anything between calls, so it may be called at any time once the widgets exist.
void RunnerWindow::updateProgress() {
  const Session::Progress& p = mSession.progress();
  const bool running = p.running;
  mRun->setEnabled(!running);
  mRerun->setEnabled(!running && !mSession.failedTags().empty());
  mStop->setEnabled(running);
  // A range from 0 to 0 would turn the bar into a busy indicator, so an empty run gets the range 0
  // to 1.
  mProgress->setRange(0, p.total > 0 ? p.total : 1);
  mProgress->setValue(p.done);
  // Each node holds the count for its whole subtree, so the roots are enough: two roots with 3 and
  // 4 checked tests give 7.
  int checked = 0;
  for (int root : mSession.roots()) checked += mSession.nodes()[static_cast<std::size_t>(root)].checked;
  QString text = QStringLiteral("%1 checked of %2").arg(checked).arg(mSession.tests().size());
  // Flaky tests count as passed here: 8 passed and 2 flaky read "10 passed". The part about the
  // run is left out until there is a total.
  if (p.total > 0) {
    text += QStringLiteral(" \u2502 %1/%2 run: %3 passed, %4 failed, %5 errors, %6 skipped")
                .arg(p.done)
                .arg(p.total)
                .arg(p.passed + p.flaky)
                .arg(p.failed)
                .arg(p.errors)
                .arg(p.skipped);
    if (p.notRun > 0) text += QStringLiteral(", %1 not run").arg(p.notRun);
    // A negative current() means that no test is under way, and it must not be used as an index.
    if (running && mSession.current() >= 0)
      text += QStringLiteral(" \u2502 running %1")
                  .arg(fromStd(mSession.nodes()[static_cast<std::size_t>(
                                                    mSession.tests()[static_cast<std::size_t>(mSession.current())].node)]
                                   .tag));
    else if (!running && !p.stopReason.empty())
      text += QStringLiteral(" \u2502 %1").arg(fromStd(p.stopReason));
  }
  mCounts->setText(text);
}

// Rebuilds the details pane from the tree's current row; without one, as after a filter change has
// reset the model, the pane is emptied.
void RunnerWindow::showSelected() {
  const int node = mModel->nodeOf(mTree->currentIndex());
  if (node < 0) {
    mDetails->clear();
    return;
  }
  const Session::Node& n = mSession.nodes()[static_cast<std::size_t>(node)];
  QString text;
  // Families and groups have no test number to look up, so they get a summary line and return
  // before the test is read.
  if (n.kind != Session::Kind::TEST) {
    text = QStringLiteral("%1 %2: %3 tests, %4 checked\n")
               .arg(n.kind == Session::Kind::FAMILY ? QStringLiteral("Family") : QStringLiteral("Group"))
               .arg(fromStd(n.tag))
               .arg(n.tests)
               .arg(n.checked);
    mDetails->setPlainText(text);
    return;
  }
  const Session::Test& test = mSession.tests()[static_cast<std::size_t>(n.test)];
  text = fromStd(n.tag) + QStringLiteral("\n");
  switch (test.phase) {
    case Session::Phase::IDLE: text += QStringLiteral("not run in this session\n"); break;
    case Session::Phase::QUEUED: text += QStringLiteral("queued\n"); break;
    case Session::Phase::RUNNING: text += QStringLiteral("running\n"); break;
    case Session::Phase::DONE: {
      const Runner::Result& r = test.result;
      // Three decimals here against two in the tree: 1.2345 seconds would be too coarse at two for
      // comparing short tests.
      text += QStringLiteral("%1 in %2 s").arg(QString::fromUtf8(Runner::statusName(r.status))).arg(r.seconds, 0, 'f', 3);
      if (r.attempts > 1) text += QStringLiteral(", %1 attempts").arg(r.attempts);
      text += QStringLiteral("\n");
      if (!r.message.empty()) {
        text += QStringLiteral("\nMessage:\n");
        // A message of several lines stays several lines; each line is made printable.
        std::string line;
        // The added line break flushes the last line: "a\nb" gives the lines "a" and "b". A
        // message that already ends in a line break gets one blank line more.
        for (char c : r.message + "\n") {
          if (c == '\n') {
            text += QStringLiteral("  ") + fromStd(line) + QStringLiteral("\n");
            line.clear();
          } else {
            line += c;
          }
        }
      }
      text += QStringLiteral("\nLog:\n");
      const std::vector<std::string> lines = Session::logLines(r);
      if (lines.empty()) text += QStringLiteral("  (nothing logged)\n");
      for (const std::string& line : lines) text += QStringLiteral("  ") + QString::fromStdString(line) + QStringLiteral("\n");
      break;
    }
  }
  mDetails->setPlainText(text);
}

// Closing during a step is refused and made up for by step() through mCloseWhenIdle, because
// destroying the window would pull it from under the method still on the stack.
void RunnerWindow::closeEvent(QCloseEvent* event) {
  // A test that services the event loop may be below us on the stack: stop it, and
  // close once it has returned.
  if (mInStep) {
    mSession.stop();
    mCloseWhenIdle = true;
    event->ignore();
    return;
  }
  // Between two tests the run can be wound up at once: the extra step lets the session take note
  // of the stop before the window goes.
  if (mSession.running()) {
    mSession.stop();
    step();
  }
  // Reached only when the close is accepted, so a refused attempt saves nothing.
  saveSettings();
  event->accept();
}

// Needs the finished splitters, because their state describes the panes they hold.
void RunnerWindow::restoreSettings() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, sOrganisation, sSettingsFile);
  settings.beginGroup(settingsGroup());
  const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
  if (!geometry.isEmpty()) {
    restoreGeometry(geometry);
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // First run: fit the screen's free area (a 1366 by 768 laptop included).
    const QRect free = screen->availableGeometry();
    // The margins leave room for the window's frame. A free area of 1024 by 600 turns 1000 by 640
    // into 984 by 540; a larger screen leaves the size as it is.
    resize(qMin(width(), free.width() - 40), qMin(height(), free.height() - 60));
    move(free.center() - rect().center());
  }
  // Without a saved value the array is empty, restoreState() rejects it and the sizes from the
  // stretch factors stay.
  mMainSplitter->restoreState(settings.value(QStringLiteral("mainSplitter")).toByteArray());
  mLeftSplitter->restoreState(settings.value(QStringLiteral("leftSplitter")).toByteArray());
  settings.endGroup();
}

// Group and keys must match those in restoreSettings(), or the layout is silently lost at the next
// start.
void RunnerWindow::saveSettings() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, sOrganisation, sSettingsFile);
  settings.beginGroup(settingsGroup());
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
  settings.setValue(QStringLiteral("mainSplitter"), mMainSplitter->saveState());
  settings.setValue(QStringLiteral("leftSplitter"), mLeftSplitter->saveState());
  settings.endGroup();
}

// Returns 1 when the platform cannot start, otherwise the session's exit status once the event
// loop has ended. The session must live until this returns.
int runRunnerWindow(int argc, char** argv, Session& session) {
  // QApplication keeps a reference to the count and may lower it as it takes out its own options,
  // so it gets a copy that lives as long as it does.
  int count = argc;
  if (!Detail::platformStarts(argc, argv)) {
    Detail::reportPlatformFailure(argc, argv);
    return 1;
  }
  // Installed after the trial start and before the constructor, the one stretch in which
  // messageHandler() turns a fatal message into exit status 1.
  sPreviousHandler = qInstallMessageHandler(messageHandler);
  sStarting = true;
  QApplication application(count, argv);
  sStarting = false;
  // The application owns the object and deletes it.
  new QuenQtC(&application, nullptr);

  // WA_DeleteOnClose deletes the window once it is closed; the QPointer then becomes null instead
  // of dangling.
  QPointer<RunnerWindow> window = new RunnerWindow(session);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();

  // For the documentation's screenshot only: run what is checked, show the first
  // failure's log, save the window's picture and close.
  const char* grab = std::getenv("ORVANE_QT_GRAB");
  if (grab != nullptr && *grab != '\0') {
    const QString path = QString::fromLocal8Bit(grab);
    // Captures the QPointer rather than a raw pointer, because it runs from a timer and the window
    // may be gone by then.
    auto shoot = [window, path, &session] {
      if (!window) return;
      const std::vector<std::string> failed = session.failedTags();
      if (!failed.empty()) {
        auto* model = static_cast<RunnerModel*>(window->model());
        // Changing the current row calls showSelected(), so the log is in the pane before the
        // picture is taken.
        window->tree()->setCurrentIndex(model->indexOfNode(session.findNode(failed.front())));
      }
      if (!window->grab().save(path)) 
        std::fprintf(stderr, "[ERROR] cannot save %s\n", path.toLocal8Bit().constData());
      window->close();
    };
    // The timer lets step(), which emits the signal, return before the picture is taken and the
    // window closed.
    QObject::connect(window.data(), &RunnerWindow::runFinished, window.data(),
                     [shoot](int) { QTimer::singleShot(0, shoot); });
    // Queued so that it runs inside exec(), where closing the last window ends the event loop.
    // With nothing checked there is no run to wait for, and the picture is taken at once.
    QTimer::singleShot(0, window.data(), [window, shoot, &session] {
      if (session.checkedTags().empty())
        shoot();
      else
        window->runChecked();
    });
  }

  application.exec();
  // Does nothing if closing has already deleted the window. If the loop ended in another way, the
  // window goes here, while the application and the session still exist.
  delete window.data();
  // Puts back the handler found at the start, so that later messages do not reach this one; null
  // restores Qt's default.
  qInstallMessageHandler(sPreviousHandler);
  return session.exitStatus();
}

}  // namespace Orvane::QtUi
