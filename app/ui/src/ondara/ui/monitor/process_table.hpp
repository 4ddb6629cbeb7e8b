#pragma once
// The Monitor tab's process table: the daemon's rows in the daemon's order (the table never sorts
// or filters), one column per sort key. A header click asks for a sort and a row click for a
// selection through `onSort` and `onSelect`; `apply` brings rows, hidden columns, the sort
// indicator and the selection in line with the host without ever calling either. Rows are
// replaced in place (inserted or removed at the end, the rest changed), so the scroll position
// and the current row survive every push.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QtCore/QAbstractTableModel>
#include <QtWidgets/QTableView>

#include "ondara/model/monitor/process_view_spec.hpp"
#include "ondara/model/wire/records.hpp"
#include "ondara/ui/kit/process_menu_hook.hpp"

namespace ondara::ui {

// The rows as a Qt model: each cell's values are worked out when the view asks for them, so only
// the visible rows are ever formatted.
class ProcessTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The row's pid, in every column.
  static constexpr int PidRole = Qt::UserRole + 1;

  explicit ProcessTableModel(QObject* parent = nullptr);

  // Replaces the rows without a reset: the common rows change in place and the difference is
  // inserted or removed at the end. A pid seen earlier in the list drops the later row.
  void setRows(const std::vector<model::ScoredProcess>& rows);
  const std::vector<model::ScoredProcess>& rows() const { return rows_; }
  void setTotalRam(std::optional<std::uint64_t> totalRam);

  static model::SortKey keyOf(int column);
  static int columnOf(model::SortKey key);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<model::ScoredProcess> rows_;
  std::optional<std::uint64_t> total_ram_;
};

class ProcessTable : public QTableView {
  Q_OBJECT

 public:
  explicit ProcessTable(QWidget* parent = nullptr);

  // The user chose a row (a pid) or cleared the selection (none).
  std::function<void(std::optional<std::int32_t>)> onSelect;
  // The user clicked a column header.
  std::function<void(model::ProcessSort)> onSort;

  // The one way new data enters the table; calls neither action.
  void apply(const std::vector<model::ScoredProcess>& rows, std::optional<std::int32_t> selected,
             const model::ProcessSort& sort, bool compact);
  void setTotalRam(std::optional<std::uint64_t> totalRam) { model_->setTotalRam(totalRam); }
  // Opens the process menu on a right click or the Menu key; no menu without a hook.
  void setMenuHook(ProcessMenuHook hook) { menu_hook_ = std::move(hook); }
  bool hasMenuHook() const { return bool(menu_hook_); }

  ProcessTableModel* tableModel() const { return model_; }
  // The sort the header's indicator shows.
  model::ProcessSort shownSort() const;
  // The pid of the selected row, if a row is selected.
  std::optional<std::int32_t> selectedPid() const;
  bool isApplying() const { return applying_; }

  // Asks for the menu of a row at a screen position; false when there is no row or no hook.
  bool openMenu(int row, const QPoint& globalPos);

  // The least width of a column: its designed least, or more where the running style needs it to
  // draw the whole title beside a sort indicator.
  int leastWidth(int section) const;

 protected:
  void updateGeometries() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void userSelected();
  void userSorted(int section, Qt::SortOrder order);
  void keepMinimumWidth(int section, int newSize);
  // The process column takes the width the others leave, never less than its least: below that
  // the table scrolls sideways.
  void fitProcessColumn();
  // User and Net give way when asked (the inspector is open) or when every column at its least
  // would not fit: the last columns stay whole rather than scroll out of sight.
  void hideForRoom();
  int titleWidth(int section) const;

  ProcessTableModel* model_;
  ProcessMenuHook menu_hook_;
  bool applying_ = false;
  bool right_pressed_ = false;
  bool fitting_ = false;
  bool compact_asked_ = false;
  bool hiding_ = false;
};

}  // namespace ondara::ui
