/*
 * Shows connections as a tree of at most two levels and keeps expansion, selection and scrolling
 * steady while new rows arrive. ConnectionTable::setRows passes the rows to the model, whose
 * answer tells whether nothing, some cells or the structure changed; after a structural change the
 * view restores its state by row id. The delegate paints the remote host and organization cells
 * itself, taking their extra parts from the model's roles, and uses one geometry for painting,
 * tooltips and clicks. Header clicks only emit a request, as nothing here reorders rows.
 */
#include "ondara/ui/connections/connection_table.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <QtGui/QGuiApplication>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

#include "ondara/core/network/host_names.hpp"
#include "ondara/model/kit/chart_math.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/kit/as_link.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/sort_header.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/tool_tip.hpp"

namespace ondara::ui {
namespace {

using model::ConnectionSortKey;

// Indexed by the numeric value of ConnectionColumn, so the order here must match that enum. A
// column without a sort key ignores header clicks and cannot carry the sort arrow. The last two
// numbers are the minimum and the ideal width in pixels.
constexpr std::array<ConnectionColumnSpec, kConnectionColumns> kColumnSpecs{{
    {"Remote Host", ConnectionSortKey::RemoteHost, 150, 230},
    {"Country", ConnectionSortKey::Country, 100, 150},
    {"Organization", ConnectionSortKey::Organization, 110, 170},
    {"Process", ConnectionSortKey::Process, 100, 140},
    {"PID", std::nullopt, 45, 55},
    {"Ports", std::nullopt, 60, 80},
    {"Sockets", ConnectionSortKey::Sockets, 55, 55},
    {"Protocol", std::nullopt, 50, 60},
    {"State", std::nullopt, 70, 110},
    {"Traffic", ConnectionSortKey::Traffic, 125, 140},  // "↓ 703 KB  ↑ 3.2 MB" whole
}};

const QString kCdnHelp = QStringLiteral(
    "Anycast or CDN network: the country shows where the address is registered, not where the server is");

QString table_text(std::string_view text) { return QString::fromStdString(model::shown_text(text)); }

QString table_joined_ports(const std::vector<std::uint16_t>& ports) {
  QStringList out;
  for (const auto p : ports) out << QString::number(p);
  return out.join(QStringLiteral(", "));
}

QPalette table_palette() { return QGuiApplication::palette(); }

constexpr int kTableCellPadding = 4;
constexpr int kTableBadgeGap = 4;
constexpr int kTableAsLinkSize = 14;

// The organization cell's parts, left to right: text, CDN badge, AS link.
struct OrganizationLayout {
  QRect text;
  QRect badge;
  QRect link;
};

// Used both to measure the badge and to paint it; with two different fonts the text would no
// longer fit its box.
QFont cdn_badge_font() {
  QFont f = QApplication::font();
  f.setPixelSize(9);
  f.setWeight(QFont::DemiBold);
  return f;
}

// Places the parts from the right edge inwards, so the text gets what the link and badge leave.
// Painting, tooltips and click tests all go through this function, which keeps the sensitive areas
// on the drawn ones. A part the row doesn't have stays an empty rectangle.
OrganizationLayout organization_layout(const QStyleOptionViewItem& option, const QModelIndex& index) {
  OrganizationLayout out;
  const QRect cell = option.rect.adjusted(kTableCellPadding, 0, -kTableCellPadding, 0);
  int right = cell.right();
  if (index.data(ConnectionTableModel::AsnRole).isValid()) {
    // QRect::right() is the last pixel inside, hence the +1. In a cell 304 wide starting at 0, the
    // padded right edge is 299, so the link starts at 286 and the next part must end at 282. A
    // badge 30 wide then starts at 253, and the text gets pixels 4 to 249, a width of 246.
    out.link = QRect(right - kTableAsLinkSize + 1, cell.center().y() - kTableAsLinkSize / 2, kTableAsLinkSize, kTableAsLinkSize);
    right = out.link.left() - kTableBadgeGap;
  }
  if (index.data(ConnectionTableModel::CdnRole).toBool()) {
    const QFontMetrics fm(cdn_badge_font());
    const int w = fm.horizontalAdvance(QStringLiteral("CDN")) + 8;
    const int h = fm.height() + 2;
    out.badge = QRect(right - w + 1, cell.center().y() - h / 2, w, h);
    right = out.badge.left() - kTableBadgeGap;
  }
  // In a very narrow column the link and badge can take more than the cell has; the width then
  // stops at 0 instead of going negative.
  out.text = QRect(cell.left(), cell.top(), std::max(0, right - cell.left() + 1), cell.height());
  return out;
}

}  // namespace

const ConnectionColumnSpec& connection_column(ConnectionColumn column) {
  return kColumnSpecs[static_cast<std::size_t>(column)];
}

QString traffic_text(std::uint64_t bytes_in, std::uint64_t bytes_out) {
  // The dash stands for no traffic in either direction. If just one side is zero, both amounts are
  // still written.
  if (bytes_in == 0 && bytes_out == 0) return QStringLiteral("—");
  return QStringLiteral("↓ %1  ↑ %2")
      .arg(QString::fromStdString(model::format::bytes(bytes_in)),
           QString::fromStdString(model::format::bytes(bytes_out)));
}

QString traffic_help(const model::ConnectionRow& row, model::TimeWindow window) {
  return QString::fromStdString(model::traffic_help(row, model::label(window)));
}

// --- the model --------------------------------------------------------------------------------

ConnectionTableModel::ConnectionTableModel(QObject* parent) : QAbstractItemModel(parent) {}

namespace {

// The same rows in the same places: ids, sections and children alike.
bool same_places(const std::vector<model::ConnectionRow>& a, const std::vector<model::ConnectionRow>& b) {
  // Order counts: the same ids in another order are a different structure and lead to a reset. An
  // absent child list also differs from an empty one, since one row is a plain connection and the
  // other a section.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].children.has_value() != b[i].children.has_value()) return false;
    if (a[i].children && !same_places(*a[i].children, *b[i].children)) return false;
  }
  return true;
}

// The cells of a row, its children apart (a section's own cells sum them).
bool same_cells(const model::ConnectionRow& a, const model::ConnectionRow& b) {
  // Children are left out so that a change in one child doesn't repaint its section when the
  // section's own values are unchanged. A field newly shown in a top-level row has to be compared
  // here too, or its cell would keep the old text.
  return a.id == b.id && a.group == b.group && a.place == b.place && a.remote_ip == b.remote_ip &&
         a.icon == b.icon && a.organization == b.organization && a.country_key == b.country_key &&
         a.asn == b.asn && a.process_name == b.process_name && a.sockets == b.sockets &&
         a.bytes_in == b.bytes_in && a.bytes_out == b.bytes_out && a.traffic_rows == b.traffic_rows;
}

}  // namespace

std::vector<std::string> ConnectionTableModel::shownProcesses(const std::vector<model::ConnectionRow>& rows,
                                                              const model::ProcessNames* names) const {
  // The result is flat: a top-level row, then its children, then the next top-level row. setRows()
  // walks it with a single counter and depends on this order. Rows whose name isn't looked up
  // still add an empty string, so the positions stay aligned.
  std::vector<std::string> out;
  const auto add = [&](const model::ConnectionRow& row) {
    out.push_back(!row.isSection() && names && row.group ? names->display(row.process_name, row.group->pid)
                                                         : std::string());
  };
  for (const auto& row : rows) {
    add(row);
    if (row.children) {
      for (const auto& child : *row.children) add(child);
    }
  }
  return out;
}

ConnectionTableModel::Change ConnectionTableModel::setRows(std::vector<model::ConnectionRow> rows,
                                                           core::HostNames* hosts,
                                                           const model::ProcessNames* names,
                                                           model::TimeWindow window) {
  // The displayed names are kept next to the rows because the same ProcessNames object can give
  // another name later. Comparing the rows alone would miss that.
  auto shown = shownProcesses(rows, names);
  if (hosts != hosts_) {
    // The old source must not go on announcing changes for this table. hosts_ itself is set in the
    // reset branch below, which a changed pointer always reaches because the in-place test
    // requires equal pointers.
    disconnect(hosts_named_);
    hosts_named_ = {};
    // A name that arrives shows in the remote cells without new rows.
    if (hosts) {
      hosts_named_ = connect(hosts, &core::HostNames::namesChanged, this, [this] {
        if (rows_.empty()) return;
        // One dataChanged range can cover rows under a single parent only, so the top level is
        // announced here and the children of each section separately below.
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kConnectionColumns - 1));
        for (std::size_t i = 0; i < rows_.size(); ++i) {
          if (!rows_[i].children || rows_[i].children->empty()) continue;
          const QModelIndex parent = index(static_cast<int>(i), 0);
          emit dataChanged(index(0, 0, parent),
                           index(static_cast<int>(rows_[i].children->size()) - 1, kConnectionColumns - 1, parent));
        }
      });
    }
  }
  // A push each second mostly brings the rows the table has: a reset would lay out and paint every
  // row again, so only the rows that show something new are announced.
  if (hosts == hosts_ && names == names_ && window == window_ && same_places(rows, rows_)) {
    // Collected before the new rows are moved in, while old and new can still be compared. The
    // pair (2, -1) means top-level row 2, and (0, 3) means the first child of the section in row
    // 3.
    std::vector<std::pair<int, int>> changed;  // (row, its section's row or -1)
    // Position in the flat name lists. For a connection, a section with two children and another
    // connection, k runs 0, 1, 2, 3, 4. Both lists have the same length here because same_places()
    // held.
    std::size_t k = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (shown[k] != shown_processes_[k] || !same_cells(rows[i], rows_[i])) {
        changed.emplace_back(static_cast<int>(i), -1);
      }
      ++k;
      if (!rows[i].children) continue;
      for (std::size_t j = 0; j < rows[i].children->size(); ++j) {
        if (shown[k] != shown_processes_[k] || !((*rows[i].children)[j] == (*rows_[i].children)[j])) {
          changed.emplace_back(static_cast<int>(j), static_cast<int>(i));
        }
        ++k;
      }
    }
    // The rows are replaced before any signal goes out, as a view may read the cells again while
    // it handles dataChanged.
    rows_ = std::move(rows);
    shown_processes_ = std::move(shown);
    for (const auto& [r, section] : changed) {
      const QModelIndex parent = section < 0 ? QModelIndex() : index(section, 0);
      emit dataChanged(index(r, 0, parent), index(r, kConnectionColumns - 1, parent));
    }
    // The caller uses the difference to skip measuring the ports column when no row changed.
    return changed.empty() ? Change::None : Change::Cells;
  }
  // Also taken when only the time window or a source pointer differs. A reset invalidates the
  // indexes that views hold, so the caller has to restore expansion, selection and scrolling
  // afterwards.
  beginResetModel();
  rows_ = std::move(rows);
  shown_processes_ = std::move(shown);
  hosts_ = hosts;
  names_ = names;
  window_ = window;
  endResetModel();
  return Change::Reset;
}

// Top-level rows carry 0; a child carries its section's position plus one.
QModelIndex ConnectionTableModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kConnectionColumns) return {};
  if (!parent.isValid()) {
    if (row >= static_cast<int>(rows_.size())) return {};
    return createIndex(row, column, quintptr{0});
  }
  // A non-zero id marks a child, and children have no rows below them, so the tree ends at two
  // levels.
  if (parent.internalId() != 0) return {};
  const auto& section = rows_[static_cast<std::size_t>(parent.row())];
  if (!section.children || row >= static_cast<int>(section.children->size())) return {};
  // The child of the section in row 3 carries the id 4, and parent() turns it back with 4 - 1. The
  // added one keeps children of section 0 apart from top-level rows, whose id is 0.
  return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex ConnectionTableModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int ConnectionTableModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(rows_.size());
  // By Qt's convention only cells in column 0 have children. fitPortsColumn() therefore asks with
  // a column 0 index.
  if (parent.internalId() != 0 || parent.column() != 0) return 0;
  const auto& row = rows_[static_cast<std::size_t>(parent.row())];
  return row.children ? static_cast<int>(row.children->size()) : 0;
}

int ConnectionTableModel::columnCount(const QModelIndex&) const { return kConnectionColumns; }

// The pointer leads into rows_ and holds only until the next setRows(). An index whose row lies
// past the present end gives null, so callers must test the result.
const model::ConnectionRow* ConnectionTableModel::rowAt(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  if (index.internalId() == 0) {
    if (index.row() >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(index.row())];
  }
  const auto section = static_cast<std::size_t>(index.internalId() - 1);
  if (section >= rows_.size() || !rows_[section].children) return nullptr;
  const auto& children = *rows_[section].children;
  if (index.row() >= static_cast<int>(children.size())) return nullptr;
  return &children[static_cast<std::size_t>(index.row())];
}

// Searches the sections and their children in order and returns a column 0 index, or an invalid
// one when the row is gone. It is how the view finds a row again after a reset, when its old
// indexes no longer count.
QModelIndex ConnectionTableModel::indexOf(const std::string& id) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == id) return createIndex(static_cast<int>(i), 0, quintptr{0});
    if (!rows_[i].children) continue;
    const auto& children = *rows_[i].children;
    for (std::size_t j = 0; j < children.size(); ++j) {
      if (children[j].id == id) return createIndex(static_cast<int>(j), 0, quintptr(i + 1));
    }
  }
  return {};
}

QVariant ConnectionTableModel::display(const model::ConnectionRow& row, ConnectionColumn column) const {
  // A row that is not a section must carry a group, since the leaf cells below read it without
  // asking. Sections leave the cells blank that make sense for one connection only, such as PID
  // and ports.
  const bool leaf = !row.isSection();
  switch (column) {
    case ConnectionColumn::RemoteHost: return table_text(row.remote_ip);
    case ConnectionColumn::Country: {
      if (!leaf || !row.country_key) return QString();
      QString text = QString::fromStdString(row.country_key->icon.value_or(std::string())) + QLatin1Char(' ') +
                     table_text(row.country_key->label);
      if (row.place && row.place->country && !row.place->country->empty()) {
        text += QStringLiteral(" · ") + table_text(*row.place->country);
      }
      return text;
    }
    case ConnectionColumn::Organization: return table_text(row.organization);
    case ConnectionColumn::Process:
      if (leaf && names_) return table_text(names_->display(row.process_name, row.group->pid));
      return table_text(row.process_name);
    case ConnectionColumn::Pid: return leaf ? QString::number(row.group->pid) : QString();
    case ConnectionColumn::Ports: return leaf ? QString::fromStdString(row.group->port_list()) : QString();
    case ConnectionColumn::Sockets: return QString::number(row.sockets);
    case ConnectionColumn::Protocol: {
      return leaf ? QString::fromStdString(row.group->protocol_list()) : QString();
    }
    case ConnectionColumn::State: return leaf ? QString::fromStdString(row.group->state_summary()) : QString();
    case ConnectionColumn::Traffic: return traffic_text(row.bytes_in, row.bytes_out);
  }
  return {};
}

QVariant ConnectionTableModel::data(const QModelIndex& index, int role) const {
  const auto* row = rowAt(index);
  if (!row) return {};
  const auto column = static_cast<ConnectionColumn>(index.column());
  const bool leaf = !row->isSection();
  // The model belongs to no widget, so colours come from the application's palette.
  const QPalette palette = table_palette();
  switch (role) {
    case Qt::DisplayRole: return display(*row, column);
    case RowIdRole: return QString::fromStdString(row->id);
    case SectionRole: return !leaf;
    case CdnRole: return row->place && row->place->cdn;
    // An invalid value, not 0, means there is no number; organization_layout() tests exactly that
    // to decide whether the link gets any room.
    case AsnRole: return row->asn ? QVariant::fromValue<quint32>(*row->asn) : QVariant();
    case HostLineRole: {
      if (!leaf) return {};
      std::optional<std::string> line;
      // A name from the host source comes first, and the label of the address range is the
      // fallback. With neither, the value is invalid, and the delegate then draws the address as a
      // single centred line.
      if (hosts_) line = hosts_->name(row->group->remote_ip);
      if (!line) line = core::HostNames::rangeLabel(row->group->remote_ip);
      if (!line) return {};
      return table_text(*line);
    }
    case Qt::ToolTipRole:
      switch (column) {
        case ConnectionColumn::Ports:
          if (!leaf) return {};
          return QStringLiteral("Local ports: ") + table_joined_ports(row->group->local_ports);
        // It names the row's process, which may hold anything.
        case ConnectionColumn::Traffic: return plain_tool_tip(traffic_help(*row, window_));
        case ConnectionColumn::RemoteHost:
        case ConnectionColumn::Process:
        case ConnectionColumn::Organization: {
          // These cells can be elided, so the tooltip repeats the whole text. An empty cell
          // returns an invalid value and gets no tooltip.
          const QString text = display(*row, column).toString();
          return text.isEmpty() ? QVariant() : QVariant(plain_tool_tip(text));
        }
        default: return {};
      }
    case Qt::FontRole: {
      if (column == ConnectionColumn::Protocol || column == ConnectionColumn::State) {
        return AppTheme::font(TextStyle::Caption);
      }
      if (!leaf && (column == ConnectionColumn::RemoteHost || column == ConnectionColumn::Process)) {
        QFont f = QApplication::font();
        f.setWeight(QFont::DemiBold);
        return f;
      }
      return {};
    }
    case Qt::ForegroundRole: {
      const QColor secondary = AppTheme::secondaryText(palette);
      switch (column) {
        case ConnectionColumn::Country:
        case ConnectionColumn::Organization:
        case ConnectionColumn::Traffic: return secondary;
        case ConnectionColumn::Protocol: {
          if (!leaf) return {};
          const auto& protocols = row->group->protocols;
          // A colour stands for one protocol. A group that mixes several, or has none, gets the
          // neutral secondary colour, and the State column below follows the same rule.
          if (protocols.size() != 1) return secondary;
          if (protocols.front() == "Tcp") return AppTheme::blue.in(palette);
          if (protocols.front() == "Udp") return AppTheme::purple.in(palette);
          return secondary;
        }
        case ConnectionColumn::State: {
          if (!leaf) return {};
          if (row->group->states.size() != 1) return secondary;
          return AppTheme::connectionStateColor(row->group->states.front().state, palette);
        }
        default: return {};
      }
    }
    case Qt::AccessibleDescriptionRole:
      // The link is painted and is not a widget of its own, so assistive tools learn of it through
      // the cell's description.
      if (column == ConnectionColumn::Organization && row->asn) return ASNLink::accessibleText(*row->asn);
      return {};
    case Qt::TextAlignmentRole:
      if (column == ConnectionColumn::Pid || column == ConnectionColumn::Sockets) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      }
      return {};
    default: return {};
  }
}

QVariant ConnectionTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kConnectionColumns) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kColumnSpecs[static_cast<std::size_t>(section)].title);
  if (role == Qt::ToolTipRole && section == static_cast<int>(ConnectionColumn::Traffic)) {
    return QString::fromStdString(model::traffic_header_help(model::label(window_)));
  }
  return {};
}

// --- the cells ---------------------------------------------------------------------------------

QRect ConnectionCellDelegate::asLinkRect(const QStyleOptionViewItem& option, const QModelIndex& index) {
  // An empty rectangle means there is no link to hit, either because the column is another one or
  // because the row has no number.
  if (index.column() != static_cast<int>(ConnectionColumn::Organization)) return {};
  return organization_layout(option, index).link;
}

QRect ConnectionCellDelegate::cdnBadgeRect(const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (index.column() != static_cast<int>(ConnectionColumn::Organization)) return {};
  return organization_layout(option, index).badge;
}

void ConnectionCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto column = static_cast<ConnectionColumn>(index.column());
  if (column != ConnectionColumn::RemoteHost && column != ConnectionColumn::Organization) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  // The style draws the background, selection and focus with the text blanked, and the text is
  // painted by hand on top. It has to be saved first, or the cell would be drawn without it.
  opt.text.clear();
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  // The view uses the same painter for the cells that follow, so pen, font and brush changes must
  // be undone at the end.
  painter->save();
  const bool selected = opt.state & QStyle::State_Selected;
  const QPalette& palette = opt.palette;
  const QColor primary = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
  // On a selected row the secondary colour gives way to the highlight's text colour, which is
  // meant to be read on that background.
  const QColor secondary = selected ? primary : AppTheme::secondaryText(palette);
  const QRect cell = opt.rect.adjusted(kTableCellPadding, 1, -kTableCellPadding, -1);

  if (column == ConnectionColumn::RemoteHost) {
    // Flag or section icon, then the address over the host name.
    const auto* model = qobject_cast<const ConnectionTableModel*>(index.model());
    const auto* row = model ? model->rowAt(index) : nullptr;
    int left = cell.left();
    if (row && !row->icon.empty()) {
      const QString icon = QString::fromStdString(row->icon);
      painter->setFont(opt.font);
      const int w = painter->fontMetrics().horizontalAdvance(icon);
      painter->setPen(primary);
      painter->drawText(QRect(left, cell.top(), w, cell.height()), Qt::AlignVCenter | Qt::AlignLeft, icon);
      left += w + 6;
    }
    const QRect textArea(left, cell.top(), std::max(0, cell.right() - left + 1), cell.height());
    const QVariant hostLine = index.data(ConnectionTableModel::HostLineRole);
    QFont first = opt.font;
    painter->setFont(first);
    const QFontMetrics fm(first);
    painter->setPen(primary);
    if (!hostLine.isValid()) {
      painter->drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(text, Qt::ElideRight, textArea.width()));
    } else {
      QFont second = AppTheme::font(TextStyle::Caption2);
      const QFontMetrics fm2(second);
      const int total = fm.height() + fm2.height();
      // Centres the two lines as one block: in an area 36 high with lines of 16 and 13, the block
      // is 29 high and starts 3 pixels down.
      const int top = textArea.top() + (textArea.height() - total) / 2;
      painter->drawText(QRect(textArea.left(), top, textArea.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        fm.elidedText(text, Qt::ElideRight, textArea.width()));
      painter->setFont(second);
      painter->setPen(secondary);
      // The host name is cut in the middle, so both its beginning and its domain at the end stay
      // visible. The address above is cut at its end.
      painter->drawText(QRect(textArea.left(), top + fm.height(), textArea.width(), fm2.height()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        fm2.elidedText(hostLine.toString(), Qt::ElideMiddle, textArea.width()));
    }
  } else {
    const auto layout = organization_layout(opt, index);
    painter->setFont(opt.font);
    painter->setPen(secondary);
    painter->drawText(layout.text, Qt::AlignVCenter | Qt::AlignLeft,
                      painter->fontMetrics().elidedText(text, Qt::ElideRight, layout.text.width()));
    if (!layout.badge.isEmpty()) {
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(Qt::NoPen);
      painter->setBrush(AppTheme::indigo.in(palette));
      painter->drawRoundedRect(layout.badge, 3, 3);
      painter->setFont(cdn_badge_font());
      painter->setPen(Qt::white);
      painter->drawText(layout.badge, Qt::AlignCenter, QStringLiteral("CDN"));
    }
    if (!layout.link.isEmpty()) {
      drawSymbol(*painter, layout.link, "arrow.up.right.square", AppTheme::blue.in(palette));
    }
  }
  painter->restore();
}

QSize ConnectionCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The height must not depend on whether this row has a host name yet, because the view uses
  // uniform row heights and applies one measured height to all rows. Fonts 16 and 13 high ask for
  // at least 35.
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Every row has room for the remote cell's two lines, so rows keep one height as names arrive.
  const int two_lines = QFontMetrics(option.font).height() +
                        QFontMetrics(AppTheme::font(TextStyle::Caption2)).height() + 6;
  size.setHeight(std::max(size.height(), two_lines));
  return size;
}

bool ConnectionCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
  // The badge and the link have no widgets that could hold tooltips, so the pointer is tested
  // against their rectangles first. Elsewhere in the cell the default handling shows the model's
  // tooltip.
  if (event && index.column() == static_cast<int>(ConnectionColumn::Organization)) {
    const auto layout = organization_layout(option, index);
    if (layout.badge.contains(event->pos())) {
      QToolTip::showText(event->globalPos(), kCdnHelp, view);
      return true;
    }
    if (layout.link.contains(event->pos())) {
      const auto asn = index.data(ConnectionTableModel::AsnRole).toUInt();
      QToolTip::showText(event->globalPos(), ASNLink::helpText(asn, ASDetails::base()), view);
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool ConnectionCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
  // The link acts on release of the left button inside its rectangle. Returning true reports the
  // event as handled, so the default delegate doesn't see it.
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QRect link = asLinkRect(option, index);
    if (mouse->button() == Qt::LeftButton && !link.isEmpty() && link.contains(mouse->position().toPoint())) {
      emit asLinkClicked(index.data(ConnectionTableModel::AsnRole).toUInt());
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// --- the view ----------------------------------------------------------------------------------

ConnectionTable::ConnectionTable(QWidget* parent) : QTreeView(parent) {
  setObjectName(QStringLiteral("connectionTable"));
  {
    // As the tree view's own header is set up, with the arrow the right way.
    auto* sortHeader = new SortHeader(Qt::Horizontal, this);
    sortHeader->setSectionsMovable(true);
    sortHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHeader(sortHeader);
  }
  // Setting the model creates the selection model, so this must come before the connection to
  // selectionModel() below. The header is installed first for the same reason: later calls work on
  // header().
  setModel(&model_);
  delegate_ = new ConnectionCellDelegate(this);
  setItemDelegate(delegate_);
  // Lets the view skip measuring each row, which is correct only while all rows have the same
  // height; the delegate's sizeHint() provides for that.
  setUniformRowHeights(true);
  setAlternatingRowColors(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // This stops cell editors from opening, but the view still passes mouse events to the delegate,
  // so the link keeps working.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);  // sorting is the rows' own, inside sections
  setRootIsDecorated(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setTextElideMode(Qt::ElideRight);

  auto* head = header();
  head->setSectionsClickable(true);
  head->setSortIndicatorShown(true);
  head->setStretchLastSection(true);
  head->setMinimumSectionSize(40);
  for (int c = 0; c < kConnectionColumns; ++c) {
    head->resizeSection(c, kColumnSpecs[static_cast<std::size_t>(c)].idealWidth);
  }
  connect(head, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    const int minimum = kColumnSpecs[static_cast<std::size_t>(section)].minimumWidth;
    // Resizing here emits sectionResized once more, this time with the minimum itself, so the test
    // fails and the recursion ends. Country dragged to 80 springs back to 100.
    if (size < minimum) header()->resizeSection(section, minimum);
  });
  connect(head, &QHeaderView::sectionClicked, this, &ConnectionTable::headerClicked);

  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    // While setRows() restores the view, expanding and collapsing come from code, not from the
    // user, and must not alter the remembered ids.
    if (restoring_) return;
    if (const auto* row = model_.rowAt(index)) collapsed_.insert(row->id);
  });
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (restoring_) return;
    if (const auto* row = model_.rowAt(index)) collapsed_.erase(row->id);
  });
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    // During a restore the remembered id stays untouched, even if its row is missing from the new
    // rows. Should the row return with a later reset, it is selected again.
    if (restoring_) return;
    if (const auto* row = model_.rowAt(current)) {
      selected_id_ = row->id;
    } else {
      selected_id_.reset();
    }
  });
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    openRowMenu(indexAt(pos), viewport()->mapToGlobal(pos));
  });
}

void ConnectionTable::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  // Widths are worked out afresh from the column specs and the viewport, so a resize replaces
  // widths the user has dragged.
  fitColumns();
}

void ConnectionTable::fitColumns() {
  const int ports = static_cast<int>(ConnectionColumn::Ports);
  // What the other columns need at the least: the ports column keeps its longest list whole only
  // within what they leave, so that a long list never pushes Traffic out of the view.
  int others_least = 0;
  for (int c = 0; c < kConnectionColumns; ++c) {
    if (c != ports) others_least += kColumnSpecs[static_cast<std::size_t>(c)].minimumWidth;
  }
  std::vector<int> ideal;
  std::vector<int> least;
  for (int c = 0; c < kConnectionColumns; ++c) {
    const auto& spec = kColumnSpecs[static_cast<std::size_t>(c)];
    int want = spec.idealWidth;
    int at_least = spec.minimumWidth;
    // The ports column keeps the width its longest list needs, where there is room for it.
    if (c == ports) {
      want = std::max(want, ports_least_);
      // The other columns need 805 together. With a longest list of 200 and a viewport of 900,
      // Ports is guaranteed 95; at 700 nothing is left over, and its own minimum of 60 applies.
      // The wish for 200 stays in the ideal width.
      at_least = std::max(at_least, std::min(ports_least_, viewport()->width() - others_least));
    }
    ideal.push_back(want);
    least.push_back(at_least);
  }
  const auto widths = model::fit_widths(ideal, least, viewport()->width());
  for (int c = 0; c < kConnectionColumns; ++c) {
    // Skipping equal widths avoids needless resize signals and layout work.
    if (header()->sectionSize(c) != widths[static_cast<std::size_t>(c)]) {
      header()->resizeSection(c, widths[static_cast<std::size_t>(c)]);
    }
  }
}

void ConnectionTable::headerClicked(int section) {
  if (section < 0 || section >= kConnectionColumns) return;
  // The table doesn't sort or move the arrow itself. The receiver of the signal decides on the
  // order, and setSortOrder() then shows it.
  if (const auto key = kColumnSpecs[static_cast<std::size_t>(section)].sortKey) emit sortRequested(*key);
}

void ConnectionTable::setSortOrder(const model::ConnectionSortOrder& order) {
  if (order.empty()) {
    // Section -1 takes the arrow off the header.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    return;
  }
  for (int c = 0; c < kConnectionColumns; ++c) {
    // Only the first key of the order is shown. A column without a sort key never matches, as an
    // empty optional is unequal to any key.
    if (kColumnSpecs[static_cast<std::size_t>(c)].sortKey == order.front().key) {
      header()->setSortIndicator(c, order.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
      return;
    }
  }
}

void ConnectionTable::setRows(std::vector<model::ConnectionRow> rows, core::HostNames* hosts,
                              const model::ProcessNames* names, model::TimeWindow window) {
  // The row at the top of the view, and how far it is scrolled past.
  std::optional<std::string> top_id;
  int top_offset = 0;
  const QModelIndex top = indexAt(QPoint(1, 1));
  if (const auto* row = model_.rowAt(top)) {
    top_id = row->id;
    // Zero when the top row is fully visible and negative when part of it is scrolled off: -12
    // means that 12 pixels are hidden above the edge.
    top_offset = visualRect(top).top();
  }
  const int horizontal = horizontalScrollBar()->value();

  // Silences the expansion and selection handlers during the update. Both ways out of this method
  // must clear it again, or later clicks by the user would go unrecorded.
  restoring_ = true;
  const auto change = model_.setRows(std::move(rows), hosts, names, window);
  if (change != ConnectionTableModel::Change::Reset) {
    // The rows stayed in their places: expansion, selection and scrolling are as they were.
    if (change == ConnectionTableModel::Change::Cells) fitPortsColumn();
    restoring_ = false;
    return;
  }
  // Expansion comes first because it decides which rows take up space. Selection follows, and
  // since making a row current can scroll the view, the scroll position is restored after it.
  restoreExpansion();
  if (selected_id_) {
    const QModelIndex index = model_.indexOf(*selected_id_);
    if (index.isValid()) {
      selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  }
  if (top_id) {
    const QModelIndex index = model_.indexOf(*top_id);
    if (index.isValid()) {
      scrollTo(index, QAbstractItemView::PositionAtTop);
      // Whole rows scroll per step; a partly hidden top row stays partly hidden.
      if (top_offset < 0 && verticalScrollMode() == QAbstractItemView::ScrollPerPixel) {
        // Subtracting the negative offset scrolls further down: with -12 the bar moves on by 12,
        // which hides the same part of the row as before.
        verticalScrollBar()->setValue(verticalScrollBar()->value() - top_offset);
      }
    }
  }
  fitPortsColumn();
  // Set after the columns are fitted, because their widths determine how far the horizontal bar
  // can go.
  horizontalScrollBar()->setValue(horizontal);
  restoring_ = false;
}

void ConnectionTable::fitPortsColumn() {
  constexpr int kWidestPorts = 200;
  const int column = static_cast<int>(ConnectionColumn::Ports);
  const QFontMetrics metrics(font());
  int widest = 0;
  // The invalid index stands for the top level; sections with children are added as they are met.
  // Their order doesn't matter, since only the largest width is kept.
  std::vector<QModelIndex> parents{QModelIndex()};
  while (!parents.empty()) {
    const QModelIndex parent = parents.back();
    parents.pop_back();
    for (int r = 0; r < model_.rowCount(parent); ++r) {
      const QModelIndex cell = model_.index(r, column, parent);
      widest = std::max(widest, metrics.horizontalAdvance(cell.data(Qt::DisplayRole).toString()));
      const QModelIndex first = model_.index(r, 0, parent);
      if (model_.rowCount(first) > 0) parents.push_back(first);
    }
  }
  // Adds 16 pixels of padding and caps the result: a widest list of 70 needs 86, and one of 300 is
  // held at 200. fitColumns() then uses the value as a wish that the other columns' minimums can
  // limit.
  const int needed = std::min(kWidestPorts, widest + 4 * kTableCellPadding);
  ports_least_ = needed;
  fitColumns();
}

void ConnectionTable::restoreExpansion() {
  const auto& rows = model_.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].isSection()) continue;
    // Sections open unless the user closed them.
    setExpanded(model_.index(static_cast<int>(i), 0), !collapsed_.contains(rows[i].id));
  }
}

void ConnectionTable::selectId(const std::string& id) {
  const QModelIndex index = model_.indexOf(id);
  // An unknown id leaves the current selection as it is. For a known one the selection handler
  // also records the id, so the choice survives the next reset.
  if (!index.isValid()) return;
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool ConnectionTable::openRowMenu(const QModelIndex& index, const QPoint& globalPos) {
  const auto* row = model_.rowAt(index);
  // Sections stand for no single process and get no menu, and neither does a table without a menu
  // callback. The result tells keyPressEvent() whether the key was used.
  if (!row || row->isSection() || !row->group || !row_menu_) return false;
  row_menu_(row->group->pid, QString::fromStdString(row->group->process_name), globalPos);
  return true;
}

void ConnectionTable::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Menu) {
    const QModelIndex current = currentIndex();
    const QRect rect = visualRect(current);
    // visualRect() works in viewport coordinates, so the point is mapped from the viewport and not
    // from the table. If no menu opens, the key goes on to the tree view.
    if (openRowMenu(current, viewport()->mapToGlobal(rect.center()))) {
      event->accept();
      return;
    }
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace ondara::ui
