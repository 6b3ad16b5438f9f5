#pragma once

#include <orvane/qt/Export.h>

#include <QMainWindow>
#include <QString>

#include <memory>

class QAbstractItemModel;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QTreeView;

namespace Orvane::Runner {
class Session;
}

namespace Orvane::QtUi {

class RunnerModel;

/// The window of an application that runs its tests interactively: the tag space as a
/// tree with check boxes, the shortcuts, a filter, Run, Stop and Rerun failed, live
/// statuses with a progress bar and counts, and the selected test's log. The tests
/// run on the GUI thread, one per queued step, so the event loop (and the bus, through
/// QuenQtC) is serviced between two tests. The window does not own the session, which
/// must outlive it. Its geometry and splitters are kept with QSettings.
class ORVANE_QT_API RunnerWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit RunnerWindow(Runner::Session& session, QWidget* parent = nullptr);
  ~RunnerWindow() override;

  /// The tree's model: column 0 the tag with its check box, 1 the status (its report
  /// name under Qt::UserRole + 1 as well), 2 the duration.
  QAbstractItemModel* model() const;
  QTreeView* tree() const { return mTree; }
  /// Whether a run is going on.
  bool running() const;

 public slots:
  /// Starts a run of the checked tests; each test then runs in a step of its own.
  void runChecked();
  void rerunFailed();
  /// Asks the running test to stop (its cooperative abort()) and starts no other.
  void stop();
  void setFilter(const QString& text);
  /// Checks the tests of the shortcut in that row of the shortcut list.
  void checkShortcut(int row);
  /// Writes the checked tests, or the failed ones, as a state file; false after
  /// showing why in the status bar.
  bool saveChecked(const QString& path);
  bool saveFailed(const QString& path);
  /// Replaces the check marks by a state file's tags.
  bool openStateFile(const QString& path);

 signals:
  /// A run ended; `status` is its exit status as the batch runner would give it.
  void runFinished(int status);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void step();
  void showSelected();
  void shortcutActivated(QListWidgetItem* item);

 private:
  class Observer;

  void buildActions();
  void updateProgress();
  void testChanged(int test);
  void showMessage(const QString& text);
  void restoreSettings();
  void saveSettings();
  bool startRun(bool failedOnly);
  QString askPath(const QString& title, bool save);

  Runner::Session& mSession;
  std::unique_ptr<Observer> mObserver;
  RunnerModel* mModel = nullptr;
  QTreeView* mTree = nullptr;
  QLineEdit* mFilter = nullptr;
  QListWidget* mShortcuts = nullptr;
  QPlainTextEdit* mDetails = nullptr;
  QProgressBar* mProgress = nullptr;
  QLabel* mCounts = nullptr;
  QSplitter* mMainSplitter = nullptr;
  QSplitter* mLeftSplitter = nullptr;
  QAction* mRun = nullptr;
  QAction* mStop = nullptr;
  QAction* mRerun = nullptr;
  bool mStepQueued = false;
  bool mInStep = false;
  bool mCloseWhenIdle = false;
};

/// Runs the runner window over the application's arguments: a QApplication (which may
/// take its own options from `argv`), a QuenQtC, the window and the event loop. The
/// result is the exit status of the last run, 0 when none ran. With the environment
/// variable ORVANE_QT_GRAB set to a file name, the window saves a picture of itself
/// there once it is shown and closes (for the documentation's screenshot).
ORVANE_QT_API int runRunnerWindow(int argc, char** argv, Runner::Session& session);

}  // namespace Orvane::QtUi
