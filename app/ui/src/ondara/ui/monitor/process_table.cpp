/*
 * Shows process rows in a table whose contents are pushed in from outside and whose user actions
 * are reported through callbacks. A push enters through apply, which updates the model, the column
 * layout, the sort indicator and the selection in that order, then restores the scroll position.
 * The applying_ flag is set meanwhile, so the signals this causes are not taken for the user's.
 * Sorting happens elsewhere: a header click only reports the wanted order. Column widths are
 * settled by hideForRoom and then fitProcessColumn, each with its own flag against re-entry,
 * because changing a column can trigger the layout again.
 */
#include "ondara/ui/monitor/process_table.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionHeader>

#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/monitor/process_cells.hpp"
#include "ondara/ui/kit/sort_header.hpp"
#include "ondara/ui/kit/tool_tip.hpp"
#include "ondara/ui/monitor/process_table_cells.hpp"

namespace ondara::ui {
namespace {

// One column's fixed facts. The width is the starting size and min_width the floor in pixels,
// though a title that needs more room raises both; right aligns the title and the cells to the
// right.
struct ProcessColumn {
  const char* title;
  int width;
  int min_width;
  bool right;
};

// In the order of the sort keys.
constexpr ProcessColumn kProcessColumns[] = {
    {"", 16, 16, false},         {"Process", 220, 150, false}, {"User", 80, 50, false},
    {"PID", 52, 44, true},       {"CPU cores", 56, 46, true},  {"Memory", 76, 64, true},
    {"Disk MB/s", 66, 56, true}, {"Net MB/s", 66, 56, true},   {"Watt", 56, 48, true},
};
// Used as the bound for columns throughout, and model::sort_keys() is indexed with the same
// numbers, so it must have at least this many entries.
constexpr int kProcessColumnCount = int(std::size(kProcessColumns));

// These two columns give way first, both when the host asks for a compact table and when the
// columns do not fit.
bool hiddenWhenCompact(model::SortKey key) {
  return key == model::SortKey::User || key == model::SortKey::Net;
}

}  // namespace

// ---- the model

ProcessTableModel::ProcessTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Does no range check, so callers must pass a column from 0 to kProcessColumnCount - 1.
model::SortKey ProcessTableModel::keyOf(int column) {
  return model::sort_keys()[static_cast<std::size_t>(column)].key;
}

// Relies on the enum values, model::sort_keys() and kProcessColumns sharing one order; a key added
// in the middle of one has to be added at the same place in the others.
int ProcessTableModel::columnOf(model::SortKey key) { return static_cast<int>(key); }

// Replaces the rows while announcing as little as possible. Rows are compared by position, not by
// pid: a process that appears in the middle is announced as a row added at the end plus changes to
// those it shifted. The view's selection therefore stays on a row number, and apply has to find
// the pid again.
void ProcessTableModel::setRows(const std::vector<model::ScoredProcess>& incoming) {
  std::vector<model::ScoredProcess> rows;
  rows.reserve(incoming.size());
  std::unordered_set<std::int32_t> seen;
  for (const auto& row : incoming) {
    // The first row of a pid wins, so pids 10, 20, 10 become 10, 20. Lookups by pid then have one
    // possible answer.
    if (seen.insert(row.sample.pid).second) rows.push_back(row);
  }
  // A push that changes nothing repaints nothing.
  if (rows == rows_) return;
  const int before = int(rows_.size());
  const int after = int(rows.size());
  // The rows that stay in place and changed, in runs: the table repaints those rows alone, where one
  // change over every row repainted the whole table at every push, also under idle processes.
  const int common = std::min(before, after);
  std::vector<std::pair<int, int>> changed;
  // Collects runs as first and last row, both inclusive: changes in rows 1, 2 and 5 give (1, 2)
  // and (5, 5). This must happen before rows is moved into rows_, as it compares the two.
  for (int i = 0; i < common; ++i) {
    if (rows[std::size_t(i)] == rows_[std::size_t(i)]) continue;
    if (!changed.empty() && changed.back().second == i - 1) {
      changed.back().second = i;
    } else {
      changed.emplace_back(i, i);
    }
  }
  if (after > before) {
    // Going from 3 rows to 5 announces rows 3 to 4. The swap has to sit between the begin and end
    // calls, because rowCount reads rows_ and views expect the count to change exactly there.
    beginInsertRows({}, before, after - 1);
    rows_ = std::move(rows);
    endInsertRows();
  } else if (after < before) {
    beginRemoveRows({}, after, before - 1);
    rows_ = std::move(rows);
    endRemoveRows();
  } else {
    rows_ = std::move(rows);
  }
  // Sent after the swap, so a view that reads a cell in response gets the new value.
  for (const auto& [first, last] : changed) emit dataChanged(index(first, 0), index(last, kProcessColumnCount - 1));
}

void ProcessTableModel::setTotalRam(std::optional<std::uint64_t> totalRam) {
  if (total_ram_ == totalRam) return;
  total_ram_ = totalRam;
  // Without rows the last index would be -1. The total is used in tool-tips alone, so just that
  // role of the Memory column is announced.
  if (!rows_.empty()) {
    const int memory = columnOf(model::SortKey::Memory);
    emit dataChanged(index(0, memory), index(int(rows_.size()) - 1, memory), {Qt::ToolTipRole});
  }
}

int ProcessTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means a cell, and cells in a flat table have no children.
  return parent.isValid() ? 0 : int(rows_.size());
}

int ProcessTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kProcessColumnCount;
}

QVariant ProcessTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= kProcessColumnCount) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  const auto key = keyOf(index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      if (key == model::SortKey::Level) {
        // The level's cell has no figure, so the dot's help text stands in as its text, which also
        // gives screen readers something to say.
        return QString::fromStdString(model::ProcessCells::dot(row).help);
      }
      if (key == model::SortKey::Process) {
        return QString::fromStdString(model::ProcessCells::name_cell(row).title);
      }
      auto text = model::ProcessCells::text(key, row);
      // User names come from outside the program's own wording and pass through shown_text; the
      // figures of the other columns do not need it.
      if (key == model::SortKey::User) text = model::shown_text(text);
      return QString::fromStdString(text);
    }
    case Qt::ToolTipRole: {
      std::string tip;
      if (key == model::SortKey::Level) tip = model::ProcessCells::dot(row).help;
      else if (key == model::SortKey::Process) tip = model::ProcessCells::name_cell(row).help;
      else tip = model::shown_tooltip(model::ProcessCells::tooltip(key, row, total_ram_));
      return plain_tool_tip(QString::fromStdString(tip));
    }
    case Qt::TextAlignmentRole:
      return int((kProcessColumns[index.column()].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case PidRole: return row.sample.pid;
    default: return {};
  }
}

QVariant ProcessTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kProcessColumnCount) return {};
  const auto& column = kProcessColumns[section];
  switch (role) {
    case Qt::DisplayRole: return QString::fromUtf8(column.title);
    case Qt::AccessibleTextRole:
      // The first column's visible title is empty, so assistive tools are given a name for it
      // here.
      return section == 0 ? QStringLiteral("Level") : QString::fromUtf8(column.title);
    case Qt::TextAlignmentRole: return int((column.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    // The direction of a column's first click.
    case Qt::InitialSortOrderRole:
      return int(model::sort_keys()[static_cast<std::size_t>(section)].descends_by_default ? Qt::DescendingOrder
                                                                                           : Qt::AscendingOrder);
    default: return {};
  }
}

// ---- the view

ProcessTable::ProcessTable(QWidget* parent) : QTableView(parent), model_(new ProcessTableModel(this)) {
  setHorizontalHeader(new SortHeader(Qt::Horizontal, this));
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setAlternatingRowColors(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Processes"));

  auto* rowsHeader = verticalHeader();
  rowsHeader->hide();
  rowsHeader->setMinimumSectionSize(32);
  rowsHeader->setDefaultSectionSize(32);
  rowsHeader->setSectionResizeMode(QHeaderView::Fixed);

  auto* header = horizontalHeader();
  header->setSectionsMovable(false);
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setSortIndicatorShown(true);
  header->setStretchLastSection(false);
  // Lowered to 16 so that the Level column can have its width; a style's own minimum may be
  // larger.
  header->setMinimumSectionSize(16);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int c = 0; c < kProcessColumnCount; ++c) {
    header->resizeSection(c, std::max(kProcessColumns[c].width, leastWidth(c)));
    header->setSectionResizeMode(c, QHeaderView::Interactive);
  }
  header->setSectionResizeMode(ProcessTableModel::columnOf(model::SortKey::Level), QHeaderView::Fixed);
  header->setSortIndicator(ProcessTableModel::columnOf(model::SortKey::Level), Qt::DescendingOrder);

  // A delegate set for a column takes precedence over the general one, so FigureDelegate serves
  // the remaining columns.
  setItemDelegateForColumn(ProcessTableModel::columnOf(model::SortKey::Level), new LevelDotDelegate(this));
  setItemDelegateForColumn(ProcessTableModel::columnOf(model::SortKey::Process), new ProcessNameDelegate(this));
  setItemDelegate(new FigureDelegate(this));

  QObject::connect(header, &QHeaderView::sortIndicatorChanged, this,
                   [this](int section, Qt::SortOrder order) { userSorted(section, order); });
  QObject::connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int newSize) {
    // The floor is enforced first, so the Process column is then fitted to the corrected width. A
    // resize of Process itself does not start a fit, since fitting is what usually resizes it.
    keepMinimumWidth(section, newSize);
    if (section != ProcessTableModel::columnOf(model::SortKey::Process)) fitProcessColumn();
  });
  QObject::connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { userSelected(); });
}

void ProcessTable::apply(const std::vector<model::ScoredProcess>& rows, std::optional<std::int32_t> selected,
                         const model::ProcessSort& sort, bool compact) {
  // Silences userSelected and userSorted until the end of the function; otherwise a push would be
  // reported back to the host as a choice by the user.
  applying_ = true;
  const int scrolledTo = verticalScrollBar()->value();
  model_->setRows(rows);

  compact_asked_ = compact;
  hideForRoom();
  fitProcessColumn();

  if (shownSort() != sort) {
    horizontalHeader()->setSortIndicator(ProcessTableModel::columnOf(sort.key),
                                         sort.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  }

  // The selection is looked up by pid because the process may be in a different row after each
  // push.
  int found = -1;
  if (selected) {
    const auto& shown = model_->rows();
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i].sample.pid == *selected) {
        found = int(i);
        break;
      }
    }
  }
  if (found >= 0) {
    const QModelIndex at = model_->index(found, 0);
    // Skipped when exactly this row is selected already, which spares needless selection changes
    // on regular pushes.
    if (!selectionModel()->isRowSelected(found, {}) || selectionModel()->selectedRows().size() != 1) {
      selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Arrow keys go on from the selected row.
    if (currentIndex().row() != found) selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
  } else if (selectionModel()->hasSelection()) {
    // The selected process is not among the rows. Only the table's highlight is cleared and
    // nothing is reported, so if the caller keeps passing the pid, the row is selected again once
    // it returns.
    selectionModel()->clearSelection();
  }
  // The table never scrolls on its own, whatever moved the current row.
  verticalScrollBar()->setValue(scrolledTo);
  applying_ = false;
}

// Reads the sort back from the header indicator, so the table keeps no second copy; with no valid
// section it gives a default sort.
model::ProcessSort ProcessTable::shownSort() const {
  const int section = horizontalHeader()->sortIndicatorSection();
  if (section < 0 || section >= kProcessColumnCount) return {};
  return {ProcessTableModel::keyOf(section), horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder};
}

// Empty when nothing is selected or when the selected row lies outside the model's rows.
std::optional<std::int32_t> ProcessTable::selectedPid() const {
  const auto rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  const int row = rows.front().row();
  if (row < 0 || row >= int(model_->rows().size())) return std::nullopt;
  return model_->rows()[static_cast<std::size_t>(row)].sample.pid;
}

void ProcessTable::userSelected() {
  if (applying_) return;
  if (onSelect) onSelect(selectedPid());
}

void ProcessTable::userSorted(int section, Qt::SortOrder order) {
  if (applying_ || section < 0 || section >= kProcessColumnCount) return;
  if (onSort) onSort({ProcessTableModel::keyOf(section), order == Qt::DescendingOrder});
}

// Measures the width a title needs without being cut. The style is asked how much of a 1000 px
// section it leaves for the label; if that is 980, the other 20 px are overhead. A left-aligned
// title 60 px wide then needs 60 + 20 + 2 = 82 px, and a right-aligned one adds the header's right
// inset.
int ProcessTable::titleWidth(int section) const {
  const QString title = QString::fromUtf8(kProcessColumns[section].title);
  if (title.isEmpty()) return 0;
  // What the style keeps of a wide section for the title when that section carries the sort
  // indicator: the rest is margins and the indicator.
  const auto* header = horizontalHeader();
  QStyleOptionHeader option;
  option.initFrom(header);
  option.state |= QStyle::State_Horizontal;
  option.orientation = Qt::Horizontal;
  option.section = section;
  option.text = title;
  option.textAlignment = kProcessColumns[section].right ? Qt::AlignRight : Qt::AlignLeft;
  option.sortIndicator = QStyleOptionHeader::SortDown;
  constexpr int kProbe = 1000;
  option.rect = QRect(0, 0, kProbe, std::max(header->height(), header->sizeHint().height()));
  const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
  const int chrome = kProbe - std::min(kProbe, label.width());
  const int inset = kProcessColumns[section].right ? SortHeader::kRightInset : 0;
  return header->fontMetrics().horizontalAdvance(title) + chrome + inset + 2;
}

// The larger of the fixed floor and the title's need: a floor of 50 with a title needing 82 gives
// 82. Level has no title and keeps its 16.
int ProcessTable::leastWidth(int section) const {
  if (section < 0 || section >= kProcessColumnCount) return 0;
  return std::max(kProcessColumns[section].min_width, titleWidth(section));
}

void ProcessTable::keepMinimumWidth(int section, int newSize) {
  if (section < 0 || section >= kProcessColumnCount || isColumnHidden(section)) return;
  const int least = leastWidth(section);
  // A size of 0 is how hiding a section is reported, so it is left alone. The correction raises
  // the resize signal again, this time with the least width, and the second pass stops here.
  if (newSize > 0 && newSize < least) horizontalHeader()->resizeSection(section, least);
}

// Gives the Process column whatever the visible others leave. With the other columns at their
// starting widths, 468 px in all, a 700 px viewport leaves 232. If less than the least width
// remains, that width is used and the table scrolls sideways.
void ProcessTable::fitProcessColumn() {
  if (fitting_) return;
  fitting_ = true;
  const int process = ProcessTableModel::columnOf(model::SortKey::Process);
  auto* header = horizontalHeader();
  int others = 0;
  for (int c = 0; c < kProcessColumnCount; ++c) {
    if (c != process && !isColumnHidden(c)) others += header->sectionSize(c);
  }
  const int room = viewport()->width() - others;
  const int width = std::max(leastWidth(process), room);
  if (header->sectionSize(process) != width) header->resizeSection(process, width);
  fitting_ = false;
}

// Hides or restores the User and Net columns depending on the room. At the starting widths the
// others take 468 and Process at least 150, together 618, so a 600 px viewport hides both columns.
// The next pass still counts them and again gets 618, so the result is stable.
void ProcessTable::hideForRoom() {
  if (hiding_) return;
  hiding_ = true;
  const int process = ProcessTableModel::columnOf(model::SortKey::Process);
  int all = 0;
  for (int c = 0; c < kProcessColumnCount; ++c) {
    // A hidden section's size reads 0: count the width it comes back with, or hiding it would
    // make room, show it again, and the table would never settle.
    const int width = isColumnHidden(c) ? std::max(kProcessColumns[c].width, leastWidth(c))
                                        : horizontalHeader()->sectionSize(c);
    // Process counts with its least width, since it can shrink to that. Its present width already
    // fills the spare room and would say nothing about whether the columns fit.
    all += c == process ? leastWidth(process) : width;
  }
  // A viewport without a width has not been laid out yet and is not treated as narrow.
  const bool narrow = viewport()->width() > 0 && all > viewport()->width();
  for (int c = 0; c < kProcessColumnCount; ++c) {
    const bool hide = (compact_asked_ || narrow) && hiddenWhenCompact(ProcessTableModel::keyOf(c));
    if (isColumnHidden(c) != hide) setColumnHidden(c, hide);
  }
  hiding_ = false;
}

// The columns are settled before the base class runs, so it computes the scroll bars from the
// final widths.
void ProcessTable::updateGeometries() {
  // The viewport's width changes with the table's and with the vertical scroll bar.
  hideForRoom();
  fitProcessColumn();
  QTableView::updateGeometries();
}

// Returns false without a hook or for a row outside the list, such as the -1 that rowAt gives
// below the last row. The hook receives the pid, not the row, because a push may move rows while
// the menu is open.
bool ProcessTable::openMenu(int row, const QPoint& globalPos) {
  if (!menu_hook_ || row < 0 || row >= int(model_->rows().size())) return false;
  menu_hook_(model_->rows()[static_cast<std::size_t>(row)].sample.pid, QString(), globalPos);
  return true;
}

void ProcessTable::mousePressEvent(QMouseEvent* event) {
  // A right press opens the menu of the row under it and leaves the selection alone.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
}

// The release is swallowed like the press, so the base class never sees half of a right click.
void ProcessTable::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTableView::mouseReleaseEvent(event);
}

// The second of two quick right presses arrives as a double click and would otherwise reach the
// base class.
void ProcessTable::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTableView::mouseDoubleClickEvent(event);
}

void ProcessTable::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Menu) {
    const QModelIndex at = currentIndex();
    // The menu opens at the centre of the current cell, as there is no pointer position to go by.
    // The key is accepted even when no row is current.
    if (at.isValid()) openMenu(at.row(), viewport()->mapToGlobal(visualRect(at).center()));
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void ProcessTable::paintEvent(QPaintEvent* event) {
  // The cells go first, so that the outline lies on top of them.
  QTableView::paintEvent(event);
  // The cells draw no focus of their own: while the keyboard is here, the current row is outlined
  // across the whole table, so arrow keys visibly have a place to start from.
  const QModelIndex at = currentIndex();
  if (!hasFocus() || !at.isValid()) return;
  const QRect first = visualRect(model_->index(at.row(), 0));
  if (!first.isValid()) return;
  // Only the vertical extent comes from the cell; the width is the viewport's, so the outline
  // stays complete when the table is scrolled sideways.
  const QRect row(0, first.top(), viewport()->width(), first.height());
  QPainter p(viewport());
  p.setPen(QPen(palette().color(QPalette::Highlight), 2));
  p.setBrush(Qt::NoBrush);
  // The 2 px pen is centred on the rectangle's edge, so insetting by 1 keeps it inside the row:
  // for a top at 64 the stroke covers 64 to 66.
  p.drawRect(QRectF(row).adjusted(1, 1, -1, -1));
}

// The outline depends on the focus and spans the full row, so the whole viewport is repainted when
// focus comes, and likewise when it goes.
void ProcessTable::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  viewport()->update();
}

void ProcessTable::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
}

// A mouse request uses the row under the pointer, which need not be the selected one, and opens
// nothing below the last row. Other requests, such as one from the keyboard, use the current row.
void ProcessTable::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (event->reason() == QContextMenuEvent::Mouse) {
    openMenu(rowAt(event->pos().y()), event->globalPos());
    return;
  }
  const QModelIndex at = currentIndex();
  if (at.isValid()) openMenu(at.row(), viewport()->mapToGlobal(visualRect(at).center()));
}

}  // namespace ondara::ui
