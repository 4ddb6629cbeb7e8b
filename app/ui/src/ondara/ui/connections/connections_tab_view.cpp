/*
 * Builds the Connections tab: a picker switches between a table of live sockets and three other
 * modes, with notes and an alerts card above them and an alert inspector at the side. Changes in
 * the client or the host names start a zero-length timer that ends in redraw(); a change of
 * filter, search text, sorting or grouping calls redraw() directly. That pass reads the client's
 * present state, filters and groups the sockets, hands the rows to the table and then brings the
 * header up to date. The one picker widget travels between the table's header and the page of the
 * current mode, so it has to be taken back before such a page is deleted. Place lookups and
 * traffic requests go out only while live_ is held, from the tab being shown until it is hidden.
 * The functions at the end supply the app's own views for empty hooks and wrap the tab in a
 * factory.
 */
#include "ondara/ui/connections/connections_tab_view.hpp"

#include <memory>
#include <algorithm>
#include <set>

#include <QtCore/QEvent>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtGui/QDesktopServices>
#include <QtGui/QShowEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/model/connections/network_views.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/ui/connections/connection_table.hpp"
#include "ondara/ui/connections/connections_overview_view.hpp"
#include "ondara/ui/connections/new_networks_card.hpp"
#include "ondara/ui/diagnose/diagnose_view.hpp"
#include "ondara/ui/inspector/app_panels.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/inspector/process_menu.hpp"
#include "ondara/ui/inspector/process_traffic_card.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/as_link.hpp"
#include "ondara/ui/kit/monitor_notes.hpp"
#include "ondara/ui/kit/search_field.hpp"
#include "ondara/ui/kit/segmented_control.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/kit/tool_tip.hpp"
#include "ondara/ui/map/connections_map_view.hpp"


namespace ondara::ui {
namespace {

using TabMode = ConnectionsTabView::Mode;
// In the order of the picker's segments, because a clicked segment's index is looked up here.
// setMode() goes the other way by casting the mode to an int, so the enum has to keep this order
// too.
constexpr TabMode kTabModes[] = {TabMode::Table, TabMode::Overview, TabMode::Map, TabMode::Diagnose};

QString tab_text(std::string_view text) { return QString::fromStdString(model::shown_text(text)); }

// A menu item's text: shown as written, "&" not taken for a mnemonic, long names cut.
QString tab_menu_text(std::string_view name) {
  QString text = tab_text(name);
  // A name of 81 characters becomes its first 79 and an ellipsis, 80 in all; one of exactly 80
  // stays whole.
  if (text.size() > 80) text = text.left(79) + QChar(0x2026);
  // Doubled after the cut, so that the cut can't split an "&&" pair and the added characters don't
  // count towards the 80.
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A hairline in the theme's separator colour.
QFrame* tab_rule(QFrame::Shape shape, QWidget* parent) {
  // `parent` must not be null, since its palette gives the colour. A plain frame is drawn in the
  // WindowText colour, which is why that role is the one replaced.
  auto* line = new QFrame(parent);
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Plain);
  QPalette p = line->palette();
  p.setColor(QPalette::WindowText, AppTheme::separator(parent->palette()));
  line->setPalette(p);
  return line;
}

// The fixed height keeps the line from stretching over the whole height of the header row.
QFrame* tab_vertical_divider(QWidget* parent) {
  auto* line = tab_rule(QFrame::VLine, parent);
  line->setFixedHeight(16);
  return line;
}

// The margins belong to the box, not to `inner`. Callers therefore keep the box and hide that,
// which takes the gap away together with the content.
QWidget* tab_padded(QWidget* inner, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(16, 8, 16, 0);
  layout->setSpacing(0);
  layout->addWidget(inner);
  return box;
}

// No dimension reads "None", the same word as the menu entry that switches grouping off. The
// switch has no default case, so a compiler can warn when a dimension is added without a title.
QString tab_group_title(std::optional<model::GroupDimension> d) {
  if (!d) return QStringLiteral("None");
  switch (*d) {
    case model::GroupDimension::Country: return QStringLiteral("Country");
    case model::GroupDimension::Organization: return QStringLiteral("Organization");
    case model::GroupDimension::Host: return QStringLiteral("Host");
    case model::GroupDimension::App: return QStringLiteral("App");
  }
  return QStringLiteral("None");
}

// Table gives an empty text: it has a page of its own and never reaches the placeholder.
QString tab_placeholder_text(TabMode mode) {
  switch (mode) {
    case TabMode::Overview: return QStringLiteral("The traffic overview is not available in this build.");
    case TabMode::Map: return QStringLiteral("The world map is not available in this build.");
    case TabMode::Diagnose: return QStringLiteral("Network diagnosis is not available in this build.");
    case TabMode::Table: break;
  }
  return {};
}

// A mode without a view of its own yet: its header holds the picker, a note fills the rest.
QWidget* tab_mode_placeholder(TabMode mode, QWidget* picker) {
  // Made without a parent; showModeContent() adds it to the mode stack, which then owns it.
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 6, 12, 6);
  // This moves the picker into the page, so it would be deleted with the page if showModeContent()
  // did not take it back first.
  header->addWidget(picker);
  header->addStretch(1);
  column->addLayout(header);
  auto* note = new QLabel(tab_placeholder_text(mode), page);
  note->setObjectName(QStringLiteral("modePlaceholder"));
  note->setAlignment(Qt::AlignCenter);
  note->setFont(AppTheme::font(TextStyle::Caption));
  note->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::secondaryText(page->palette()).name()));
  column->addWidget(note, 1);
  return page;
}

// Decoded from UTF-8 first, so that case is ignored for letters outside ASCII as well. An empty
// needle matches every text.
bool tab_contains_ignoring_case(std::string_view haystack, const QString& needle) {
  return QString::fromUtf8(haystack.data(), static_cast<qsizetype>(haystack.size()))
      .contains(needle, Qt::CaseInsensitive);
}

}  // namespace

const QString ConnectionsTabView::kSearchPrompt = QStringLiteral("Filter connections");
const QString ConnectionsTabView::kDetailOffNote = QStringLiteral(
    "Network detail is off: no connections, hosts or countries are collected. Turn it on in Settings.");

QString ConnectionsTabView::modeTitle(Mode mode) {
  switch (mode) {
    case TabMode::Table: return QStringLiteral("Table");
    case TabMode::Overview: return QStringLiteral("Overview");
    case TabMode::Map: return QStringLiteral("Map");
    case TabMode::Diagnose: return QStringLiteral("Diagnose");
  }
  return {};
}

// The inverse of modeTitle(), by exact comparison: "Map" gives the map mode, while "map" or an
// unknown title gives nothing.
std::optional<ConnectionsTabView::Mode> ConnectionsTabView::modeFromTitle(const QString& title) {
  for (const auto mode : kTabModes) {
    if (modeTitle(mode) == title) return mode;
  }
  return std::nullopt;
}

ConnectionsTabView::ConnectionsTabView(core::DaemonClient& client, std::optional<model::ConnectionsFocus> focus,
                                       Hooks hooks, QWidget* parent)
    : QWidget(parent), client_(client), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("connectionsTab"));
  // A caller's host names win over the shared ones. The pointer is kept, so the object has to
  // outlive the tab.
  hosts_ = hooks_.hosts ? hooks_.hosts : &core::HostNames::shared();
  locale_ = hooks_.locale.empty() ? QLocale::system().name().toStdString() : hooks_.locale;
  redraw_timer_ = new QTimer(this);
  redraw_timer_->setSingleShot(true);
  // With no delay the timer fires once control is back in the event loop, so several changes
  // within one turn cost a single redraw.
  redraw_timer_->setInterval(0);
  connect(redraw_timer_, &QTimer::timeout, this, &ConnectionsTabView::redraw);
  // Comes before the connections and applyFocus(), which work on the widgets made here.
  build();

  connect(&client_, &core::DaemonClient::changed, this, &ConnectionsTabView::scheduleRedraw);
  connect(hosts_, &core::HostNames::namesChanged, this, &ConnectionsTabView::scheduleRedraw);
  connect(&client_, &core::DaemonClient::selectedWindowChanged, this, [this](model::TimeWindow window) {
    // One traffic request per real change of the window while the tab is shown, whatever the mode.
    if (!live_ || shown_window_ == window) return;
    // Noted even while disconnected, so the same window announced again sends no request.
    shown_window_ = window;
    if (client_.isConnected()) client_.fetchTopHosts(500);
  });

  applyFocus(focus);
  // Draws the first content now; the redraw that applyFocus() has just scheduled is cancelled by
  // it.
  redraw();
}

ConnectionsTabView::ConnectionsTabView(core::DaemonClient& client, std::optional<model::ConnectionsFocus> focus)
    : ConnectionsTabView(client, std::move(focus), Hooks{}) {}

ConnectionsTabView::~ConnectionsTabView() = default;

// The outer row holds the main column and, later, the divider and inspector that chooseAlert()
// appends on its right. Inside the column the notes and the alerts card come above the mode stack,
// so they stay in place whichever mode is shown.
void ConnectionsTabView::build() {
  outer_ = new QHBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(0);

  auto* column = new QWidget(this);
  auto* rows = new QVBoxLayout(column);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  // The hook may be unset or return null; in both cases no box is made and no empty margin is left
  // behind.
  if (hooks_.healthNote) {
    if (QWidget* note = hooks_.healthNote(client_)) {
      health_note_ = tab_padded(note, column);
      rows->addWidget(health_note_);
    }
  }

  auto* off = new QWidget(column);
  auto* off_row = new QHBoxLayout(off);
  off_row->setContentsMargins(0, 0, 0, 0);
  off_row->setSpacing(4);
  const QColor secondary = AppTheme::secondaryText(palette());
  off_row->addWidget(new SymbolView("info.circle", secondary, 12, off));
  auto* off_text = new QLabel(kDetailOffNote, off);
  off_text->setTextFormat(Qt::PlainText);
  off_text->setWordWrap(true);
  off_text->setFont(AppTheme::font(TextStyle::Caption));
  off_text->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name()));
  off_row->addWidget(off_text, 1);
  off_note_ = tab_padded(off, column);
  off_note_->setObjectName(QStringLiteral("detailOffNote"));
  off_note_->hide();
  rows->addWidget(off_note_);

  // The box starts hidden, and updateNotes() shows it while the client has new networks. The
  // callback is how a choice in the card reaches chooseAlert().
  if (hooks_.alertsCard) {
    if (QWidget* card = hooks_.alertsCard(client_, [this](const model::NewNetworkAlert& a) { chooseAlert(a); })) {
      alerts_card_ = tab_padded(card, column);
      alerts_card_->hide();
      rows->addWidget(alerts_card_);
    }
  }

  // Made before buildHeader(), which places it first in its row. It has no parent until a layout
  // takes it.
  picker_ = new SegmentedControl({modeTitle(TabMode::Table), modeTitle(TabMode::Overview), modeTitle(TabMode::Map),
                                  modeTitle(TabMode::Diagnose)});
  picker_->setObjectName(QStringLiteral("modePicker"));
  picker_->setAccessibleName(QStringLiteral("View"));
  // The index is checked against the four entries of kTabModes before it is used to look one up.
  connect(picker_, &SegmentedControl::activated, this, [this](int index) {
    if (index >= 0 && index < 4) setMode(kTabModes[index]);
  });

  modes_ = new QStackedWidget(column);
  table_page_ = new QWidget(modes_);
  auto* table_column = new QVBoxLayout(table_page_);
  table_column->setContentsMargins(0, 0, 0, 0);
  table_column->setSpacing(0);
  table_column->addWidget(buildHeader());
  table_column->addWidget(tab_rule(QFrame::HLine, table_page_));

  // Page 0 is the table and page 1 the "No active connections" note. redraw() chooses between them
  // by number, so the order in which they are added matters.
  table_stack_ = new QStackedWidget(table_page_);
  table_ = new ConnectionTable(table_stack_);
  table_->setRowMenu(hooks_.rowMenu);
  connect(table_, &ConnectionTable::sortRequested, this, &ConnectionsTabView::sortBy);
  // Without a hook, a click on an AS link opens its details page in the desktop's browser.
  connect(&table_->cellDelegate(), &ConnectionCellDelegate::asLinkClicked, this, [this](std::uint32_t asn) {
    if (hooks_.openAsDetails) {
      hooks_.openAsDetails(asn);
    } else {
      QDesktopServices::openUrl(ASDetails::url(asn));
    }
  });
  table_stack_->addWidget(table_);
  auto* empty = new QWidget(table_stack_);
  empty->setObjectName(QStringLiteral("noConnections"));
  auto* empty_column = new QVBoxLayout(empty);
  empty_column->addStretch(1);
  auto* empty_icon = new SymbolView("network.slash", secondary, 26, empty);
  empty_column->addWidget(empty_icon, 0, Qt::AlignHCenter);
  auto* empty_text = new QLabel(QStringLiteral("No active connections"), empty);
  empty_text->setFont(AppTheme::font(TextStyle::Caption));
  empty_text->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name()));
  empty_column->addSpacing(8);
  empty_column->addWidget(empty_text, 0, Qt::AlignHCenter);
  empty_column->addStretch(1);
  table_stack_->addWidget(empty);
  table_column->addWidget(table_stack_, 1);
  modes_->addWidget(table_page_);
  rows->addWidget(modes_, 1);

  outer_->addWidget(column, 1);
  // Gives the table the starting order; later changes go through setSortOrder().
  table_->setSortOrder(sort_order_);
}

// Needs table_page_ and picker_ to exist. fitCount() measures the widgets of this row, so whatever
// is added to it counts towards the width that decides whether the count is shown.
QWidget* ConnectionsTabView::buildHeader() {
  auto* header = new QWidget(table_page_);
  header->setObjectName(QStringLiteral("connectionsHeader"));
  header_row_ = new QHBoxLayout(header);
  header_row_->setContentsMargins(12, 6, 12, 6);
  header_row_->setSpacing(8);
  header_row_->addWidget(picker_);
  header_row_->addWidget(tab_vertical_divider(header));

  search_ = new SearchField(kSearchPrompt, header);
  search_->setObjectName(QStringLiteral("connectionSearch"));
  // Narrow enough that the mode bar keeps every segment at the window's least width.
  search_->setMinimumWidth(120);
  search_->setMaximumWidth(260);
  // Filtering reads search_text_, not the field, so typing has to copy the text over before the
  // redraw.
  connect(search_, &SearchField::textEdited, this, [this](const QString& text) {
    search_text_ = text;
    redraw();
  });
  header_row_->addWidget(search_);
  header_row_->addWidget(tab_vertical_divider(header));

  const QColor secondary = AppTheme::secondaryText(palette());
  // Makes one filter chip, hidden until updateHeader() finds a value for it. The label is handed
  // back through `text` so that it can be filled later, while the remove button is found again by
  // its object name "removeFilter"; renaming it would cost it its tool tip and accessible name.
  const auto make_chip = [&](QLabel*& text, const char* name, std::function<void()> clear) {
    auto* chip = new QWidget(header);
    chip->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    text = new QLabel(chip);
    text->setTextFormat(Qt::PlainText);
    text->setFont(AppTheme::font(TextStyle::Caption));
    const QColor fill = AppTheme::blue.in(*this);
    text->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 31); border-radius: 4px; padding: 2px 6px;")
                            .arg(fill.red())
                            .arg(fill.green())
                            .arg(fill.blue()));
    // updateHeader() cuts the text to 200 pixels; with 6 pixels of padding on each side that makes
    // 212, which fits within this limit.
    text->setMaximumWidth(220);
    row->addWidget(text);
    auto* button = makeSymbolButton("xmark.circle.fill", secondary, QStringLiteral("Remove filter"), chip);
    button->setObjectName(QStringLiteral("removeFilter"));
    button->setIconSize(QSize(10, 10));
    connect(button, &QToolButton::clicked, this, std::move(clear));
    row->addWidget(button);
    chip->hide();
    return chip;
  };

  process_menu_ = new QToolButton(header);
  process_menu_->setObjectName(QStringLiteral("processMenu"));
  process_menu_->setText(QStringLiteral("Process"));
  process_menu_->setIcon(symbolIcon("line.3.horizontal.decrease.circle", secondary));
  process_menu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  process_menu_->setFont(AppTheme::font(TextStyle::Caption));
  process_menu_->setPopupMode(QToolButton::InstantPopup);
  process_menu_->setAutoRaise(true);
  // Left empty here: rebuildProcessMenu() fills it from the live connections on each redraw that
  // brings other names.
  process_menu_->setMenu(new QMenu(process_menu_));
  header_row_->addWidget(process_menu_);
  // Works on a copy of the filter and clears only the process, so a host filter stays. setFilter()
  // then stores it and redraws.
  process_chip_ = make_chip(process_chip_text_, "processChip", [this] {
    auto f = filter_;
    f.process.reset();
    setFilter(f);
  });
  header_row_->addWidget(process_chip_);
  host_chip_ = make_chip(host_chip_text_, "hostChip", [this] {
    auto f = filter_;
    f.host.reset();
    setFilter(f);
  });
  header_row_->addWidget(host_chip_);

  group_menu_ = new QToolButton(header);
  group_menu_->setObjectName(QStringLiteral("groupMenu"));
  group_menu_->setFont(AppTheme::font(TextStyle::Caption));
  group_menu_->setPopupMode(QToolButton::InstantPopup);
  group_menu_->setAutoRaise(true);
  auto* groups = new QMenu(group_menu_);
  groups->addAction(QStringLiteral("None"), this, [this] { setGrouping(std::nullopt); });
  groups->addSeparator();
  // The entries follow the model's list of dimensions, so one added there appears here without
  // further change, though it needs a title in tab_group_title().
  for (const auto d : model::kGroupDimensions) {
    groups->addAction(tab_group_title(d), this, [this, d] { setGrouping(d); });
  }
  group_menu_->setMenu(groups);
  header_row_->addWidget(group_menu_);

  header_row_->addStretch(1);
  count_ = new QLabel(header);
  count_->setObjectName(QStringLiteral("connectionCount"));
  count_->setFont(AppTheme::font(TextStyle::Caption));
  count_->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name()));
  // In a narrow window the count steps aside rather than pushing the mode bar out of the window.
  header->installEventFilter(this);
  header_row_->addWidget(count_);
  live_label_ = new QLabel(header);
  live_label_->setObjectName(QStringLiteral("liveLabel"));
  QFont live_font = AppTheme::font(TextStyle::Caption);
  live_font.setWeight(QFont::DemiBold);
  live_label_->setFont(live_font);
  header_row_->addWidget(live_label_);
  return header;
}

QWidget* ConnectionsTabView::modePicker() const { return picker_; }

// Only the header's own resizes lead to a new measurement. The event is passed on, so the header
// still lays itself out as usual.
bool ConnectionsTabView::eventFilter(QObject* watched, QEvent* event) {
  if (count_ && watched == count_->parentWidget() && event->type() == QEvent::Resize) fitCount();
  return QWidget::eventFilter(watched, event);
}

// Adds up the least width the row can take with the count in it, and hides the count when the
// header is narrower. With margins of 12 and 12, five other widgets needing 500 in all, a spacing
// of 8 and a count of 180, that is 24 + 500 + 40 + 180 = 744: shown at a width of 744, hidden at
// 743.
void ConnectionsTabView::fitCount() {
  QWidget* header = count_->parentWidget();
  const QMargins m = header_row_->contentsMargins();
  int needed = m.left() + m.right();
  int items = 0;
  for (int i = 0; i < header_row_->count(); ++i) {
    QLayoutItem* item = header_row_->itemAt(i);
    QWidget* w = item->widget();
    // Stretches have no widget and hidden widgets take no room. The count is left out here because
    // its width is added below whether or not it is shown at the moment.
    if (!w || w == count_ || w->isHidden()) continue;
    // A minimum set by hand, such as the search field's 120, may be larger than the widget's own
    // hint.
    needed += std::max(w->minimumSizeHint().width(), w->minimumWidth());
    ++items;
  }
  // There is one gap per counted widget, since the count itself follows them as one more item.
  needed += items * header_row_->spacing() + count_->sizeHint().width();
  const bool fits = needed <= header->width();
  // If the two differ, the label is already right: it fits and is shown, or doesn't fit and is
  // hidden. isHidden() tells whether the label itself was hidden, even while the whole tab is not
  // on screen.
  if (fits != count_->isHidden()) return;
  count_->setVisible(fits);
  header_row_->activate();  // placed now, not at the next turn of the event loop
}

// Starts over from the focus: search text and filter are replaced and the table is shown, while
// grouping and sort order stay as they were. No focus means no filter.
void ConnectionsTabView::applyFocus(const std::optional<model::ConnectionsFocus>& focus) {
  focus_ = focus;
  search_text_.clear();
  search_->setText(QString());
  filter_ = focus ? focus->filter() : model::ConnectionsFilter{};
  setMode(TabMode::Table);
  scheduleRedraw();
}

void ConnectionsTabView::setMode(Mode mode) {
  // A mode other than the table also counts as changed while it has no page, so its view gets
  // built even if mode_ already names it.
  const bool changed = mode != mode_ || (mode != TabMode::Table && !mode_page_);
  mode_ = mode;
  picker_->setCurrentIndex(static_cast<int>(mode));
  if (changed) showModeContent();
  scheduleRedraw();
}

// The table page is permanent and merely switched to. The page of any other mode is built on
// entering it and deleted on leaving, so what such a view keeps in its own widgets does not
// survive a change of mode.
void ConnectionsTabView::showModeContent() {
  // Take the picker back before the old mode's view goes, so that it never goes with it.
  header_row_->insertWidget(0, picker_);
  if (mode_page_) {
    modes_->removeWidget(mode_page_);
    delete mode_page_;
    mode_page_ = nullptr;
  }
  if (mode_ == TabMode::Table) {
    modes_->setCurrentWidget(table_page_);
    // A widget that moves to another parent is hidden by Qt, so the picker has to be shown again
    // after each move.
    picker_->show();
    return;
  }
  const ModeView* hook = mode_ == TabMode::Overview ? &hooks_.overview
                         : mode_ == TabMode::Map    ? &hooks_.map
                                                 : &hooks_.diagnose;
  // The hook receives the picker to place in its own view. An unset hook or a null result falls
  // back to the placeholder, which takes the picker in the same way.
  QWidget* view = *hook ? (*hook)(client_, picker_) : nullptr;
  if (!view) view = tab_mode_placeholder(mode_, picker_);
  mode_page_ = view;
  modes_->addWidget(mode_page_);
  modes_->setCurrentWidget(mode_page_);
  picker_->show();
}

void ConnectionsTabView::setGrouping(std::optional<model::GroupDimension> grouping) {
  grouping_ = grouping;
  redraw();
}

// For changes made by code: it keeps the field and search_text_ in step, and leaves the field
// alone when it already holds the text.
void ConnectionsTabView::setSearchText(const QString& text) {
  search_text_ = text;
  if (search_->text() != text) search_->setText(text);
  redraw();
}

void ConnectionsTabView::setFilter(model::ConnectionsFilter filter) {
  filter_ = std::move(filter);
  redraw();
}

void ConnectionsTabView::setSortOrder(model::ConnectionSortOrder order) {
  sort_order_ = std::move(order);
  table_->setSortOrder(sort_order_);
  redraw();
}

// Asking for the leading key again turns its direction, and any other key starts ascending. The
// same column asked for twice in a row thus gives ascending, then descending.
void ConnectionsTabView::sortBy(model::ConnectionSortKey key) {
  const bool turn = !sort_order_.empty() && sort_order_.front().key == key;
  const bool ascending = turn ? !sort_order_.front().ascending : true;
  setSortOrder(model::sort_first(sort_order_, key, ascending));
}

// Replaces the whole filter, so a process or host not given clears the earlier one. The filter is
// set first because setSearchText() redraws at once.
void ConnectionsTabView::openConnections(std::optional<std::string> process, std::optional<std::string> host) {
  filter_ = model::ConnectionsFilter{std::move(process), std::move(host)};
  setSearchText(QString());
  setMode(TabMode::Table);
}

// Moves the client to a window suited to the alert, marks the alert in the card and puts a fresh
// inspector at the right. The window is changed before the inspector is built, so the inspector
// starts from the new one.
void ConnectionsTabView::chooseAlert(const model::NewNetworkAlert& alert) {
  const auto window = hooks_.alertWindow ? hooks_.alertWindow(alert, client_.selectedWindow(), client_.now())
                                         : model::alert_window(alert, client_.selectedWindow(), client_.now());
  if (window != client_.selectedWindow()) client_.setSelectedWindow(window);
  alert_ = alert;
  markAlertInCard();
  // An earlier inspector is replaced, not reused, because each one is built for a single alert.
  if (inspector_) {
    outer_->removeWidget(inspector_);
    delete inspector_;
    inspector_ = nullptr;
  }
  if (hooks_.alertInspector) {
    // The inspector gets two ways back into the tab: one closes it, the other filters the table to
    // a process and host.
    inspector_ = hooks_.alertInspector(
        client_, alert, [this] { closeAlert(); },
        [this](std::optional<std::string> p, std::optional<std::string> h) { openConnections(std::move(p), std::move(h)); });
  }
  if (!inspector_) return;
  inspector_->setFixedWidth(360);
  // Made once and then only hidden and shown. It stays in the outer row, so an inspector added
  // after it always lands on its right.
  if (!inspector_divider_) {
    inspector_divider_ = tab_rule(QFrame::VLine, this);
    outer_->addWidget(inspector_divider_);
  }
  inspector_divider_->show();
  outer_->addWidget(inspector_);
}

// alerts_card_ is the padded box, so the card is searched for inside it. If a hook brought another
// kind of widget, nothing is found and nothing is marked.
void ConnectionsTabView::markAlertInCard() {
  // The card marks the alert under investigation, and none once its inspector is closed.
  auto* card = alerts_card_ != nullptr ? alerts_card_->findChild<NewNetworksCard*>() : nullptr;
  if (card != nullptr && card->selected() != alert_) card->setSelected(alert_);
}

// alert_ is cleared before markAlertInCard(), which copies it to the card and so removes the mark.
void ConnectionsTabView::closeAlert() {
  alert_.reset();
  markAlertInCard();
  if (inspector_) {
    outer_->removeWidget(inspector_);
    inspector_->deleteLater();  // the close control that called this may still be on the stack
    // Cleared at once although the widget lives a little longer, so that an alert chosen before
    // the deferred deletion does not delete it a second time.
    inspector_ = nullptr;
  }
  if (inspector_divider_) inspector_divider_->hide();
}

// The set drops duplicates and sorts the names, which gives the menu a steady order and lets
// rebuildProcessMenu() compare two lists directly.
std::vector<std::string> ConnectionsTabView::uniqueProcesses() const {
  std::set<std::string> names;
  for (const auto& c : client_.liveConnections()) names.insert(c.process_name);
  return {names.begin(), names.end()};
}

// Sorted and without duplicates, so redraw() sees a change only when the addresses differ, not
// when the sockets merely come in another order.
std::vector<std::string> ConnectionsTabView::liveAddresses() const {
  std::set<std::string> addresses;
  for (const auto& c : client_.liveConnections()) addresses.insert(c.remote_ip);
  return {addresses.begin(), addresses.end()};
}

// One hit is enough, among process name, address, host name, network label and port. The port is
// matched as text, so "44" finds both 443 and 8443.
bool ConnectionsTabView::matchesSearch(const model::ConnectionSnapshot& socket, const QString& text) {
  if (tab_contains_ignoring_case(socket.process_name, text)) return true;
  const std::string needle = text.toStdString();
  if (socket.remote_ip.find(needle) != std::string::npos) return true;
  if (const auto name = hosts_->name(socket.remote_ip); name && tab_contains_ignoring_case(*name, text)) return true;
  // Places are stored under the form that place_address() gives, so the socket's address is
  // converted before the search. With no place known yet, the network simply doesn't match.
  const auto& places = client_.places();
  if (const auto it = places.find(model::place_address(socket.remote_ip)); it != places.end()) {
    if (const auto label = model::GroupKey::network(&it->second); label && tab_contains_ignoring_case(*label, text)) {
      return true;
    }
  }
  return std::to_string(socket.remote_port).find(needle) != std::string::npos;
}

// The process and host filter is applied first, and the search text then narrows what is left. An
// empty search keeps everything.
std::vector<model::ConnectionSnapshot> ConnectionsTabView::filteredConnections() {
  auto sockets = filter_.apply(client_.liveConnections());
  if (search_text_.isEmpty()) return sockets;
  std::erase_if(sockets, [&](const model::ConnectionSnapshot& s) { return !matchesSearch(s, search_text_); });
  return sockets;
}

QString ConnectionsTabView::countText() const {
  // Counted from the table's own rows: the groups of the filtered sockets.
  std::int64_t sockets = 0;
  // A group adds its children as pairs, a row without children counts as one, and the sockets come
  // from the top rows alone so none is counted twice. A group of 3 children with 7 sockets and a
  // single row with 2 give "9 connections to 4 process–host pairs".
  std::int64_t pairs = 0;
  for (const auto& row : table_->tableModel().rows()) {
    if (row.children) {
      pairs += static_cast<std::int64_t>(row.children->size());
    } else {
      ++pairs;
    }
    sockets += row.sockets;
  }
  return QStringLiteral("%1 connections to %2 process–host pairs").arg(sockets).arg(pairs);
}

// A timer already running is left alone, so further requests join the redraw that is due.
void ConnectionsTabView::scheduleRedraw() {
  if (!redraw_timer_->isActive()) redraw_timer_->start();
}

void ConnectionsTabView::redraw() {
  // This pass covers whatever was scheduled, so the pending one is dropped.
  redraw_timer_->stop();
  const auto addresses = liveAddresses();
  // Places are looked up only when the set of addresses changed and the tab is open.
  // last_addresses_ is stored first because lookUpPlaces() reads it.
  if (live_ && addresses != last_addresses_) {
    last_addresses_ = addresses;
    lookUpPlaces();
  }
  updateNotes();
  rebuildProcessMenu();
  const auto sockets = filteredConnections();
  auto rows = model::connection_rows(sockets, grouping_, client_.places(), client_.topHosts(), sort_order_, locale_);
  table_->setRows(std::move(rows), hosts_, &client_.processNames(), client_.selectedWindow());
  // Decided by all live connections, not the filtered ones: a filter or search that matches
  // nothing leaves an empty table instead of claiming there are no connections.
  table_stack_->setCurrentIndex(client_.liveConnections().empty() ? 1 : 0);
  // Comes after setRows(), since the count is taken from the table's rows.
  updateHeader();
}

void ConnectionsTabView::updateNotes() {
  // Shown only when the client reports the detail as off; while the state is still unknown the
  // note stays hidden.
  off_note_->setVisible(client_.networkDetail() == std::optional<bool>(false));
  if (alerts_card_) alerts_card_->setVisible(!client_.newNetworks().empty());
}

void ConnectionsTabView::updateHeader() {
  const auto set_chip = [](QWidget* chip, QLabel* text, const std::optional<std::string>& value) {
    chip->setVisible(value.has_value());
    if (!value) return;
    const QString shownValue = tab_text(*value);
    // Cut in the middle, so the beginning and the end of a long name stay readable; the tool tip
    // holds the whole value.
    text->setText(text->fontMetrics().elidedText(shownValue, Qt::ElideMiddle, 200));
    text->setToolTip(plain_tool_tip(shownValue));
    if (auto* button = chip->findChild<QToolButton*>(QStringLiteral("removeFilter"))) {
      button->setToolTip(plain_tool_tip(QStringLiteral("Remove filter: ") + shownValue));
      button->setAccessibleName(QStringLiteral("Remove filter: ") + shownValue);
    }
  };
  set_chip(process_chip_, process_chip_text_, filter_.process);
  // The menu and the chip take turns: once a process is chosen, the chip with its remove button
  // stands in the menu's place.
  process_menu_->setVisible(!filter_.process);
  set_chip(host_chip_, host_chip_text_, filter_.host);
  group_menu_->setText(QStringLiteral("Group: ") + tab_group_title(grouping_));
  count_->setText(countText());
  // Measured after the chips, menus and count text are set, because their widths and visibility go
  // into the sum.
  fitCount();
  const bool connected = client_.isConnected();
  live_label_->setText(connected ? QStringLiteral("Live") : QStringLiteral("Not connected"));
  const QColor colour = connected ? AppTheme::green.in(*this) : AppTheme::secondaryText(palette());
  // A style sheet set again restyles the label even when it is the same: only on a change.
  const QString style = QStringLiteral("color: %1;").arg(colour.name());
  if (live_label_->styleSheet() != style) live_label_->setStyleSheet(style);
}

void ConnectionsTabView::rebuildProcessMenu() {
  auto* menu = process_menu_->menu();
  const auto names = uniqueProcesses();
  // The same names keep the same menu: a redraw comes with every push of the daemon.
  const QVariant stored = menu->property("names");
  QStringList list;
  for (const auto& n : names) list << QString::fromStdString(n);
  // The names last used are kept as a property of the menu itself. The first call finds no such
  // property and so builds the menu even when there are no processes.
  if (stored.isValid() && stored.toStringList() == list && !menu->actions().isEmpty()) return;
  menu->setProperty("names", list);
  menu->clear();
  menu->addAction(QStringLiteral("All Processes"), this, [this] {
    auto f = filter_;
    f.process.reset();
    setFilter(f);
  });
  menu->addSeparator();
  for (const auto& name : names) {
    // The filter gets the name as it came, not the shortened menu text, so a long name cut for
    // display still matches its connections.
    menu->addAction(tab_menu_text(name), this, [this, name] {
      auto f = filter_;
      f.process = name;
      setFilter(f);
    });
  }
}

// Reads last_addresses_, so callers must bring that up to date first. Does nothing while
// disconnected.
void ConnectionsTabView::lookUpPlaces() {
  if (!client_.isConnected()) return;
  // Places are kept under the IPv4 form of mapped addresses, as the traffic rows write them.
  std::set<std::string> unique;
  // An address present in both its mapped and its plain form becomes one entry here and is asked
  // for once.
  for (const auto& ip : last_addresses_) unique.insert(model::place_address(ip));
  std::vector<std::string> unknown;
  for (const auto& ip : unique) {
    if (!client_.places().contains(ip)) unknown.push_back(ip);
  }
  // One request per 512 addresses; the client skips those already asked for.
  const std::size_t chunk = core::DaemonClient::kMaxGeoAddresses;
  // The end is capped at the list's size: 1100 unknown addresses go out as 512, 512 and 76. An
  // empty list sends no request.
  for (std::size_t from = 0; from < unknown.size(); from += chunk) {
    const auto to = unknown.begin() + static_cast<std::ptrdiff_t>(std::min(unknown.size(), from + chunk));
    const std::vector<std::string> part(unknown.begin() + static_cast<std::ptrdiff_t>(from), to);
    client_.lookupGeo(part);
  }
}

void ConnectionsTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as a restored window. They are ignored
  // here as in hideEvent(), so minimising and restoring doesn't start everything again.
  if (event->spontaneous() || live_) return;
  live_ = client_.connectionsWhileOpen();
  // The window and the addresses are noted before the requests, so that neither a repeated window
  // signal nor the redraw() below asks for the same things a second time.
  shown_window_ = client_.selectedWindow();
  last_addresses_ = liveAddresses();
  if (client_.isConnected()) {
    client_.fetchTopHosts(500);
    client_.fetchNetworkDetail();
    lookUpPlaces();
  }
  redraw();
}

void ConnectionsTabView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // From here on redraw() looks up no places and a change of window sends no request, until
  // showEvent() fills live_ again.
  live_.reset();
}

// Converts the focus from Qt types to the model's. The id is copied as the 16 bytes of its
// standard form, in the order in which they are written out, and a process or host that is absent
// is left unset.
std::optional<model::ConnectionsFocus> model_focus(const std::optional<ConnectionsFocus>& focus) {
  if (!focus) return std::nullopt;
  model::ConnectionsFocus out;
  const QByteArray bytes = focus->id.toRfc4122();
  for (int i = 0; i < 16 && i < bytes.size(); ++i) out.id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
  if (focus->process) out.process = focus->process->toStdString();
  if (focus->host) out.host = focus->host->toStdString();
  return out;
}

// Works on its own copy of the hooks: each one left empty gets a default, and the completed set is
// stored in the factory that makes the tab.
TabEntry connections_tab_entry(ConnectionsTabView::Hooks hooks) {
  // The app's own views where the caller brings none.
  if (!hooks.diagnose) {
    // Captures the host names pointer itself, not `hooks`, which ends with this function. It may
    // be null, and is passed on as it is.
    hooks.diagnose = [hosts = hooks.hosts](core::DaemonClient& client, QWidget* picker) -> QWidget* {
      DiagnoseView::Options options;
      options.hosts = hosts;
      return new DiagnoseView(client, picker, std::move(options));
    };
  }
  if (!hooks.overview) {
    hooks.overview = [hosts = hooks.hosts, locale = hooks.locale](core::DaemonClient& client, QWidget* picker) {
      ConnectionsOverviewView::Options options;
      // Tries the resolved name first and then the label of the address range. The names object is
      // chosen at each call, the shared one if the caller gave none.
      options.hostName = [hosts](const std::string& ip) -> std::optional<std::string> {
        auto& names = hosts ? *hosts : core::HostNames::shared();
        if (auto name = names.name(ip)) return name;
        return core::HostNames::rangeLabel(ip);
      };
      options.locale = locale;
      return new ConnectionsOverviewView(client, picker, std::move(options));
    };
  }
  if (!hooks.map) {
    hooks.map = [hosts = hooks.hosts, locale = hooks.locale](core::DaemonClient& client, QWidget* picker) -> QWidget* {
      // Chosen once, when the view is made, and used by reference afterwards, so the names object
      // has to outlive the map view.
      auto& names = hosts ? *hosts : core::HostNames::shared();
      ConnectionsMapView::Options options;
      options.hostName = [&names](const std::string& ip) -> std::optional<std::string> {
        if (auto name = names.name(ip)) return name;
        return core::HostNames::rangeLabel(ip);
      };
      options.locale = locale;
      options.names = &names;
      return new ConnectionsMapView(client, picker, std::move(options));
    };
  }
  if (!hooks.healthNote) {
    hooks.healthNote = [](core::DaemonClient& client) -> QWidget* {
      auto* note = new NetworkHealthNote;
      // Set once by hand, since the signal reports only later changes. The note is the
      // connection's context object, so the connection ends when the note is deleted.
      note->setHealth(client.networkHealth());
      QObject::connect(&client, &core::DaemonClient::networkHealthChanged, note,
                       [note](const std::optional<model::NetworkHealth>& health) { note->setHealth(health); });
      return note;
    };
  }
  if (!hooks.alertsCard) {
    hooks.alertsCard = [](core::DaemonClient& client, std::function<void(const model::NewNetworkAlert&)> choose) {
      // The callback needs the card, which doesn't exist until its constructor returns, so both
      // share a holder that is filled afterwards. The holder doesn't own the card and reads null
      // once the card is gone.
      auto card = std::make_shared<QPointer<NewNetworksCard>>();
      *card = new NewNetworksCard(client, [card, choose = std::move(choose)](const model::NewNetworkAlert& alert) {
        if (*card) (*card)->setSelected(alert);
        choose(alert);
      });
      return static_cast<QWidget*>(card->data());
    };
  }
  if (!hooks.alertInspector) {
    // The factories below keep a reference to the client and run later, when the inspector asks
    // for its parts, so the client has to outlive the inspector.
    hooks.alertInspector = [](core::DaemonClient& client, const model::NewNetworkAlert& alert,
                              std::function<void()> onClose, ConnectionsTabView::OpenConnectionsInTab open) -> QWidget* {
      NetworkAlertInspectorView::Factories factories;
      factories.inspector = [&client](const QString& name, std::optional<model::ScoredProcess> live,
                                      std::function<void()> close, std::function<QWidget*()> footer) -> QWidget* {
        return make_app_inspector(name, std::move(live), model::Inspector::Mode::History, client, std::move(close),
                                  std::move(footer));
      };
      factories.trafficCard = [&client, open](const QString& name) -> QWidget* {
        ProcessTrafficCard::OpenConnections to_tab;
        // Without a callback `to_tab` stays empty. A remote address that is absent is passed on as
        // absent, which makes openConnections() clear the host filter.
        if (open) {
          to_tab = [open](const QString& process, const std::optional<QString>& remoteIp) {
            open(process.toStdString(),
                 remoteIp ? std::optional<std::string>(remoteIp->toStdString()) : std::nullopt);
          };
        }
        // Made before the card because the card's constructor takes it, and then given to the card
        // as a child so that both go together.
        auto* namer = new AppHostNamer;
        auto* card = new ProcessTrafficCard(name, client, std::move(to_tab), namer);
        namer->setParent(card);
        return card;
      };
      factories.processMenu = [&client](QMenu& menu, std::int32_t pid, const QString& fallback) {
        fillAppProcessMenu(menu, pid, fallback, client);
      };
      return new NetworkAlertInspectorView(alert, client, std::move(onClose), std::move(factories));
    };
  }
  return TabEntry{[hooks](const TabContext& context) -> QWidget* {
                    // Each tab gets its own copy, because the default row menu below is tied to
                    // one particular tab.
                    auto tab_hooks = hooks;
                    // The row menu needs the tab as its widget, but the hooks are handed over
                    // before the tab exists. The shared pointer is filled right after construction
                    // and becomes null when the tab is deleted.
                    auto host = std::make_shared<QPointer<QWidget>>();
                    if (!tab_hooks.rowMenu) {
                      tab_hooks.rowMenu = [&client = context.client, host](std::int32_t pid, const QString& name,
                                                                           const QPoint& at) {
                        app_process_menu(client, host->data())(pid, name, at);
                      };
                    }
                    auto* tab = new ConnectionsTabView(context.client, model_focus(context.focus), tab_hooks);
                    *host = tab;
                    return tab;
                  },
                  true};
}

}  // namespace ondara::ui
