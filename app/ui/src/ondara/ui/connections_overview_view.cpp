#include "ondara/ui/connections_overview_view.hpp"

#include <QtCore/QLocale>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/daemon_client.hpp"
#include "ondara/core/shared_preferences.hpp"
#include "ondara/model/format.hpp"
#include "ondara/model/network_views.hpp"
#include "ondara/model/shown_text.hpp"
#include "ondara/model/usage.hpp"
#include "ondara/ui/layout_clearing.hpp"
#include "ondara/ui/app_theme.hpp"
#include "ondara/ui/as_link.hpp"
#include "ondara/ui/section_card.hpp"
#include "ondara/ui/shell_palette.hpp"
#include "ondara/ui/traffic_bar.hpp"
#include "ondara/ui/traffic_filter_bar.hpp"

namespace ondara::ui {
namespace overview_detail {

QString shown(const std::string& text) { return QString::fromStdString(model::shown_text(text)); }

QLabel* text(const QString& content, TextStyle style, bool secondary = false, QWidget* parent = nullptr) {
  auto* label = new QLabel(content, parent);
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

QFrame* divider(Qt::Orientation orientation) {
  auto* line = new QFrame;
  line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

// A line of text cut in the middle to fit, for host names.
class MiddleElided final : public QLabel {
 public:
  explicit MiddleElided(const QString& whole) : whole_(whole) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(60);
    setToolTip(whole.toHtmlEscaped());
    setText(whole);
  }
  void setWhole(const QString& whole) {
    if (whole == whole_) return;
    whole_ = whole;
    setToolTip(whole.toHtmlEscaped());
    updateGeometry();
    setText(fontMetrics().elidedText(whole_, Qt::ElideMiddle, width()));
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(whole_) + 2, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(whole_, Qt::ElideMiddle, width()));
  }

 private:
  QString whole_;
};

// An app of a host row: a flat button titled with the process and its bytes; it remembers the
// process it filters by, so it can be reused for another app.
class HostAppButton final : public QToolButton {
 public:
  HostAppButton() {
    setObjectName(QStringLiteral("hostApp"));
    setAutoRaise(true);
    setFont(AppTheme::font(TextStyle::Caption));
    setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; }"));
    setCursor(Qt::PointingHandCursor);
  }
  void setApp(const model::HostUsage::App& app) {
    process_ = app.process;
    setText(literal_ampersands(shown(model::host_app_title(app.process, app.bytes_in, app.bytes_out))));
  }
  const std::string& process() const { return process_; }

 private:
  std::string process_;
};

// The index of the row that has the keyboard focus, if any.
std::optional<std::size_t> focused_row(const std::vector<SliceRow*>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->isVisible() && rows[i]->hasFocus()) return i;
  }
  return std::nullopt;
}

// After a list moved, the focus goes to the row that now shows the slice it was on.
void follow_focus(const std::vector<SliceRow*>& rows, const std::string& id, std::size_t count) {
  for (std::size_t i = 0; i < count && i < rows.size(); ++i) {
    if (rows[i]->slice().id() == id) {
      if (!rows[i]->hasFocus()) rows[i]->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

}  // namespace overview_detail

// The six cells of one host row of the grid, made once and reused.
struct ConnectionsOverviewView::HostLine {
  QLabel* flag = nullptr;
  QWidget* cell = nullptr;
  QLabel* address = nullptr;
  QLabel* badge = nullptr;
  overview_detail::MiddleElided* name = nullptr;
  QWidget* network = nullptr;
  QLabel* network_name = nullptr;
  ASNLink* link = nullptr;
  QWidget* apps = nullptr;
  QVBoxLayout* apps_column = nullptr;
  std::vector<overview_detail::HostAppButton*> app_buttons;
  QLabel* in = nullptr;
  QLabel* out = nullptr;

  void setVisible(bool visible) const {
    for (QWidget* w : {static_cast<QWidget*>(flag), cell, network, apps, static_cast<QWidget*>(in),
                       static_cast<QWidget*>(out)}) {
      w->setVisible(visible);
    }
  }
};

using namespace overview_detail;

ConnectionsOverviewView::ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading, QWidget* parent)
    : ConnectionsOverviewView(client, leading, Options{}, parent) {}

ConnectionsOverviewView::~ConnectionsOverviewView() = default;

ConnectionsOverviewView::ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading, Options options,
                                                 QWidget* parent)
    : QWidget(parent), client_(client), options_(std::move(options)) {
  if (!options_.reverseDns) options_.reverseDns = [] { return core::SharedPreferences::reverseDnsEnabled(); };
  if (options_.locale.empty()) options_.locale = QLocale::system().name().toStdString();
  setObjectName(QStringLiteral("connectionsOverview"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  bar_ = new TrafficFilterBar(client_, leading, QStringLiteral("Click an app, a network or a country to filter"), this);
  connect(bar_, &TrafficFilterBar::appCleared, this, [this] { clear(&model::TrafficFilter::process); });
  connect(bar_, &TrafficFilterBar::organizationCleared, this, [this] { clear(&model::TrafficFilter::organization); });
  connect(bar_, &TrafficFilterBar::countryCleared, this, [this] { clear(&model::TrafficFilter::country); });
  column->addWidget(bar_);
  column->addWidget(divider(Qt::Horizontal));

  // The body: a note while there are no rows, else the apps column beside the cards.
  body_ = new QStackedWidget(this);
  body_->addWidget(no_traffic_note());

  auto* content = new QWidget;
  auto* content_row = new QHBoxLayout(content);
  content_row->setContentsMargins(0, 0, 0, 0);
  content_row->setSpacing(0);
  auto* apps_column = new QWidget;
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
  auto* apps_list = new QWidget;
  apps_list->setObjectName(QStringLiteral("appsList"));
  apps_ = new QVBoxLayout(apps_list);
  apps_->setContentsMargins(0, 0, 0, 0);
  apps_->setSpacing(2);
  apps_->addStretch(1);
  apps_scroll->setWidget(apps_list);
  apps_layout->addWidget(apps_scroll, 1);
  content_row->addWidget(apps_column);
  content_row->addWidget(divider(Qt::Vertical));

  auto* cards_scroll = new QScrollArea;
  cards_scroll->setWidgetResizable(true);
  cards_scroll->setFrameShape(QFrame::NoFrame);
  auto* cards = new QWidget;
  auto* cards_column = new QVBoxLayout(cards);
  cards_column->setContentsMargins(12, 12, 12, 12);
  cards_column->setSpacing(12);
  auto* top_row = new QHBoxLayout;
  top_row->setSpacing(12);
  auto* organizations = new QWidget;
  organizations_ = new QVBoxLayout(organizations);
  organizations_->setContentsMargins(0, 0, 0, 0);
  organizations_->setSpacing(2);
  // The long tail's toggle and its rows follow the top rows.
  tail_toggle_ = new QPushButton;
  tail_toggle_->setObjectName(QStringLiteral("tailToggle"));
  tail_toggle_->setFlat(true);
  tail_toggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  tail_toggle_->setToolTip(QStringLiteral("Small networks, where unusual traffic hides"));
  tail_toggle_->setFont(AppTheme::font(TextStyle::Caption));
  tail_toggle_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 6px; border: none; }"));
  connect(tail_toggle_, &QPushButton::clicked, this, [this] {
    show_tail_ = !show_tail_;
    QMetaObject::invokeMethod(this, [this] { rebuildOrganizations(); }, Qt::QueuedConnection);
  });
  organizations_->addWidget(tail_toggle_);
  tail_ = new QWidget;
  tail_->setObjectName(QStringLiteral("tailRows"));
  tail_column_ = new QVBoxLayout(tail_);
  tail_column_->setContentsMargins(0, 0, 0, 0);
  tail_column_->setSpacing(2);
  organizations_->addWidget(tail_);
  organizations_card_ = new SectionCard(QStringLiteral("By organization"), QStringLiteral("share of bytes"), organizations);
  organizations_card_->setObjectName(QStringLiteral("organizationsCard"));
  top_row->addWidget(organizations_card_, 1, Qt::AlignTop);
  auto* countries = new QWidget;
  countries_ = new QVBoxLayout(countries);
  countries_->setContentsMargins(0, 0, 0, 0);
  countries_->setSpacing(2);
  auto* countries_card = new SectionCard(QStringLiteral("Countries"), std::nullopt, countries);
  countries_card->setObjectName(QStringLiteral("countriesCard"));
  countries_card->setMaximumWidth(300);
  top_row->addWidget(countries_card, 1, Qt::AlignTop);
  cards_column->addLayout(top_row);
  auto* hosts = new QWidget;
  auto* hosts_column = new QVBoxLayout(hosts);
  hosts_column->setContentsMargins(0, 0, 0, 0);
  hosts_grid_ = new QWidget;
  hosts_ = new QGridLayout(hosts_grid_);
  hosts_->setContentsMargins(0, 0, 0, 0);
  hosts_->setHorizontalSpacing(12);
  hosts_->setVerticalSpacing(6);
  const QStringList headers = {QString(), QStringLiteral("Host / IP"), QStringLiteral("Network"), QStringLiteral("Apps"),
                               QStringLiteral("↓ received"), QStringLiteral("↑ sent")};
  for (int c = 0; c < headers.size(); ++c) {
    hosts_->addWidget(text(headers[c], TextStyle::Caption, true), 0, c, c >= 4 ? Qt::AlignRight : Qt::AlignLeft);
  }
  hosts_->addWidget(divider(Qt::Horizontal), 1, 0, 1, 6);
  hosts_->setColumnStretch(1, 2);
  hosts_->setColumnStretch(2, 1);
  hosts_column->addWidget(hosts_grid_);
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
  column->addWidget(divider(Qt::Horizontal));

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
  credit_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  credit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  footer_row->addWidget(footer_in_);
  footer_row->addWidget(footer_total_);
  footer_row->addWidget(footer_out_);
  footer_row->addStretch(1);
  footer_row->addWidget(credit_, 4);
  column->addWidget(footer);

  connect(&client_, &core::DaemonClient::topHostsChanged, this, [this] { rebuild(); });
  rebuild();
}

void ConnectionsOverviewView::setFilter(model::TrafficFilter filter) {
  filter_ = std::move(filter);
  rebuild();
}

void ConnectionsOverviewView::setShowTail(bool show) {
  show_tail_ = show;
  rebuildOrganizations();
}

void ConnectionsOverviewView::clear(std::optional<std::string> model::TrafficFilter::*field) {
  (filter_.*field).reset();
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void ConnectionsOverviewView::toggle(std::optional<std::string> model::TrafficFilter::*field, const std::string& value) {
  auto& slot = filter_.*field;
  if (slot == value) {
    slot.reset();
  } else {
    slot = value;
  }
  // Let the click that led here end before its row is given another slice.
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void ConnectionsOverviewView::rebuild() {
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
    organization =
        shown(model::filter_value_label(rows, *filter_.organization, model::GroupDimension::Organization, options_.locale));
  }
  std::optional<QString> country;
  if (filter_.country) {
    country = shown(model::filter_value_label(rows, *filter_.country, model::GroupDimension::Country, options_.locale));
  }
  bar_->setFilter(filter_, organization, country);
}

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
  const std::uint64_t largest = slices.empty() ? 0 : slices.front().total();
  const auto focused = focused_row(app_rows_);
  const std::string focused_id = focused ? app_rows_[*focused]->slice().id() : std::string();
  while (app_rows_.size() < slices.size()) {
    auto* row = makeSliceRow(QStringLiteral("appRow"), &model::TrafficFilter::process);
    apps_->insertWidget(static_cast<int>(app_rows_.size()), row);
    app_rows_.push_back(row);
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& slice = slices[i];
    app_rows_[i]->setSlice(slice, largest, filter_.process == slice.id(),
                           QString::fromStdString(model::app_traffic_subtitle(slice.bytes_in, slice.bytes_out)),
                           std::nullopt);
    app_rows_[i]->setVisible(true);
  }
  for (std::size_t i = slices.size(); i < app_rows_.size(); ++i) app_rows_[i]->setVisible(false);
  if (focused) follow_focus(app_rows_, focused_id, slices.size());
}

ConnectionsOverviewView::OrganizationLine ConnectionsOverviewView::makeOrganizationLine(int indent) {
  OrganizationLine made;
  made.line = new QWidget;
  auto* line_row = new QHBoxLayout(made.line);
  line_row->setContentsMargins(indent, 0, 0, 0);
  line_row->setSpacing(4);
  made.row = makeSliceRow(QStringLiteral("organizationRow"), &model::TrafficFilter::organization);
  line_row->addWidget(made.row, 1);
  made.link = new ASNLink(0, QString());
  line_row->addWidget(made.link);
  return made;
}

void ConnectionsOverviewView::showOrganizations(std::vector<OrganizationLine>& pool, QVBoxLayout* into,
                                                const model::OrganizationShare& share,
                                                const std::vector<model::TrafficSlice>& slices,
                                                std::uint64_t largest, int indent, const QString& base) {
  std::vector<SliceRow*> rows;
  for (const auto& line : pool) rows.push_back(line.row);
  const auto focused = focused_row(rows);
  const std::string focused_id = focused ? rows[*focused]->slice().id() : std::string();
  while (pool.size() < slices.size()) {
    auto made = makeOrganizationLine(indent);
    // Before the tail's toggle and rows, in the top list.
    into->insertWidget(static_cast<int>(pool.size()), made.line);
    pool.push_back(made);
    rows.push_back(made.row);
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& slice = slices[i];
    const auto& line = pool[i];
    const double fraction = share.total > 0 ? static_cast<double>(slice.total()) / static_cast<double>(share.total) : 0;
    std::optional<QString> subtitle;
    if (slice.key.detail) subtitle = shown(*slice.key.detail);
    line.row->setSlice(slice, largest, filter_.organization == slice.id(), subtitle, fraction);
    if (slice.key.asn) line.link->setTarget(*slice.key.asn, base);
    line.link->setVisible(slice.key.asn.has_value());
    line.line->setVisible(true);
  }
  for (std::size_t i = slices.size(); i < pool.size(); ++i) pool[i].line->setVisible(false);
  if (focused) follow_focus(rows, focused_id, slices.size());
}

void ConnectionsOverviewView::rebuildOrganizations() {
  const auto share = model::TrafficBreakdown::organizations(client_.topHosts(), filter_);
  std::uint64_t largest = 0;
  if (!share.top.empty()) {
    largest = share.top.front().total();
  } else if (!share.tail.empty()) {
    largest = share.tail.front().total();
  }
  const QString base = ASDetails::base();
  showOrganizations(top_lines_, organizations_, share, share.top, largest, 0, base);
  tail_toggle_->setVisible(!share.tail.empty());
  const bool tail_shown = !share.tail.empty() && show_tail_;
  if (!share.tail.empty()) {
    const QString chevron = show_tail_ ? QStringLiteral("⌄") : QStringLiteral("›");
    const QString tail_text = QString::fromStdString(model::long_tail_text(share.tail.size()));
    tail_toggle_->setText(chevron + QStringLiteral("  ") + tail_text + QStringLiteral("    ") +
                          QString::fromStdString(model::format::bytes(share.tail_bytes())) + QStringLiteral("  ") +
                          QString::fromStdString(model::tail_share_text(share.tail_bytes(), share.total)));
    tail_toggle_->setAccessibleName(tail_text);
  }
  // The tail's rows are filled only while they show.
  showOrganizations(tail_lines_, tail_column_, share, tail_shown ? share.tail : std::vector<model::TrafficSlice>{},
                    largest, 14, base);
  tail_->setVisible(tail_shown);
}

void ConnectionsOverviewView::rebuildCountries() {
  const auto slices =
      model::TrafficBreakdown::slices(client_.topHosts(), model::GroupDimension::Country, filter_, options_.locale);
  const std::uint64_t largest = slices.empty() ? 0 : slices.front().total();
  const auto focused = focused_row(country_rows_);
  const std::string focused_id = focused ? country_rows_[*focused]->slice().id() : std::string();
  while (country_rows_.size() < slices.size()) {
    auto* row = makeSliceRow(QStringLiteral("countryRow"), &model::TrafficFilter::country);
    countries_->addWidget(row);
    country_rows_.push_back(row);
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const auto& slice = slices[i];
    country_rows_[i]->setSlice(slice, largest, filter_.country == slice.id(), std::nullopt, std::nullopt);
    country_rows_[i]->setVisible(true);
  }
  for (std::size_t i = slices.size(); i < country_rows_.size(); ++i) country_rows_[i]->setVisible(false);
  if (focused) follow_focus(country_rows_, focused_id, slices.size());
}

ConnectionsOverviewView::HostLine& ConnectionsOverviewView::hostLine(std::size_t index) {
  while (host_lines_.size() <= index) {
    auto made = std::make_unique<HostLine>();
    auto& line = *made;
    line.flag = text(QString(), TextStyle::Caption);
    // Address, CDN badge and name.
    line.cell = new QWidget;
    line.cell->setObjectName(QStringLiteral("hostCell"));
    auto* cell_column = new QVBoxLayout(line.cell);
    cell_column->setContentsMargins(0, 0, 0, 0);
    cell_column->setSpacing(0);
    auto* address_row = new QHBoxLayout;
    address_row->setSpacing(6);
    line.address = text(QString(), TextStyle::Caption);
    line.address->setFont(figures(TextStyle::Caption));
    line.address->setObjectName(QStringLiteral("hostAddress"));
    address_row->addWidget(line.address);
    line.badge = new QLabel(QStringLiteral("CDN"));
    line.badge->setObjectName(QStringLiteral("cdnBadge"));
    QFont small = line.badge->font();
    small.setPixelSize(9);
    small.setWeight(QFont::DemiBold);
    line.badge->setFont(small);
    line.badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 3px; padding: 0 4px; }")
                                  .arg(AppTheme::indigo.in(*this).name()));
    line.badge->setToolTip(QStringLiteral("Anycast or CDN network: the country shows where the address is registered, "
                                          "not where the server is"));
    line.badge->hide();
    address_row->addWidget(line.badge);
    address_row->addStretch(1);
    cell_column->addLayout(address_row);
    line.name = new MiddleElided(QString());
    line.name->setObjectName(QStringLiteral("hostName"));
    line.name->setFont(AppTheme::font(TextStyle::Caption2));
    QPalette grey = line.name->palette();
    grey.setColor(QPalette::WindowText, palette::secondary(*this));
    line.name->setPalette(grey);
    line.name->hide();
    cell_column->addWidget(line.name);
    // Network and its AS link.
    line.network = new QWidget;
    auto* network_row = new QHBoxLayout(line.network);
    network_row->setContentsMargins(0, 0, 0, 0);
    network_row->setSpacing(4);
    line.network_name = text(QString(), TextStyle::Caption, true);
    network_row->addWidget(line.network_name);
    line.link = new ASNLink(0, QString());
    line.link->hide();
    network_row->addWidget(line.link);
    network_row->addStretch(1);
    // One button per app, made as hosts with more apps come.
    line.apps = new QWidget;
    line.apps_column = new QVBoxLayout(line.apps);
    line.apps_column->setContentsMargins(0, 0, 0, 0);
    line.apps_column->setSpacing(1);
    line.in = text(QString(), TextStyle::Caption);
    line.in->setFont(figures(TextStyle::Caption));
    line.out = text(QString(), TextStyle::Caption);
    line.out->setFont(figures(TextStyle::Caption));
    // Under the header and its divider.
    const int r = static_cast<int>(host_lines_.size()) + 2;
    hosts_->addWidget(line.flag, r, 0);
    hosts_->addWidget(line.cell, r, 1);
    hosts_->addWidget(line.network, r, 2);
    hosts_->addWidget(line.apps, r, 3);
    hosts_->addWidget(line.in, r, 4, Qt::AlignRight);
    hosts_->addWidget(line.out, r, 5, Qt::AlignRight);
    host_lines_.push_back(std::move(made));
  }
  return *host_lines_[index];
}

void ConnectionsOverviewView::rebuildHosts() {
  std::vector<model::HostTraffic> rows;
  for (const auto& row : client_.topHosts()) {
    if (filter_.admits(row)) rows.push_back(row);
  }
  const auto groups = model::HostUsage::group(rows);
  hosts_card_->setSubtitle(QString::fromStdString(model::hosts_subtitle(groups.size())));
  const std::size_t shown_rows = std::min(groups.size(), model::kOverviewHostRows);
  const QString base = shown_rows > 0 ? ASDetails::base() : QString();
  for (std::size_t i = 0; i < shown_rows; ++i) {
    const auto& host = groups[i];
    HostLine& line = hostLine(i);
    const bool local = host.place.scope == model::GeoScope::Local;
    line.flag->setText(QString::fromStdString(local ? std::string("🏠") : model::country_flag(host.place.country)));
    line.address->setText(shown(host.remote_ip));
    line.badge->setVisible(host.place.cdn);
    std::optional<std::string> name;
    if (options_.hostName) name = options_.hostName(host.remote_ip);
    line.name->setWhole(name ? shown(*name) : QString());
    line.name->setVisible(name.has_value());
    line.network_name->setText(shown(model::GroupKey::network(&host.place).value_or("—")));
    if (host.place.asn) line.link->setTarget(*host.place.asn, base);
    line.link->setVisible(host.place.asn.has_value());
    while (line.app_buttons.size() < host.apps.size()) {
      auto* button = new HostAppButton;
      connect(button, &QToolButton::clicked, this,
              [this, button] { toggle(&model::TrafficFilter::process, button->process()); });
      line.apps_column->addWidget(button, 0, Qt::AlignLeft);
      line.app_buttons.push_back(button);
    }
    for (std::size_t a = 0; a < line.app_buttons.size(); ++a) {
      if (a < host.apps.size()) line.app_buttons[a]->setApp(host.apps[a]);
      line.app_buttons[a]->setVisible(a < host.apps.size());
    }
    line.in->setText(QString::fromStdString(model::format::bytes(host.bytes_in())));
    line.out->setText(QString::fromStdString(model::format::bytes(host.bytes_out())));
    line.setVisible(true);
  }
  for (std::size_t i = shown_rows; i < host_lines_.size(); ++i) host_lines_[i]->setVisible(false);
  const auto more = model::more_hosts_text(groups.size());
  more_->setVisible(more.has_value());
  more_->setText(QString::fromStdString(more.value_or("")));
}

void ConnectionsOverviewView::rebuildFooter() {
  const auto totals = model::TrafficBreakdown::totals(client_.topHosts(), filter_);
  footer_in_->setText(QStringLiteral("↓ ") + QString::fromStdString(model::format::bytes(totals.bytes_in)));
  footer_total_->setText(QString::fromStdString(model::format::bytes(totals.total())));
  footer_out_->setText(QStringLiteral("↑ ") + QString::fromStdString(model::format::bytes(totals.bytes_out)));
  credit_->setText(QString::fromStdString(model::overview_credit_line(options_.reverseDns())));
}

}  // namespace ondara::ui
