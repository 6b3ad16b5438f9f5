#pragma once

#include <QAbstractItemModel>
#include <QIcon>

#include <vector>

namespace Orvane::Runner {
class Session;
}

namespace Orvane::QtUi {

/// The session's tree as a Qt model: columns test, status and duration; a check box
/// per row (tristate for families and groups); the filter applied. The model keeps no
/// copy of the tree, only which children the filter shows and at which row.
class RunnerModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column { TAG, STATUS, DURATION, COLUMNS };
  /// The status's report name for a test ("passed", "failed", ...), "running",
  /// "queued" or empty; empty for families and groups.
  static constexpr int StatusRole = Qt::UserRole + 1;
  /// The node's number in the session.
  static constexpr int NodeRole = Qt::UserRole + 2;

  explicit RunnerModel(Runner::Session& session, QObject* parent = nullptr);
  ~RunnerModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  /// The index of a session node in the first column; invalid when the filter hides it.
  QModelIndex indexOfNode(int node) const;
  int nodeOf(const QModelIndex& index) const;

  /// Applies the session's filter anew (a reset).
  void setFilter(const QString& text);
  /// A test's row changed (its status, duration, or check mark) and so did the check
  /// marks of the rows above it.
  void testChanged(int test);
  /// Check marks changed anywhere.
  void checksChanged();

 private:
  void rebuild();
  void emitChecks(int node);

  Runner::Session& mSession;
  // Per node: its visible children, and its row among its parent's visible children.
  std::vector<std::vector<int>> mShown;
  std::vector<int> mRow;
  std::vector<int> mShownRoots;
  QIcon mPassed, mFailed, mError, mSkipped, mRunning, mQueued, mNotRun;
};

}  // namespace Orvane::QtUi
