/*
 * Presents a session's tree of tests to Qt views, with each index carrying its node's number as
 * the internal id. Tags, check marks and results are read from the session on demand; what is held
 * here is the outcome of the filter, as lists of shown children and each node's row among them.
 * rebuild() derives these lists, and index(), parent() and rowCount() answer from them, so a
 * change of visibility has to go through setFilter(), which wraps the rebuild in a model reset.
 * Changes of marks or results leave the structure alone and are announced with dataChanged.
 */
#include "RunnerModel.h"

#include <orvane/runner/Interactive.h>
#include <orvane/runner/Result.h>

#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace Orvane::QtUi {

namespace {

using Runner::Session;
using Runner::Status;

const QColor sGreen(0x1b, 0x8a, 0x2f);
const QColor sRed(0xc6, 0x28, 0x28);
const QColor sOrange(0xd9, 0x7a, 0x00);
const QColor sGrey(0x75, 0x75, 0x75);
const QColor sBlue(0x15, 0x65, 0xc0);

// A filled disc in the status colour with a white mark, so that the status reads by
// shape as well as by colour.
QIcon statusIcon(const QColor& colour, const QString& mark) {
  // QPixmap needs a QGuiApplication, so the model can be created only after the application
  // object.
  QPixmap pixmap(16, 16);
  // A new pixmap's contents are undefined; without the fill the corners around the disc could show
  // stray pixels.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(1, 1, 14, 14);
  // Text is drawn with the pen, which was switched off for the disc's outline and has to be set
  // again.
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(11);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, mark);
  return QIcon(pixmap);
}

// The phase is looked at before the result, which counts only once the test is DONE: a test queued
// for a second run is grey whatever its last result was. An invalid colour makes data() leave the
// choice to the view.
QColor colourOf(const Session::Test& test) {
  switch (test.phase) {
    case Session::Phase::IDLE: return QColor();
    case Session::Phase::QUEUED: return sGrey;
    case Session::Phase::RUNNING: return sBlue;
    case Session::Phase::DONE: break;
  }
  switch (test.result.status) {
    case Status::PASSED: return sGreen;
    case Status::FLAKY: return sOrange;
    case Status::FAILED:
    case Status::TIMEOUT: return sRed;
    case Status::ERROR: return sOrange;
    case Status::SKIPPED:
    case Status::NOT_RUN: return sGrey;
  }
  return QColor();
}

// The text serves both the Status column and StatusRole, so a change of wording also reaches code
// that reads the role.
QString statusText(const Session::Test& test) {
  switch (test.phase) {
    case Session::Phase::IDLE: return QString();
    case Session::Phase::QUEUED: return QStringLiteral("queued");
    case Session::Phase::RUNNING: return QStringLiteral("running");
    case Session::Phase::DONE: break;
  }
  return QString::fromUtf8(Runner::statusName(test.result.status));
}

}  // namespace

RunnerModel::RunnerModel(Session& session, QObject* parent)
    : QAbstractItemModel(parent), mSession(session) {
  // The icons are drawn once and handed out by data(), which views call again at each repaint.
  mPassed = statusIcon(sGreen, QStringLiteral("\u2713"));
  mFailed = statusIcon(sRed, QStringLiteral("\u2717"));
  mError = statusIcon(sOrange, QStringLiteral("!"));
  mSkipped = statusIcon(sGrey, QStringLiteral("\u2013"));
  mNotRun = statusIcon(sGrey, QStringLiteral("\u00b7"));
  mRunning = statusIcon(sBlue, QStringLiteral("\u25b8"));
  mQueued = statusIcon(sGrey, QStringLiteral("\u2026"));
  rebuild();
}

RunnerModel::~RunnerModel() = default;

// Derives the row tables from the session's visible flags. If a visible parent has children 4, 5
// and 6 and 5 is hidden, its mShown becomes {4, 6}, while mRow holds 0 for 4, -1 for 5 and 1 for
// 6. Both tables have one entry per node, so a node number indexes them directly.
void RunnerModel::rebuild() {
  const auto& nodes = mSession.nodes();
  mShown.assign(nodes.size(), std::vector<int>());
  mRow.assign(nodes.size(), -1);
  mShownRoots = mSession.visibleChildren(-1);
  for (std::size_t i = 0; i < mShownRoots.size(); ++i) mRow[static_cast<std::size_t>(mShownRoots[i])] = static_cast<int>(i);
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    // A hidden node keeps an empty list, and its children keep row -1 whatever their own flags
    // say.
    if (!nodes[n].visible || nodes[n].children.empty()) continue;
    std::vector<int>& shown = mShown[n];
    shown.reserve(nodes[n].children.size());
    for (int child : nodes[n].children) {
      if (!nodes[static_cast<std::size_t>(child)].visible) continue;
      mRow[static_cast<std::size_t>(child)] = static_cast<int>(shown.size());
      shown.push_back(child);
    }
  }
}

void RunnerModel::setFilter(const QString& text) {
  // The session's flags and the row tables change together inside the reset, so that a view does
  // not pair old rows with new flags. The reset also makes a tree view forget its current row and
  // expanded branches.
  beginResetModel();
  mSession.setFilter(text.toStdString());
  rebuild();
  endResetModel();
}

// An invalid parent stands for the top level. The row is checked against the shown children, so a
// node whose children are all hidden yields no valid index below it.
QModelIndex RunnerModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= COLUMNS) return QModelIndex();
  const std::vector<int>& shown =
      parent.isValid() ? mShown[static_cast<std::size_t>(parent.internalId())] : mShownRoots;
  if (row >= static_cast<int>(shown.size())) return QModelIndex();
  return createIndex(row, column, static_cast<quintptr>(shown[static_cast<std::size_t>(row)]));
}

// The row from mRow must be the one index() gives for the same node, or a view would see two
// different indexes for one row. A shown child has a shown parent, so the row is not -1 here.
QModelIndex RunnerModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return QModelIndex();
  const int parent = mSession.nodes()[static_cast<std::size_t>(child.internalId())].parent;
  if (parent < 0) return QModelIndex();
  return createIndex(mRow[static_cast<std::size_t>(parent)], 0, static_cast<quintptr>(parent));
}

// Children hang below the first column alone, which is why parent() and indexOfNode() build their
// indexes in column 0.
int RunnerModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(mShownRoots.size());
  if (parent.column() != 0) return 0;
  return static_cast<int>(mShown[static_cast<std::size_t>(parent.internalId())].size());
}

int RunnerModel::columnCount(const QModelIndex&) const { return COLUMNS; }

QVariant RunnerModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  switch (section) {
    case TAG: return QStringLiteral("Test");
    case STATUS: return QStringLiteral("Status");
    case DURATION: return QStringLiteral("Duration");
    default: return QVariant();
  }
}

// NodeRole and StatusRole are answered for every column, before the column is looked at. A role
// without an answer ends in an empty QVariant, which leaves the view to its default.
QVariant RunnerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const int nodeNumber = static_cast<int>(index.internalId());
  const Session::Node& node = mSession.nodes()[static_cast<std::size_t>(nodeNumber)];
  if (role == NodeRole) return nodeNumber;
  // The node's test number is used only for the TEST kind; families and groups get a null pointer,
  // which the columns below check.
  const Session::Test* test =
      node.kind == Session::Kind::TEST ? &mSession.tests()[static_cast<std::size_t>(node.test)] : nullptr;
  if (role == StatusRole) return test != nullptr ? statusText(*test) : QString();

  switch (index.column()) {
    case TAG:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return QString::fromStdString(Session::printable(node.tag));
      if (role == Qt::CheckStateRole) {
        switch (mSession.checkState(nodeNumber)) {
          case Session::CheckState::NONE: return Qt::Unchecked;
          case Session::CheckState::SOME: return Qt::PartiallyChecked;
          case Session::CheckState::ALL: return Qt::Checked;
        }
      }
      break;
    case STATUS:
      if (test == nullptr) {
        // A group with 3 of its 8 tests checked reads "3 of 8 checked"; with none checked the cell
        // stays empty.
        if (role == Qt::DisplayRole && node.checked > 0)
          return QStringLiteral("%1 of %2 checked").arg(node.checked).arg(node.tests);
        if (role == Qt::ForegroundRole) return QBrush(sGrey);
        break;
      }
      if (role == Qt::DisplayRole) return statusText(*test);
      if (role == Qt::ForegroundRole) {
        const QColor colour = colourOf(*test);
        return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
      }
      if (role == Qt::DecorationRole) {
        switch (test->phase) {
          case Session::Phase::IDLE: return QVariant();
          case Session::Phase::QUEUED: return mQueued;
          case Session::Phase::RUNNING: return mRunning;
          case Session::Phase::DONE: break;
        }
        // FLAKY and ERROR share an icon and a colour, so only the text tells them apart.
        switch (test->result.status) {
          case Status::PASSED: return mPassed;
          case Status::FLAKY:
          case Status::ERROR: return mError;
          case Status::FAILED:
          case Status::TIMEOUT: return mFailed;
          case Status::SKIPPED: return mSkipped;
          case Status::NOT_RUN: return mNotRun;
        }
      }
      break;
    case DURATION:
      // 1.5 seconds reads "1.50 s". NOT_RUN can be the result of a DONE test, and then no duration
      // is shown.
      if (test != nullptr && role == Qt::DisplayRole && test->phase == Session::Phase::DONE &&
          test->result.status != Status::NOT_RUN)
        return QStringLiteral("%1 s").arg(test->result.seconds, 0, 'f', 2);
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      break;
    default:
      break;
  }
  return QVariant();
}

// Any value but Unchecked checks the node, PartiallyChecked included. One click can alter many
// rows, hence emitChecks() rather than a signal for this index alone.
bool RunnerModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != TAG || role != Qt::CheckStateRole) return false;
  const int node = static_cast<int>(index.internalId());
  mSession.setChecked(node, value.toInt() != Qt::Unchecked);
  emitChecks(node);
  return true;
}

Qt::ItemFlags RunnerModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == TAG) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

// Row -1 marks a node that the filter hides; it gives an invalid index, as does a number out of
// range, so callers test isValid() before they emit.
QModelIndex RunnerModel::indexOfNode(int node) const {
  if (node < 0 || node >= static_cast<int>(mRow.size()) || mRow[static_cast<std::size_t>(node)] < 0)
    return QModelIndex();
  return createIndex(mRow[static_cast<std::size_t>(node)], 0, static_cast<quintptr>(node));
}

int RunnerModel::nodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<int>(index.internalId()) : -1;
}

// The node, everything shown below it, and the nodes above it.
void RunnerModel::emitChecks(int node) {
  // A stack of nodes still to visit replaces recursion. Each step announces one whole list of
  // siblings, because the two corners of a dataChanged range must share a parent.
  std::vector<int> pending{node};
  while (!pending.empty()) {
    const int at = pending.back();
    pending.pop_back();
    const std::vector<int>& shown = mShown[static_cast<std::size_t>(at)];
    if (shown.empty()) continue;
    // The range reaches to STATUS since groups show their checked count there.
    emit dataChanged(createIndex(0, TAG, static_cast<quintptr>(shown.front())),
                     createIndex(static_cast<int>(shown.size()) - 1, STATUS,
                                 static_cast<quintptr>(shown.back())));
    pending.insert(pending.end(), shown.begin(), shown.end());
  }
  // The rows above carry counts and partial marks that depend on this node. The walk follows the
  // session's parents and ends at a root, whose parent is negative.
  for (int at = node; at >= 0; at = mSession.nodes()[static_cast<std::size_t>(at)].parent) {
    const QModelIndex first = indexOfNode(at);
    if (first.isValid()) emit dataChanged(first, first.siblingAtColumn(STATUS));
  }
}

// The test's own row is refreshed up to DURATION, the rows above it only up to STATUS, as they
// show no duration. A test hidden by the filter is skipped, but its ancestors are still looked at.
void RunnerModel::testChanged(int test) {
  const int node = mSession.tests()[static_cast<std::size_t>(test)].node;
  const QModelIndex first = indexOfNode(node);
  if (first.isValid()) emit dataChanged(first, first.siblingAtColumn(DURATION));
  for (int at = mSession.nodes()[static_cast<std::size_t>(node)].parent; at >= 0;
       at = mSession.nodes()[static_cast<std::size_t>(at)].parent) {
    const QModelIndex row = indexOfNode(at);
    if (row.isValid()) emit dataChanged(row, row.siblingAtColumn(STATUS));
  }
}

void RunnerModel::checksChanged() {
  // front() and back() below need a list that is not empty.
  if (mShownRoots.empty()) return;
  // Every row's check box may have changed; the view repaints what it shows.
  emit dataChanged(createIndex(0, TAG, static_cast<quintptr>(mShownRoots.front())),
                   createIndex(static_cast<int>(mShownRoots.size()) - 1, STATUS,
                               static_cast<quintptr>(mShownRoots.back())));
  // One signal per parent with shown children, so the cost grows with the number of groups rather
  // than of tests.
  for (std::size_t n = 0; n < mShown.size(); ++n) {
    const std::vector<int>& shown = mShown[n];
    if (shown.empty()) continue;
    emit dataChanged(createIndex(0, TAG, static_cast<quintptr>(shown.front())),
                     createIndex(static_cast<int>(shown.size()) - 1, STATUS,
                                 static_cast<quintptr>(shown.back())));
  }
}

}  // namespace Orvane::QtUi
