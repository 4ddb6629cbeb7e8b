/*
 * Builds the overview page once and refills it from the client's top hosts and the current filter.
 * Each topHostsChanged signal runs rebuild(), which picks the note or the content page and then
 * recomputes the chips, the app, organization, country and host lists, and the footer. A click on
 * a slice, an app button or a filter chip changes filter_ at once but queues the redraw, so the
 * clicked widget is not refilled inside its own signal. Slice rows live in pools that grow on
 * demand: spare ones are hidden, and the keyboard focus follows a slice's id, not its position.
 */
#include "ondara/ui/connections/connections_overview_view.hpp"

#include <algorithm>
#include <array>
#include <numeric>

#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/model/connections/network_views.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/usage/usage.hpp"
#include "ondara/ui/connections/overview_hosts_table.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/as_link.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/traffic_bar.hpp"
#include "ondara/ui/kit/traffic_filter_bar.hpp"

namespace ondara::ui {
namespace overview_detail {

QString shown(const std::string& text) { return QString::fromStdString(model::shown_text(text)); }

QLabel* text(const QString& content, TextStyle style, bool secondary = false, QWidget* parent = nullptr) {
  auto* label = new QLabel(content, parent);
  // Plain text is forced because a QLabel otherwise guesses the format, and a name holding
  // tag-like characters would be rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::font(style));
  if (secondary) {
    QPalette grey = label->palette();
    grey.setColor(QPalette::WindowText, palette::secondary(*label));
    label->setPalette(grey);
  }
  return label;
}

// Figures in the text style; the app's fonts give every digit one advance.
QFont figures(TextStyle style) { return AppTheme::font(style); }

// The index of the row that has the keyboard focus, if any.
std::optional<std::size_t> focused_row(const std::vector<SliceRow*>& rows) {
  // At most one widget has the keyboard focus, so the first hit is the answer. The index is only
  // good until the rows are refilled; callers turn it into a slice id straight away.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->isVisible() && rows[i]->hasFocus()) return i;
  }
  return std::nullopt;
}

// Shows the first `count` rows and hides the rest; a row already as it should be is left alone.
void show_first(const std::vector<SliceRow*>& rows, std::size_t count) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool shown = i < count;
    // The two flags are equal exactly when the row is in the wrong state: hidden but wanted (true,
    // true) or showing but unwanted (false, false). isHidden() is used rather than isVisible()
    // because a row inside a page that is not on screen is not visible even though nobody hid it.
    if (rows[i]->isHidden() == shown) rows[i]->setVisible(shown);
  }
}

// After a list moved, the focus goes to the row that now shows the slice it was on.
void follow_focus(const std::vector<SliceRow*>& rows, const std::string& id, std::size_t count) {
  // Rows from `count` on are spares that still hold an old slice, so they must not be searched. If
  // the id has gone from the list, the focus is left where it is.
  for (std::size_t i = 0; i < count && i < rows.size(); ++i) {
    if (rows[i]->slice().id() == id) {
      if (!rows[i]->hasFocus()) rows[i]->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

}  // namespace overview_detail

using namespace overview_detail;

ConnectionsOverviewView::ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading, QWidget* parent)
    : ConnectionsOverviewView(client, leading, Options{}, parent) {}

ConnectionsOverviewView::~ConnectionsOverviewView() = default;

// The widget tree is made once here; later redraws change only rows, texts and visibility. The
// closing rebuild() uses nearly every member widget, so it has to stay after all of them are
// created.
ConnectionsOverviewView::ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading, Options options,
                                                 QWidget* parent)
    : QWidget(parent), client_(client), options_(std::move(options)) {
  // The default is a function, not a stored value: the preference is read again at each footer
  // rebuild, so a changed setting shows with the next redraw.
  if (!options_.reverseDns) options_.reverseDns = [] { return core::SharedPreferences::reverseDnsEnabled(); };
  if (options_.locale.empty()) options_.locale = QLocale::system().name().toStdString();
  setObjectName(QStringLiteral("connectionsOverview"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  bar_ = new TrafficFilterBar(client_, leading, QStringLiteral("Click an app, a network or a country to filter"), this);
  // Each chip's clear signal is tied to one filter field through a pointer to member, so a single
  // clear() serves all three and the other two fields keep their values.
  connect(bar_, &TrafficFilterBar::appCleared, this, [this] { clear(&model::TrafficFilter::process); });
  connect(bar_, &TrafficFilterBar::organizationCleared, this, [this] { clear(&model::TrafficFilter::organization); });
  connect(bar_, &TrafficFilterBar::countryCleared, this, [this] { clear(&model::TrafficFilter::country); });
  column->addWidget(bar_);
  column->addWidget(traffic_divider(Qt::Horizontal));

  // The body: a note while there are no rows, else the apps column beside the cards.
  body_ = new QStackedWidget(this);
  // The order of the two addWidget calls on body_ matters: the note becomes page 0 and the content
  // page 1, the numbers rebuild() switches between.
  body_->addWidget(no_traffic_note());

  auto* content = new QWidget;
  auto* content_row = new QHBoxLayout(content);
  content_row->setContentsMargins(0, 0, 0, 0);
  content_row->setSpacing(0);
  auto* apps_column = new QWidget;
  // With the 12 pixel margins on both sides, 230 - 12 - 12 = 206 pixels remain for the heading and
  // the list. The list's sideways scroll bar is off, so rows have to fit that width.
  apps_column->setFixedWidth(230);
  auto* apps_layout = new QVBoxLayout(apps_column);
  apps_layout->setContentsMargins(12, 12, 12, 12);
  apps_layout->setSpacing(8);
  auto* apps_head = new QHBoxLayout;
  auto* apps_title = text(QStringLiteral("Apps"), TextStyle::Subheadline);
  QFont semibold = apps_title->font();
  semibold.setWeight(QFont::DemiBold);
  apps_title->setFont(semibold);
  apps_head->addWidget(apps_title);
  apps_head->addStretch(1);
  apps_head->addWidget(new TrafficLegend);
  apps_layout->addLayout(apps_head);
  auto* apps_scroll = new QScrollArea;
  apps_scroll->setWidgetResizable(true);
  apps_scroll->setFrameShape(QFrame::NoFrame);
  apps_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  apps_ = new StackedRows(2);
  apps_->setObjectName(QStringLiteral("appsList"));
  apps_scroll->setWidget(apps_);
  apps_layout->addWidget(apps_scroll, 1);
  content_row->addWidget(apps_column);
  content_row->addWidget(traffic_divider(Qt::Vertical));

  auto* cards_scroll = new QScrollArea;
  cards_scroll->setWidgetResizable(true);
  cards_scroll->setFrameShape(QFrame::NoFrame);
  auto* cards = new QWidget;
  auto* cards_column = new QVBoxLayout(cards);
  cards_column->setContentsMargins(12, 12, 12, 12);
  cards_column->setSpacing(12);
  auto* top_row = new QHBoxLayout;
  top_row->setSpacing(12);
  // The top rows, the long tail's toggle and the tail's rows.
  organizations_ = new StackedRows(2);
  // The toggle is a child of organizations_ like the rows around it, because it is handed to
  // setEntries() as an entry between the top rows and the tail. It starts hidden and shows only
  // when there is a tail.
  tail_toggle_ = new QPushButton(organizations_);
  tail_toggle_->setObjectName(QStringLiteral("tailToggle"));
  tail_toggle_->setFlat(true);
  tail_toggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tail_toggle_->setToolTip(QStringLiteral("Small networks, where unusual traffic hides"));
  tail_toggle_->setFont(AppTheme::font(TextStyle::Caption));
  tail_toggle_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 6px; border: none; }"));
  tail_toggle_->hide();
  connect(tail_toggle_, &QPushButton::clicked, this, [this] {
    show_tail_ = !show_tail_;
    // Queued so that the button's click is over before its text and the rows below it change. With
    // this view as the context object, Qt drops the call if the view is destroyed first.
    QMetaObject::invokeMethod(this, [this] { rebuildOrganizations(); }, Qt::QueuedConnection);
  });
  organizations_card_ =
      new SectionCard(QStringLiteral("By organization"), QStringLiteral("share of bytes"), organizations_);
  organizations_card_->setObjectName(QStringLiteral("organizationsCard"));
  top_row->addWidget(organizations_card_, 1, Qt::AlignTop);
  countries_ = new StackedRows(2);
  auto* countries_card = new SectionCard(QStringLiteral("Countries"), std::nullopt, countries_);
  countries_card->setObjectName(QStringLiteral("countriesCard"));
  countries_card->setMaximumWidth(300);
  // Both cards have stretch 1, but this one stops at 300 pixels. In a row 500 wide, less the 12 of
  // spacing, each gets 244; in one 1000 wide this card gets 300 and the organizations the other
  // 688. The top alignment lets each card keep its own height.
  top_row->addWidget(countries_card, 1, Qt::AlignTop);
  cards_column->addLayout(top_row);
  auto* hosts = new QWidget;
  auto* hosts_column = new QVBoxLayout(hosts);
  hosts_column->setContentsMargins(0, 0, 0, 0);
  hosts_ = new OverviewHostsTable;
  hosts_column->addWidget(hosts_);
  more_ = text(QString(), TextStyle::Caption, true);
  more_->setObjectName(QStringLiteral("moreHosts"));
  hosts_column->addWidget(more_);
  hosts_card_ = new SectionCard(QStringLiteral("Hosts"), QStringLiteral("0 hosts"), hosts);
  hosts_card_->setObjectName(QStringLiteral("hostsCard"));
  cards_column->addWidget(hosts_card_);
  cards_column->addStretch(1);
  cards_scroll->setWidget(cards);
  content_row->addWidget(cards_scroll, 1);
  body_->addWidget(content);
  column->addWidget(body_, 1);
  column->addWidget(traffic_divider(Qt::Horizontal));

  // The footer.
  auto* footer = new QWidget(this);
  auto* footer_row = new QHBoxLayout(footer);
  footer_row->setContentsMargins(16, 8, 16, 8);
  footer_row->setSpacing(24);
  footer_in_ = text(QString(), TextStyle::Body, true, footer);
  footer_in_->setObjectName(QStringLiteral("footerIn"));
  footer_in_->setFont(figures(TextStyle::Body));
  footer_total_ = text(QString(), TextStyle::Title3, false, footer);
  footer_total_->setObjectName(QStringLiteral("footerTotal"));
  QFont total_font = figures(TextStyle::Title3);
  total_font.setWeight(QFont::DemiBold);
  footer_total_->setFont(total_font);
  footer_out_ = text(QString(), TextStyle::Body, true, footer);
  footer_out_->setObjectName(QStringLiteral("footerOut"));
  footer_out_->setFont(figures(TextStyle::Body));
  credit_ = text(QString(), TextStyle::Caption, true, footer);
  credit_->setObjectName(QStringLiteral("creditLine"));
  credit_->setMinimumWidth(0);
  // The Ignored policy together with the zero minimum width keeps a long credit from forcing the
  // window wider; the label takes the width the footer gives it and wraps inside that.
  credit_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  credit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A credit is read whole: in a narrow window it goes onto a second line instead of losing its
  // start.
  credit_->setWordWrap(true);
  footer_row->addWidget(footer_in_);
  footer_row->addWidget(footer_total_);
  footer_row->addWidget(footer_out_);
  footer_row->addStretch(1);
  // The spacer before it has stretch 1, so the credit gets about four fifths of the width the
  // three totals leave: of 500 spare pixels, roughly 400.
  footer_row->addWidget(credit_, 4);
  column->addWidget(footer);

  connect(&client_, &core::DaemonClient::topHostsChanged, this, [this] { rebuild(); });
  // The signal only reports later changes, so rows the client already holds are drawn by this
  // first call.
  rebuild();
}

// Redraws at once, unlike toggle() and clear(). Calling it from a slice row's click handler would
// give that row another slice while its signal is still running.
void ConnectionsOverviewView::setFilter(model::TrafficFilter filter) {
  filter_ = std::move(filter);
  rebuild();
}

void ConnectionsOverviewView::setShowTail(bool show) {
  show_tail_ = show;
  // Only the organizations card depends on show_tail_, so the other parts need no refill.
  rebuildOrganizations();
}

// The field is emptied immediately, while the redraw waits for the event loop. Code that runs in
// between sees the new filter but the old rows.
void ConnectionsOverviewView::clear(std::optional<std::string> model::TrafficFilter::*field) {
  (filter_.*field).reset();
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void ConnectionsOverviewView::toggle(std::optional<std::string> model::TrafficFilter::*field, const std::string& value) {
  auto& slot = filter_.*field;
  // An empty optional never equals a string, so there are three cases. With no country set,
  // clicking "DE" sets it; clicking "DE" again clears it; clicking "FR" while "DE" is set replaces
  // it. The other fields stay as they are, so filters on different dimensions combine.
  if (slot == value) {
    slot.reset();
  } else {
    slot = value;
  }
  // Let the click that led here end before its row is given another slice.
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void ConnectionsOverviewView::rebuild() {
  // The test is on the unfiltered rows: a filter that admits nothing still shows the content page,
  // where its chips can be cleared, rather than the note.
  body_->setCurrentIndex(client_.topHosts().empty() ? 0 : 1);
  rebuildChips();
  rebuildApps();
  rebuildOrganizations();
  rebuildCountries();
  rebuildHosts();
  rebuildFooter();
}

void ConnectionsOverviewView::rebuildChips() {
  const auto& rows = client_.topHosts();
  std::optional<QString> organization;
  if (filter_.organization) {
    // The label is looked up in all rows, not the filtered ones, because the filter holds a slice
    // id rather than the text to show. A field without a filter passes no label.
    organization =
        shown(model::filter_value_label(rows, *filter_.organization, model::GroupDimension::Organization, options_.locale));
  }
  std::optional<QString> country;
  if (filter_.country) {
    country = shown(model::filter_value_label(rows, *filter_.country, model::GroupDimension::Country, options_.locale));
  }
  bar_->setFilter(filter_, organization, country);
}

// Makes a row with an empty placeholder slice. It has no parent yet: the caller must give it one,
// which then owns it, and must call setSlice() before showing it.
SliceRow* ConnectionsOverviewView::makeSliceRow(const QString& name,
                                                std::optional<std::string> model::TrafficFilter::*field) {
  auto* row = new SliceRow(model::TrafficSlice{}, 0, false, std::nullopt, std::nullopt);
  row->setObjectName(name);
  // The row stays; the slice it shows changes, so the click reads it then.
  connect(row, &SliceRow::clicked, this, [this, row, field] { toggle(field, row->slice().id()); });
  return row;
}

void ConnectionsOverviewView::rebuildApps() {
  const auto slices =
      model::TrafficBreakdown::slices(client_.topHosts(), model::GroupDimension::App, filter_, options_.locale);
  // Taking the front as the largest relies on slices() returning the biggest total first. An empty
  // list gives 0, as front() on it would be undefined.
  const std::uint64_t largest = slices.empty() ? 0 : slices.front().total();
  const auto focused = focused_row(app_rows_);
  // The id is copied before anything is refilled, because setSlice() replaces the slice in the
  // same row and hiding a focused row makes Qt move the focus away.
  const std::string focused_id = focused ? app_rows_[*focused]->slice().id() : std::string();
  // The pool only grows. If 5 rows exist and 8 slices arrive, 3 are made; if 4 arrive next, all 8
  // rows stay and show_first() hides the last 4.
  while (app_rows_.size() < slices.size()) {
    auto* row = makeSliceRow(QStringLiteral("appRow"), &model::TrafficFilter::process);
    row->setParent(apps_);
    row->hide();
    app_rows_.push_back(row);
  }
  std::vector<StackedRows::Entry> entries;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& slice = slices[i];
    app_rows_[i]->setSlice(slice, largest, filter_.process == slice.id(),
                           QString::fromStdString(model::app_traffic_subtitle(slice.bytes_in, slice.bytes_out)),
                           std::nullopt);
    entries.push_back({app_rows_[i]});
  }
  show_first(app_rows_, slices.size());
  apps_->setEntries(std::move(entries));
  // Comes last, when the rows hold their new slices and the wanted ones are shown. If the focused
  // app moved from row 2 to row 0, the focus moves to row 0 with it.
  if (focused) follow_focus(app_rows_, focused_id, slices.size());
}

// Row and link are separate children of organizations_, which owns them; the returned struct holds
// plain pointers and can be copied freely. The link's number 0 is a placeholder until setTarget()
// is called, so it stays hidden.
ConnectionsOverviewView::OrganizationLine ConnectionsOverviewView::makeOrganizationLine() {
  OrganizationLine made;
  made.row = makeSliceRow(QStringLiteral("organizationRow"), &model::TrafficFilter::organization);
  made.row->setParent(organizations_);
  made.row->hide();
  made.link = new ASNLink(0, QString(), organizations_);
  made.link->hide();
  return made;
}

// Fills one pool of lines and appends them to `entries`, so the order of calls is the order on
// screen. It runs once for the top organizations and once for the tail, each with its own pool but
// with the same `largest`, which keeps the two lists on one scale.
void ConnectionsOverviewView::showOrganizations(std::vector<OrganizationLine>& pool, const model::OrganizationShare& share,
                                                const std::vector<model::TrafficSlice>& slices,
                                                std::uint64_t largest, int indent, const QString& base,
                                                std::vector<StackedRows::Entry>& entries) {
  std::vector<SliceRow*> rows;
  for (const auto& line : pool) rows.push_back(line.row);
  const auto focused = focused_row(rows);
  const std::string focused_id = focused ? rows[*focused]->slice().id() : std::string();
  while (pool.size() < slices.size()) {
    auto made = makeOrganizationLine();
    pool.push_back(made);
    // `rows` mirrors the pool index by index; without this line follow_focus() could not find a
    // slice that landed in a newly made row.
    rows.push_back(made.row);
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& slice = slices[i];
    const auto& line = pool[i];
    // The share is of the whole total, not of the largest slice: 250 bytes of 1000 give 0.25 even
    // when the largest slice is 500. A total of 0 gives 0 instead of a division by zero.
    const double fraction = share.total > 0 ? static_cast<double>(slice.total()) / static_cast<double>(share.total) : 0;
    std::optional<QString> subtitle;
    if (slice.key.detail) subtitle = shown(*slice.key.detail);
    line.row->setSlice(slice, largest, filter_.organization == slice.id(), subtitle, fraction);
    if (slice.key.asn) line.link->setTarget(*slice.key.asn, base);
    if (line.row->isHidden()) line.row->show();
    // Equal flags mean the link is in the wrong state: hidden although there is an AS number, or
    // showing although there is none. The target was set just before, so a link never appears with
    // the one from an earlier slice.
    if (line.link->isHidden() == slice.key.asn.has_value()) line.link->setVisible(slice.key.asn.has_value());
    entries.push_back({line.row, slice.key.asn ? line.link : nullptr, indent});
  }
  // An empty slice list, as for a collapsed tail, hides the whole pool here. A focused tail row
  // then has no successor, and follow_focus() does nothing.
  for (std::size_t i = slices.size(); i < pool.size(); ++i) {
    if (!pool[i].row->isHidden()) pool[i].row->hide();
    if (!pool[i].link->isHidden()) pool[i].link->hide();
  }
  if (focused) follow_focus(rows, focused_id, slices.size());
}

void ConnectionsOverviewView::rebuildOrganizations() {
  const auto share = model::TrafficBreakdown::organizations(client_.topHosts(), filter_);
  std::uint64_t largest = 0;
  if (!share.top.empty()) {
    // The first top slice sets the scale; the tail's first one does so only when there is no top
    // slice. With neither, the value stays 0.
    largest = share.top.front().total();
  } else if (!share.tail.empty()) {
    largest = share.tail.front().total();
  }
  // Read once for both lists, so that all links of one redraw share the same base.
  const QString base = ASDetails::base();
  std::vector<StackedRows::Entry> entries;
  showOrganizations(top_lines_, share, share.top, largest, 0, base, entries);
  if (tail_toggle_->isHidden() == !share.tail.empty()) tail_toggle_->setVisible(!share.tail.empty());
  const bool tail_shown = !share.tail.empty() && show_tail_;
  if (!share.tail.empty()) {
    const QString chevron = show_tail_ ? QStringLiteral("⌄") : QStringLiteral("›");
    const QString tail_text = QString::fromStdString(model::long_tail_text(share.tail.size()));
    const QString toggle_text = chevron + QStringLiteral("  ") + tail_text + QStringLiteral("    ") +
                                QString::fromStdString(model::format::bytes(share.tail_bytes())) + QStringLiteral("  ") +
                                QString::fromStdString(model::tail_share_text(share.tail_bytes(), share.total));
    // Unchanged texts are not set again, which spares needless updates on a redraw. The accessible
    // name leaves out the chevron, the bytes and the share, so a screen reader gets only the
    // tail's description.
    if (toggle_text != tail_toggle_->text()) tail_toggle_->setText(toggle_text);
    if (tail_text != tail_toggle_->accessibleName()) tail_toggle_->setAccessibleName(tail_text);
    entries.push_back({tail_toggle_});
  }
  // The tail's rows are filled only while they show.
  showOrganizations(tail_lines_, share, tail_shown ? share.tail : std::vector<model::TrafficSlice>{}, largest, 14, base,
                    entries);
  // Only now are the entries complete and in order: top rows, the toggle if there is a tail, then
  // the tail's rows if it is open.
  organizations_->setEntries(std::move(entries));
}

// Works as rebuildApps() does, with the same pool growth and focus handling, but country rows
// carry no subtitle.
void ConnectionsOverviewView::rebuildCountries() {
  const auto slices =
      model::TrafficBreakdown::slices(client_.topHosts(), model::GroupDimension::Country, filter_, options_.locale);
  const std::uint64_t largest = slices.empty() ? 0 : slices.front().total();
  const auto focused = focused_row(country_rows_);
  const std::string focused_id = focused ? country_rows_[*focused]->slice().id() : std::string();
  while (country_rows_.size() < slices.size()) {
    auto* row = makeSliceRow(QStringLiteral("countryRow"), &model::TrafficFilter::country);
    row->setParent(countries_);
    row->hide();
    country_rows_.push_back(row);
  }
  std::vector<StackedRows::Entry> entries;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& slice = slices[i];
    country_rows_[i]->setSlice(slice, largest, filter_.country == slice.id(), std::nullopt, std::nullopt);
    entries.push_back({country_rows_[i]});
  }
  show_first(country_rows_, slices.size());
  countries_->setEntries(std::move(entries));
  if (focused) follow_focus(country_rows_, focused_id, slices.size());
}

void ConnectionsOverviewView::rebuildHosts() {
  std::vector<model::HostTraffic> rows;
  for (const auto& row : client_.topHosts()) {
    // Filtering comes before grouping, so a host's bytes and apps count only the rows the filter
    // admits, and a host with none of them does not appear.
    if (filter_.admits(row)) rows.push_back(row);
  }
  const auto groups = model::HostUsage::group(rows);
  hosts_card_->setSubtitle(QString::fromStdString(model::hosts_subtitle(groups.size())));
  // Only the table is capped. The card's subtitle and the line below the table are given the full
  // number of groups.
  const std::size_t shown_rows = std::min(groups.size(), model::kOverviewHostRows);
  const QString base = shown_rows > 0 ? ASDetails::base() : QString();
  const auto made_app = [this](HostAppButton* button) {
    // The button is asked for its process when clicked, not when connected, because setApp() can
    // give the same button another app on a later redraw.
    connect(button, &QToolButton::clicked, this,
            [this, button] { toggle(&model::TrafficFilter::process, button->process()); });
  };
  for (std::size_t i = 0; i < shown_rows; ++i) {
    const auto& host = groups[i];
    OverviewHostRow& line = hosts_->row(i);
    const bool local = host.place.scope == model::GeoScope::Local;
    OverviewHostRow::Host shown_host;
    // A local address shows a house in place of a country flag.
    shown_host.flag = QString::fromStdString(local ? std::string("🏠") : model::country_flag(host.place.country));
    shown_host.address = shown(host.remote_ip);
    shown_host.cdn = host.place.cdn;
    std::optional<std::string> name;
    // The name lookup is optional: without the callback, or when it finds nothing, the row's name
    // stays unset.
    if (options_.hostName) name = options_.hostName(host.remote_ip);
    if (name) shown_host.name = shown(*name);
    shown_host.network = shown(model::GroupKey::network(&host.place).value_or("—"));
    shown_host.asn = host.place.asn;
    shown_host.bytes_in = QString::fromStdString(model::format::bytes(host.bytes_in()));
    shown_host.bytes_out = QString::fromStdString(model::format::bytes(host.bytes_out()));
    line.setHost(shown_host, base);
    line.showApps(host.apps.size(), made_app);
    // showApps() has to run first with the number of apps, since the loop indexes the buttons by
    // the host's apps and needs one for each.
    const auto apps = line.apps();
    for (std::size_t a = 0; a < host.apps.size(); ++a) apps[a]->setApp(host.apps[a]);
  }
  hosts_->refilled(shown_rows);
  const auto more = model::more_hosts_text(groups.size());
  // No text means nothing more to tell: the label is hidden and its text emptied. As with the
  // rows, equal flags mean that its visibility has to change.
  if (more_->isHidden() == more.has_value()) more_->setVisible(more.has_value());
  const QString more_text = QString::fromStdString(more.value_or(""));
  if (more_text != more_->text()) more_->setText(more_text);
}

// The totals follow the filter, like the lists above, so clicking an app narrows the footer to
// that app's bytes. The credit line does not depend on the filter, only on the reverse DNS
// setting.
void ConnectionsOverviewView::rebuildFooter() {
  const auto totals = model::TrafficBreakdown::totals(client_.topHosts(), filter_);
  footer_in_->setText(QStringLiteral("↓ ") + QString::fromStdString(model::format::bytes(totals.bytes_in)));
  footer_total_->setText(QString::fromStdString(model::format::bytes(totals.total())));
  footer_out_->setText(QStringLiteral("↑ ") + QString::fromStdString(model::format::bytes(totals.bytes_out)));
  credit_->setText(QString::fromStdString(model::overview_credit_line(options_.reverseDns())));
}

}  // namespace ondara::ui
