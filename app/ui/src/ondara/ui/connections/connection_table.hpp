#pragma once
// The Connections tab's table: one row per process and remote address under optional section
// rows, ten columns, sorted only inside sections (a header click puts its column's key first).
// The rows are rebuilt on every redraw; expansion, selection and scrolling follow row ids, so a
// row that persists keeps its place in the user's eye.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QtCore/QAbstractItemModel>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeView>

#include "ondara/model/connections/connection_rows.hpp"
#include "ondara/model/kit/process_names.hpp"
#include "ondara/model/kit/time_window.hpp"
#include "ondara/ui/kit/process_menu_hook.hpp"

namespace ondara::core {
class HostNames;
}

namespace ondara::ui {

enum class ConnectionColumn {
  RemoteHost, Country, Organization, Process, Pid, Ports, Sockets, Protocol, State, Traffic
};
inline constexpr int kConnectionColumns = 10;

struct ConnectionColumnSpec {
  const char* title;
  std::optional<model::ConnectionSortKey> sortKey;
  int minimumWidth;
  int idealWidth;
};
const ConnectionColumnSpec& connection_column(ConnectionColumn column);

// "↓ 1 KB  ↑ 20 B", or "—" for no bytes.
QString traffic_text(std::uint64_t bytes_in, std::uint64_t bytes_out);
// The Traffic cell's tool-tip: the program's total with the host over the window.
QString traffic_help(const model::ConnectionRow& row, model::TimeWindow window);

class ConnectionTableModel final : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role {
    RowIdRole = Qt::UserRole + 1,
    HostLineRole,  // the second line of the remote cell, invalid when none
    CdnRole,
    AsnRole,
    SectionRole,
  };

  explicit ConnectionTableModel(QObject* parent = nullptr);

  // What taking new rows did to the table.
  enum class Change { None, Cells, Reset };
  // Takes the rows. The same rows in the same places (the same ids, sections and children) only
  // announce the cells of rows that show something new; anything else is one model reset. `hosts`
  // may be null: no host names then; a host name learnt later announces every row.
  Change setRows(std::vector<model::ConnectionRow> rows, core::HostNames* hosts,
                 const model::ProcessNames* names, model::TimeWindow window);
  const std::vector<model::ConnectionRow>& rows() const { return rows_; }
  const model::ConnectionRow* rowAt(const QModelIndex& index) const;
  QModelIndex indexOf(const std::string& id) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QVariant display(const model::ConnectionRow& row, ConnectionColumn column) const;

  // The process name each row shows, in the order of the rows and their children: it comes from
  // the process list, not from the row.
  std::vector<std::string> shownProcesses(const std::vector<model::ConnectionRow>& rows,
                                          const model::ProcessNames* names) const;

  std::vector<model::ConnectionRow> rows_;
  std::vector<std::string> shown_processes_;
  QMetaObject::Connection hosts_named_;
  core::HostNames* hosts_ = nullptr;
  const model::ProcessNames* names_ = nullptr;
  model::TimeWindow window_ = model::TimeWindow::LastHour;
};

// Draws the two-line remote cell and the organization cell with its CDN badge and AS link.
class ConnectionCellDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // Where the AS link of an organization cell sits, empty when the row has none.
  static QRect asLinkRect(const QStyleOptionViewItem& option, const QModelIndex& index);
  static QRect cdnBadgeRect(const QStyleOptionViewItem& option, const QModelIndex& index);

 signals:
  void asLinkClicked(std::uint32_t asn);

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

class ConnectionTable final : public QTreeView {
  Q_OBJECT

 public:
  // Opens the process menu of one leaf row at a point on the screen.
  using RowMenu = ProcessMenuHook;

  explicit ConnectionTable(QWidget* parent = nullptr);

  ConnectionTableModel& tableModel() { return model_; }
  // New rows; section disclosure, the selected row and the top row stay with their ids.
  void setRows(std::vector<model::ConnectionRow> rows, core::HostNames* hosts, const model::ProcessNames* names,
               model::TimeWindow window);
  void setSortOrder(const model::ConnectionSortOrder& order);
  void setRowMenu(RowMenu menu) { row_menu_ = std::move(menu); }
  // Opens the row menu for the row at `index`, when it is a leaf row; false otherwise.
  bool openRowMenu(const QModelIndex& index, const QPoint& globalPos);

  const std::optional<std::string>& selectedId() const { return selected_id_; }
  void selectId(const std::string& id);
  bool isCollapsedId(const std::string& id) const { return collapsed_.contains(id); }
  ConnectionCellDelegate& cellDelegate() { return *delegate_; }

 signals:
  // A sortable column's header was clicked.
  void sortRequested(ondara::model::ConnectionSortKey key);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void headerClicked(int section);
  // Narrows the columns toward their minimums when their ideal widths do not fit the view, so
  // that the last ones are not cut behind a sideways scroll.
  void fitColumns();
  void restoreExpansion();
  // Widens the ports column to the longest port list of the rows (up to a limit; the tool-tip
  // lists them all), so a list of a few ports is never cut.
  void fitPortsColumn();

  ConnectionTableModel model_;
  ConnectionCellDelegate* delegate_ = nullptr;
  RowMenu row_menu_;
  std::set<std::string> collapsed_;
  std::optional<std::string> selected_id_;
  bool restoring_ = false;
  int ports_least_ = 0;  // what the longest port list needs
};

}  // namespace ondara::ui
