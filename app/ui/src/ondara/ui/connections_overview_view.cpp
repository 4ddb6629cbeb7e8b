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
#include "ondara/ui/time_window_picker.hpp"
#include "ondara/ui/traffic_bar.hpp"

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
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(whole_) + 2, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(whole_, Qt::ElideMiddle, width()));
  }

 private:
  QString whole_;
};

}  // namespace overview_detail

using namespace overview_detail;

ConnectionsOverviewView::ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading, QWidget* parent)
    : ConnectionsOverviewView(client, leading, Options{}, parent) {}

ConnectionsOverviewView::ConnectionsOverviewView(core::DaemonClient& client, QWidget* leading, Options options,
                                                 QWidget* parent)
    : QWidget(parent), client_(client), options_(std::move(options)) {
  if (!options_.reverseDns) options_.reverseDns = [] { return core::SharedPreferences::reverseDnsEnabled(); };
  if (options_.locale.empty()) options_.locale = QLocale::system().name().toStdString();
  setObjectName(QStringLiteral("connectionsOverview"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The filter bar.
  auto* bar = new QWidget(this);
  auto* bar_row = new QHBoxLayout(bar);
  bar_row->setContentsMargins(12, 6, 12, 6);
  bar_row->setSpacing(8);
  if (leading != nullptr) bar_row->addWidget(leading);
  hint_ = text(QStringLiteral("Click an app, a network or a country to filter"), TextStyle::Caption, true, bar);
  hint_->setObjectName(QStringLiteral("filterHint"));
  bar_row->addWidget(hint_);
  chips_ = new QHBoxLayout;
  chips_->setSpacing(8);
  bar_row->addLayout(chips_);
  bar_row->addStretch(1);
  picker_ = new TimeWindowPicker(client_.selectedWindow(), bar);
  bar_row->addWidget(picker_);
  // The tab asks for the new window's traffic; this view only moves the selection.
  connect(picker_, &TimeWindowPicker::picked, this, [this](model::TimeWindow w) { client_.setSelectedWindow(w); });
  connect(&client_, &core::DaemonClient::selectedWindowChanged, this,
          [this](model::TimeWindow w) { picker_->setSelection(w); });
  column->addWidget(bar);
  column->addWidget(divider(Qt::Horizontal));

  // The body: a note while there are no rows, else the apps column beside the cards.
  body_ = new QStackedWidget(this);
  auto* empty = text(QStringLiteral("No traffic per host in this window"), TextStyle::Caption, true);
  empty->setObjectName(QStringLiteral("noTraffic"));
  empty->setAlignment(Qt::AlignCenter);
  body_->addWidget(empty);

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
  hosts_ = new QGridLayout;
  hosts_->setHorizontalSpacing(12);
  hosts_->setVerticalSpacing(6);
  hosts_column->addLayout(hosts_);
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

void ConnectionsOverviewView::toggle(std::optional<std::string> model::TrafficFilter::*field, const std::string& value) {
  auto& slot = filter_.*field;
  if (slot == value) {
    slot.reset();
  } else {
    slot = value;
  }
  // The row that was clicked is deleted by the rebuild: let its click end first.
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

QWidget* ConnectionsOverviewView::chip(const QString& title, std::function<void()> clear) {
  auto* button = new QToolButton;
  button->setText(literal_ampersands(title) + QStringLiteral("  ✕"));
  button->setFont(AppTheme::font(TextStyle::Caption));
  button->setToolTip(QStringLiteral("Clear this filter"));
  button->setAccessibleName(QStringLiteral("Clear filter: ") + title);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  const QColor tint = palette::faded(palette::blue(*this), 0.15);
  button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(%1,%2,%3,%4); border: none; "
                                       "border-radius: 9px; padding: 2px 8px; }")
                            .arg(tint.red())
                            .arg(tint.green())
                            .arg(tint.blue())
                            .arg(tint.alphaF()));
  connect(button, &QToolButton::clicked, this, [this, clear = std::move(clear)] {
    clear();
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  });
  return button;
}

void ConnectionsOverviewView::rebuildChips() {
  clear_layout(chips_);
  const auto& rows = client_.topHosts();
  hint_->setVisible(!filter_.process && !filter_.organization && !filter_.country);
  if (filter_.process) {
    auto* c = chip(QStringLiteral("App: ") + shown(*filter_.process), [this] { filter_.process.reset(); });
    c->setObjectName(QStringLiteral("chipApp"));
    chips_->addWidget(c);
  }
  if (filter_.organization) {
    const auto label = model::filter_value_label(rows, *filter_.organization, model::GroupDimension::Organization,
                                                 options_.locale);
    auto* c = chip(shown(label), [this] { filter_.organization.reset(); });
    c->setObjectName(QStringLiteral("chipOrganization"));
    chips_->addWidget(c);
  }
  if (filter_.country) {
    const auto label =
        model::filter_value_label(rows, *filter_.country, model::GroupDimension::Country, options_.locale);
    auto* c = chip(shown(label), [this] { filter_.country.reset(); });
    c->setObjectName(QStringLiteral("chipCountry"));
    chips_->addWidget(c);
  }
}

void ConnectionsOverviewView::rebuildApps() {
  clear_layout(apps_);
  const auto slices =
      model::TrafficBreakdown::slices(client_.topHosts(), model::GroupDimension::App, filter_, options_.locale);
  const std::uint64_t largest = slices.empty() ? 0 : slices.front().total();
  for (const auto& slice : slices) {
    auto* row = new SliceRow(slice, largest, filter_.process == slice.id(),
                             QString::fromStdString(model::app_traffic_subtitle(slice.bytes_in, slice.bytes_out)),
                             std::nullopt);
    row->setObjectName(QStringLiteral("appRow"));
    const std::string id = slice.id();
    connect(row, &SliceRow::clicked, this, [this, id] { toggle(&model::TrafficFilter::process, id); });
    apps_->addWidget(row);
  }
  apps_->addStretch(1);
}

void ConnectionsOverviewView::rebuildOrganizations() {
  clear_layout(organizations_);
  const auto share = model::TrafficBreakdown::organizations(client_.topHosts(), filter_);
  std::uint64_t largest = 0;
  if (!share.top.empty()) {
    largest = share.top.front().total();
  } else if (!share.tail.empty()) {
    largest = share.tail.front().total();
  }
  auto addRow = [&](const model::TrafficSlice& slice, QVBoxLayout* into, int indent) {
    auto* line = new QWidget;
    auto* line_row = new QHBoxLayout(line);
    line_row->setContentsMargins(indent, 0, 0, 0);
    line_row->setSpacing(4);
    const double fraction = share.total > 0 ? static_cast<double>(slice.total()) / static_cast<double>(share.total) : 0;
    std::optional<QString> subtitle;
    if (slice.key.detail) subtitle = shown(*slice.key.detail);
    auto* row = new SliceRow(slice, largest, filter_.organization == slice.id(), subtitle, fraction);
    row->setObjectName(QStringLiteral("organizationRow"));
    const std::string id = slice.id();
    connect(row, &SliceRow::clicked, this, [this, id] { toggle(&model::TrafficFilter::organization, id); });
    line_row->addWidget(row, 1);
    if (slice.key.asn) line_row->addWidget(new ASNLink(*slice.key.asn));
    into->addWidget(line);
  };
  for (const auto& slice : share.top) addRow(slice, organizations_, 0);
  if (!share.tail.empty()) {
    auto* toggle_button = new QPushButton;
    toggle_button->setObjectName(QStringLiteral("tailToggle"));
    toggle_button->setFlat(true);
    toggle_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    toggle_button->setToolTip(QStringLiteral("Small networks, where unusual traffic hides"));
    toggle_button->setFont(AppTheme::font(TextStyle::Caption));
    const QString chevron = show_tail_ ? QStringLiteral("⌄") : QStringLiteral("›");
    toggle_button->setText(chevron + QStringLiteral("  ") + QString::fromStdString(model::long_tail_text(share.tail.size())) +
                           QStringLiteral("    ") + QString::fromStdString(model::format::bytes(share.tail_bytes())) +
                           QStringLiteral("  ") +
                           QString::fromStdString(model::tail_share_text(share.tail_bytes(), share.total)));
    toggle_button->setAccessibleName(QString::fromStdString(model::long_tail_text(share.tail.size())));
    toggle_button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 6px; border: none; }"));
    connect(toggle_button, &QPushButton::clicked, this, [this] {
      show_tail_ = !show_tail_;
      QMetaObject::invokeMethod(this, [this] { rebuildOrganizations(); }, Qt::QueuedConnection);
    });
    organizations_->addWidget(toggle_button);
    if (show_tail_) {
      auto* tail = new QWidget;
      tail->setObjectName(QStringLiteral("tailRows"));
      auto* tail_column = new QVBoxLayout(tail);
      tail_column->setContentsMargins(0, 0, 0, 0);
      tail_column->setSpacing(2);
      for (const auto& slice : share.tail) addRow(slice, tail_column, 14);
      organizations_->addWidget(tail);
    }
  }
}

void ConnectionsOverviewView::rebuildCountries() {
  clear_layout(countries_);
  const auto slices =
      model::TrafficBreakdown::slices(client_.topHosts(), model::GroupDimension::Country, filter_, options_.locale);
  const std::uint64_t largest = slices.empty() ? 0 : slices.front().total();
  for (const auto& slice : slices) {
    auto* row = new SliceRow(slice, largest, filter_.country == slice.id(), std::nullopt, std::nullopt);
    row->setObjectName(QStringLiteral("countryRow"));
    const std::string id = slice.id();
    connect(row, &SliceRow::clicked, this, [this, id] { toggle(&model::TrafficFilter::country, id); });
    countries_->addWidget(row);
  }
}

void ConnectionsOverviewView::rebuildHosts() {
  clear_layout(hosts_);
  std::vector<model::HostTraffic> rows;
  for (const auto& row : client_.topHosts()) {
    if (filter_.admits(row)) rows.push_back(row);
  }
  const auto groups = model::HostUsage::group(rows);
  hosts_card_->setSubtitle(QString::fromStdString(model::hosts_subtitle(groups.size())));
  int r = 0;
  const QStringList headers = {QString(), QStringLiteral("Host / IP"), QStringLiteral("Network"), QStringLiteral("Apps"),
                               QStringLiteral("↓ received"), QStringLiteral("↑ sent")};
  for (int c = 0; c < headers.size(); ++c) {
    auto* head = text(headers[c], TextStyle::Caption, true);
    hosts_->addWidget(head, r, c, c >= 4 ? Qt::AlignRight : Qt::AlignLeft);
  }
  ++r;
  hosts_->addWidget(divider(Qt::Horizontal), r++, 0, 1, 6);
  const std::size_t shown_rows = std::min(groups.size(), model::kOverviewHostRows);
  for (std::size_t i = 0; i < shown_rows; ++i) {
    const auto& host = groups[i];
    const bool local = host.place.scope == model::GeoScope::Local;
    hosts_->addWidget(text(QString::fromStdString(local ? std::string("🏠") : model::country_flag(host.place.country)),
                           TextStyle::Caption),
                      r, 0);
    // Address, CDN badge and name.
    auto* cell = new QWidget;
    cell->setObjectName(QStringLiteral("hostCell"));
    auto* cell_column = new QVBoxLayout(cell);
    cell_column->setContentsMargins(0, 0, 0, 0);
    cell_column->setSpacing(0);
    auto* address_row = new QHBoxLayout;
    address_row->setSpacing(6);
    auto* address = text(shown(host.remote_ip), TextStyle::Caption);
    address->setFont(figures(TextStyle::Caption));
    address->setObjectName(QStringLiteral("hostAddress"));
    address_row->addWidget(address);
    if (host.place.cdn) {
      auto* badge = new QLabel(QStringLiteral("CDN"));
      badge->setObjectName(QStringLiteral("cdnBadge"));
      QFont small = badge->font();
      small.setPixelSize(9);
      small.setWeight(QFont::DemiBold);
      badge->setFont(small);
      const QColor indigo = AppTheme::indigo.in(*this);
      badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 3px; padding: 0 4px; }")
                               .arg(indigo.name()));
      badge->setToolTip(QStringLiteral("Anycast or CDN network: the country shows where the address is registered, "
                                       "not where the server is"));
      address_row->addWidget(badge);
    }
    address_row->addStretch(1);
    cell_column->addLayout(address_row);
    if (options_.hostName) {
      if (auto name = options_.hostName(host.remote_ip)) {
        auto* label = new MiddleElided(shown(*name));
        label->setObjectName(QStringLiteral("hostName"));
        label->setFont(AppTheme::font(TextStyle::Caption2));
        QPalette grey = label->palette();
        grey.setColor(QPalette::WindowText, palette::secondary(*this));
        label->setPalette(grey);
        cell_column->addWidget(label);
      }
    }
    hosts_->addWidget(cell, r, 1);
    // Network and its AS link.
    auto* network = new QWidget;
    auto* network_row = new QHBoxLayout(network);
    network_row->setContentsMargins(0, 0, 0, 0);
    network_row->setSpacing(4);
    const auto network_name = model::GroupKey::network(&host.place);
    network_row->addWidget(text(shown(network_name.value_or("—")), TextStyle::Caption, true));
    if (host.place.asn) network_row->addWidget(new ASNLink(*host.place.asn));
    network_row->addStretch(1);
    hosts_->addWidget(network, r, 2);
    // One button per app.
    auto* apps = new QWidget;
    auto* apps_column = new QVBoxLayout(apps);
    apps_column->setContentsMargins(0, 0, 0, 0);
    apps_column->setSpacing(1);
    for (const auto& app : host.apps) {
      auto* button = new QToolButton;
      button->setObjectName(QStringLiteral("hostApp"));
      button->setAutoRaise(true);
      button->setFont(AppTheme::font(TextStyle::Caption));
      button->setText(literal_ampersands(shown(model::host_app_title(app.process, app.bytes_in, app.bytes_out))));
      button->setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; }"));
      button->setCursor(Qt::PointingHandCursor);
      const std::string process = app.process;
      connect(button, &QToolButton::clicked, this, [this, process] { toggle(&model::TrafficFilter::process, process); });
      apps_column->addWidget(button, 0, Qt::AlignLeft);
    }
    hosts_->addWidget(apps, r, 3);
    auto* in = text(QString::fromStdString(model::format::bytes(host.bytes_in())), TextStyle::Caption);
    in->setFont(figures(TextStyle::Caption));
    hosts_->addWidget(in, r, 4, Qt::AlignRight);
    auto* out = text(QString::fromStdString(model::format::bytes(host.bytes_out())), TextStyle::Caption);
    out->setFont(figures(TextStyle::Caption));
    hosts_->addWidget(out, r, 5, Qt::AlignRight);
    ++r;
  }
  hosts_->setColumnStretch(1, 2);
  hosts_->setColumnStretch(2, 1);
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
