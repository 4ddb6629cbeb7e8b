// The traffic overview, the traffic bar, the new-network alerts and the sidebar's addresses,
// offscreen against the fake daemon (whose request log is read back) or a hand-driven identity.
#include <gtest/gtest.h>

#include <QtWidgets/QStyle>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <QtGui/QClipboard>
#include <QtGui/QHelpEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>

#include "../shell/shell_test_support.hpp"
#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/connections/connections_overview_view.hpp"
#include "ondara/ui/connections/new_networks_card.hpp"
#include "ondara/ui/connections/overview_hosts_table.hpp"
#include "ondara/ui/inspector/app_panels.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/inspector/process_traffic_card.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/as_link.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/time_window_picker.hpp"
#include "ondara/ui/kit/traffic_bar.hpp"
#include "ondara/ui/shell/network_hooks.hpp"
#include "ondara/ui/shell/sidebar_network_view.hpp"

namespace ondara::ui::network_views_test {
namespace {

using ondac::cli::testing::FakeDaemon;
using ondac::cli::testing::MethodScript;
using ondac::cli::testing::reply_error;
using ondac::cli::testing::reply_result;
using testing::run_until;

std::string row(const std::string& process, const std::string& ip, std::uint64_t in, std::uint64_t out,
                const std::string& place = "") {
  return R"({"process":")" + process + R"(","remote_ip":")" + ip + R"(","bytes_in":)" + std::to_string(in) +
         R"(,"bytes_out":)" + std::to_string(out) + (place.empty() ? "" : "," + place) + "}";
}

std::string rows_json(const std::vector<std::string>& rows) {
  std::string out = "[";
  for (const auto& r : rows) out += (out.size() > 1 ? "," : "") + r;
  return out + "]";
}

// A client linked to a daemon that answers the given methods.
struct Linked {
  FakeDaemon daemon;
  core::DaemonClient client;
  explicit Linked(MethodScript script) : daemon(ondac::cli::testing::by_method, std::move(script)) {
    client.setSocketPath(QString::fromStdString(daemon.socket_path()));
    client.connect();
    EXPECT_TRUE(run_until([&] { return client.isConnected(); }));
  }
  void loadHosts() {
    client.fetchTopHosts();
    EXPECT_TRUE(run_until([&] { return !client.topHosts().empty(); }));
  }
};

MethodScript traffic(const std::vector<std::string>& rows) {
  MethodScript script;
  script.answers["GetHostTraffic"] = reply_result(rows_json(rows));
  return script;
}

template <class W>
std::vector<W*> named(QWidget& in, const QString& name) {
  std::vector<W*> out;
  for (auto* w : in.findChildren<W*>(name)) {
    if (w->isVisibleTo(&in)) out.push_back(w);
  }
  return out;
}

QString labelText(QWidget& in, const QString& name) {
  auto* label = in.findChild<QLabel*>(name);
  return label != nullptr ? label->text() : QStringLiteral("(none)");
}

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The host rows shown, in order.
std::vector<OverviewHostRow*> hostRows(QWidget& view) { return named<OverviewHostRow>(view, QStringLiteral("hostRow")); }

// The addresses of the host rows shown, in order.
std::vector<std::string> hostAddresses(QWidget& view) {
  std::vector<std::string> out;
  for (auto* r : hostRows(view)) out.push_back(r->host().address.toStdString());
  return out;
}

// The names of the host rows shown that have one, in order.
std::vector<std::string> hostNames(QWidget& view) {
  std::vector<std::string> out;
  for (auto* r : hostRows(view)) {
    if (r->host().name) out.push_back(r->host().name->toStdString());
  }
  return out;
}

// How many host rows shown carry the CDN badge.
std::size_t cdnBadges(QWidget& view) {
  std::size_t count = 0;
  for (auto* r : hostRows(view)) count += r->host().cdn ? 1 : 0;
  return count;
}

const std::string kDe = R"("scope":"public","country":"de","asn":64500,"org":"Example Net")";
const std::string kUs = R"("scope":"public","country":"US","asn":64501,"org":"Far Net","cdn":true)";
const std::string kLocal = R"("scope":"local")";

// In a window of the default size (the view gets 935 points) the credit line is read whole: it
// takes a second line rather than losing its start.
TEST(ConnectionsOverview, TheCreditLineIsWholeInADefaultWindow) {
  Linked linked(traffic({row("curl", "192.0.2.1", 3000, 1000, kDe)}));
  linked.loadHosts();
  ConnectionsOverviewView view(linked.client, nullptr, {.hostName = {}, .reverseDns = [] { return true; }, .locale = "en_US"});
  view.resize(935, 700);
  view.show();
  settle();
  auto* credit = view.findChild<QLabel*>(QStringLiteral("creditLine"));
  ASSERT_NE(credit, nullptr);
  const QRect needed = credit->fontMetrics().boundingRect(credit->contentsRect(), Qt::TextWordWrap, credit->text());
  EXPECT_LE(needed.width(), credit->contentsRect().width());
  EXPECT_LE(needed.height(), credit->contentsRect().height()) << "lines of the credit are cut";
}

TEST(ConnectionsOverview, AppFilterNarrowsEverythingButTheAppsList) {
  Linked linked(traffic({row("curl", "192.0.2.1", 3000, 1000, kDe), row("ssh", "10.0.0.2", 500, 500, kLocal),
                         row("curl", "198.51.100.7", 100, 100, kUs), row("ssh", "192.0.2.1", 50, 50, kDe)}));
  linked.loadHosts();
  ConnectionsOverviewView view(linked.client, nullptr, {.hostName = {}, .reverseDns = [] { return false; }, .locale = "en_US"});
  view.resize(1100, 700);
  view.show();
  settle();
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("filterHint"))->isVisible());
  ASSERT_EQ(named<SliceRow>(view, QStringLiteral("appRow")).size(), 2u);
  EXPECT_EQ(labelText(view, QStringLiteral("footerTotal")), QStringLiteral("5 KB"));
  EXPECT_EQ(labelText(view, QStringLiteral("creditLine")),
            QStringLiteral("Country and network: ip-location-db (CC0 1.0, CC BY 4.0), installed with the daemon. No "
                           "address leaves this computer."));

  named<SliceRow>(view, QStringLiteral("appRow")).front()->click();  // curl, the larger
  settle();
  EXPECT_EQ(view.filter().process, "curl");
  EXPECT_FALSE(view.findChild<QLabel*>(QStringLiteral("filterHint"))->isVisible());
  auto chips = named<QToolButton>(view, QStringLiteral("chipApp"));
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_TRUE(chips.front()->text().startsWith(QStringLiteral("App: curl")));
  // Every app stays listed, the selected one marked; the rest counts only curl.
  const auto apps = named<SliceRow>(view, QStringLiteral("appRow"));
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_TRUE(apps[0]->selected());
  EXPECT_EQ(labelText(view, QStringLiteral("footerIn")), QStringLiteral("↓ 3 KB"));
  EXPECT_EQ(hostRows(view).size(), 2u);
  EXPECT_EQ(view.findChild<SectionCard*>(QStringLiteral("hostsCard"))->subtitle(), QStringLiteral("2 hosts"));
  // A country chip reads as the flag and the country's name; its own list keeps every country.
  for (auto* c : named<SliceRow>(view, QStringLiteral("countryRow"))) {
    if (c->slice().id() == "DE") c->click();
  }
  settle();
  auto country = named<QToolButton>(view, QStringLiteral("chipCountry"));
  ASSERT_EQ(country.size(), 1u);
  EXPECT_TRUE(country.front()->text().startsWith(QStringLiteral("🇩🇪 Germany"))) << country.front()->text().toStdString();
  EXPECT_EQ(named<SliceRow>(view, QStringLiteral("countryRow")).size(), 2u);
  EXPECT_EQ(hostRows(view).size(), 1u);
  // Clearing the app chip clears only the app.
  chips = named<QToolButton>(view, QStringLiteral("chipApp"));
  chips.front()->click();
  settle();
  EXPECT_EQ(view.filter().process, std::nullopt);
  EXPECT_EQ(view.filter().country, "DE");
  // An app in a host row selects it too; clicking it again clears it.
  for (int round = 0; round < 2; ++round) {
    for (auto* b : named<QToolButton>(view, QStringLiteral("hostApp"))) {
      if (b->text().startsWith(QStringLiteral("ssh"))) {
        b->click();
        break;
      }
    }
    settle();
    EXPECT_EQ(view.filter().process, round == 0 ? std::optional<std::string>("ssh") : std::nullopt);
  }
}

TEST(ConnectionsOverview, HostsGridStopsAtAHundredAndTailFolds) {
  std::vector<std::string> rows;
  // One large network and 100 small ones, each under 1% of the bytes.
  rows.push_back(row("curl", "192.0.2.1", 1'000'000, 0, kDe));
  for (int i = 0; i < 100; ++i) {
    rows.push_back(row("curl", "203.0.113." + std::to_string(i), 10, 0,
                       R"("scope":"public","country":"JP","asn":)" + std::to_string(65000 + i)));
  }
  Linked linked(traffic(rows));
  linked.loadHosts();
  ConnectionsOverviewView view(linked.client, nullptr, {.hostName = {}, .reverseDns = [] { return true; }, .locale = "en_US"});
  view.resize(1100, 700);
  view.show();
  settle();
  EXPECT_EQ(hostRows(view).size(), 100u);
  EXPECT_EQ(labelText(view, QStringLiteral("moreHosts")), QStringLiteral("+ 1 more"));
  EXPECT_TRUE(labelText(view, QStringLiteral("creditLine")).endsWith(QStringLiteral("Host names are asked from your DNS resolver.")));
  EXPECT_EQ(named<SliceRow>(view, QStringLiteral("organizationRow")).size(), 1u);
  auto toggles = named<QPushButton>(view, QStringLiteral("tailToggle"));
  ASSERT_EQ(toggles.size(), 1u);
  EXPECT_TRUE(toggles.front()->text().contains(QStringLiteral("Long tail: 100 organizations, each under 1.0%")));
  toggles.front()->click();
  settle();
  EXPECT_TRUE(view.showTail());
  EXPECT_EQ(named<SliceRow>(view, QStringLiteral("organizationRow")).size(), 101u);
  EXPECT_EQ(named<ASNLink>(view, QString()).size() > 100, true);
}

TEST(ConnectionsOverview, OutsideTextsShowLiterallyAndHostNamesCome) {
  Linked linked(traffic({row("<b>&x", "192.0.2.1", 10, 10, kUs)}));
  linked.loadHosts();
  ConnectionsOverviewView view(linked.client, nullptr,
                               {.hostName = [](const std::string& ip) -> std::optional<std::string> {
                                  if (ip == "192.0.2.1") return "edge-1.cdn.example";
                                  return std::nullopt;
                                },
                                .reverseDns = [] { return true; },
                                .locale = "en_US"});
  view.resize(1100, 700);
  view.show();
  settle();
  const auto apps = named<SliceRow>(view, QStringLiteral("appRow"));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps.front()->shownLabel(), QStringLiteral("<b>&x"));  // drawn as text, never as markup
  EXPECT_EQ(apps.front()->accessibleName(), QStringLiteral("<b>&x"));
  EXPECT_EQ(apps.front()->toolTip(), QStringLiteral("<p>&lt;b&gt;&amp;x</p>"));
  const auto host_apps = named<QToolButton>(view, QStringLiteral("hostApp"));
  ASSERT_EQ(host_apps.size(), 1u);
  EXPECT_TRUE(host_apps.front()->text().startsWith(QStringLiteral("<b>&&x")));  // "&" is no shortcut
  EXPECT_EQ(cdnBadges(view), 1u);
  EXPECT_EQ(hostNames(view), (std::vector<std::string>{"edge-1.cdn.example"}));
  ASSERT_EQ(hostRows(view).size(), 1u);
  EXPECT_EQ(hostRows(view).front()->shownName(), QStringLiteral("edge-1.cdn.example"));
}

// The help text a widget shows for a hover at `at`.
QString toolTipAt(QWidget& widget, QPoint at) {
  QHelpEvent event(QEvent::ToolTip, at, widget.mapToGlobal(at));
  QApplication::sendEvent(&widget, &event);
  const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  EXPECT_TRUE(run_until([] { return !QToolTip::isVisible(); }));
  return shown;
}

// Rows draw their texts themselves: a text too long for its place is cut where it is drawn, and
// stays whole in the help text and for screen readers.
TEST(ConnectionsOverview, DrawnRowsCutLongTextsAndKeepThemWholeForHelpAndReaders) {
  const std::string long_app = "a-very-long-process-name-that-cannot-fit-in-the-apps-column";
  Linked linked(traffic({row(long_app, "192.0.2.1", 3000, 1000, kUs), row("ssh", "10.0.0.2", 500, 500, kLocal)}));
  linked.loadHosts();
  const std::string long_name = "edge-" + std::string(120, 'x') + ".cdn.example";
  ConnectionsOverviewView view(linked.client, nullptr,
                               {.hostName = [&](const std::string& ip) -> std::optional<std::string> {
                                  if (ip == "192.0.2.1") return long_name;
                                  return std::nullopt;
                                },
                                .reverseDns = [] { return true; },
                                .locale = "en_US"});
  view.resize(1000, 700);
  view.show();
  settle();

  const auto apps = named<SliceRow>(view, QStringLiteral("appRow"));
  ASSERT_EQ(apps.size(), 2u);
  SliceRow& app = *apps.front();
  EXPECT_EQ(app.label().toStdString(), long_app);
  EXPECT_TRUE(app.shownLabel().endsWith(QStringLiteral("…"))) << app.shownLabel().toStdString();
  EXPECT_LT(app.fontMetrics().horizontalAdvance(app.shownLabel()), app.width());
  EXPECT_EQ(app.toolTip().toStdString(), "<p>" + long_app + "</p>");
  EXPECT_EQ(app.accessibleName().toStdString(), long_app);
  // The subtitle, the total and no share, for readers.
  EXPECT_EQ(app.accessibleDescription(), app.subtitle() + QStringLiteral(", ") + app.total());
  EXPECT_TRUE(app.subtitle().startsWith(QStringLiteral("↓ "))) << app.subtitle().toStdString();
  // A short label is drawn as it is.
  EXPECT_EQ(apps.back()->shownLabel(), QStringLiteral("ssh"));
  // An organisation row also tells its share.
  const auto organizations = named<SliceRow>(view, QStringLiteral("organizationRow"));
  ASSERT_FALSE(organizations.empty());
  EXPECT_TRUE(organizations.front()->accessibleDescription().endsWith(organizations.front()->share()));
  EXPECT_FALSE(organizations.front()->share().isEmpty());

  const auto hosts = hostRows(view);
  ASSERT_EQ(hosts.size(), 2u);
  OverviewHostRow& far = *hosts.front();
  // Cut in the middle: both ends stay.
  const QString shown = far.shownName();
  const auto cut = shown.indexOf(QStringLiteral("…"));
  ASSERT_GT(cut, 0) << shown.toStdString();
  ASSERT_LT(cut, shown.size() - 1) << shown.toStdString();
  EXPECT_TRUE(QString::fromStdString(long_name).startsWith(shown.left(cut))) << shown.toStdString();
  EXPECT_TRUE(QString::fromStdString(long_name).endsWith(shown.mid(cut + 1))) << shown.toStdString();
  EXPECT_LE(QFontMetrics(AppTheme::font(TextStyle::Caption2)).horizontalAdvance(shown), far.nameRect().width());
  // Help: the whole name over the name, the CDN note over the badge, nothing elsewhere.
  ASSERT_FALSE(far.nameRect().isEmpty());
  ASSERT_FALSE(far.badgeRect().isEmpty());
  EXPECT_EQ(toolTipAt(far, far.nameRect().center()).toStdString(), "<p>" + long_name + "</p>");
  EXPECT_EQ(toolTipAt(far, far.badgeRect().center()), OverviewHostRow::kCdnHelp);
  EXPECT_TRUE(toolTipAt(far, QPoint(far.width() - 2, 1)).isEmpty());
  // Readers get the address as the name and the rest as the description.
  EXPECT_EQ(far.accessibleName(), QStringLiteral("192.0.2.1"));
  const QString description = far.accessibleDescription();
  EXPECT_TRUE(description.contains(QString::fromStdString(long_name))) << description.toStdString();
  EXPECT_TRUE(description.contains(QStringLiteral("CDN"))) << description.toStdString();
  EXPECT_TRUE(description.contains(QStringLiteral("AS64501"))) << description.toStdString();
  // The local host has no name, no badge and no AS link: nothing to hover, nothing to open.
  OverviewHostRow& local = *hosts.back();
  EXPECT_TRUE(local.nameRect().isEmpty());
  EXPECT_TRUE(local.badgeRect().isEmpty());
  EXPECT_FALSE(local.link()->isVisibleTo(&local));
  EXPECT_EQ(local.accessibleDescription(), QStringLiteral("🏠, Local Network, ↓ 500 B, ↑ 500 B"));
}

// A process whose executable has a 200-character name holds a connection: every cell that shows it
// cuts it within its column. In a window of the default size (the view gets 935 points) the cards
// stay within their pane, which does not scroll sideways, and the hosts' apps cell keeps the
// bytes whole after the cut name, the whole name in its tool-tip.
TEST(ConnectionsOverview, ALongNameIsCutInEveryCellAndNothingLeavesThePane) {
  const std::string long_app = "x" + std::string(198, 'y') + "z";
  Linked linked(traffic({row(long_app, "192.0.2.1", 3000, 1000, kDe), row("ssh", "192.0.2.2", 500, 500, kUs)}));
  linked.loadHosts();
  ConnectionsOverviewView view(linked.client, nullptr,
                               {.hostName = {}, .reverseDns = [] { return false; }, .locale = "en_US"});
  view.resize(935, 700);
  view.show();
  settle();

  auto* hosts_card = view.findChild<QWidget*>(QStringLiteral("hostsCard"));
  auto* organizations_card = view.findChild<QWidget*>(QStringLiteral("organizationsCard"));
  ASSERT_NE(hosts_card, nullptr);
  ASSERT_NE(organizations_card, nullptr);
  QScrollArea* pane = nullptr;
  for (QWidget* w = hosts_card; w != nullptr && pane == nullptr; w = w->parentWidget()) pane = qobject_cast<QScrollArea*>(w);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->horizontalScrollBar()->maximum(), 0) << "the pane scrolls sideways";
  for (QWidget* card : {hosts_card, organizations_card}) {
    const QRect at(card->mapTo(pane->viewport(), QPoint(0, 0)), card->size());
    EXPECT_LE(at.right(), pane->viewport()->width()) << card->objectName().toStdString();
  }

  const auto hosts = hostRows(view);
  ASSERT_EQ(hosts.size(), 2u);
  ASSERT_EQ(hosts.front()->apps().size(), 1u);
  QToolButton& app = *hosts.front()->apps().front();
  const QString figures = QStringLiteral("  ↓") + QString::fromStdString(model::format::bytes(3000)) +
                          QStringLiteral(" ↑") + QString::fromStdString(model::format::bytes(1000));
  EXPECT_TRUE(app.text().endsWith(figures)) << app.text().toStdString();
  EXPECT_TRUE(app.text().contains(QStringLiteral("…"))) << app.text().toStdString();
  EXPECT_TRUE(app.text().startsWith(QStringLiteral("x")) && app.text().contains(QStringLiteral("z  ↓")))
      << "cut in the middle: " << app.text().toStdString();
  EXPECT_EQ(app.toolTip().toStdString(), "<p>" + long_app + "</p>");
  EXPECT_LE(app.fontMetrics().horizontalAdvance(app.text()), app.width());
  EXPECT_LE(app.mapTo(hosts.front(), QPoint(app.width(), 0)).x(), hosts.front()->width());
  // A name that fits is left whole, with no tool-tip of its own.
  QToolButton& ssh = *hosts.back()->apps().front();
  EXPECT_TRUE(ssh.text().startsWith(QStringLiteral("ssh  ↓"))) << ssh.text().toStdString();
  EXPECT_TRUE(ssh.toolTip().isEmpty());
  // The apps list beside it cuts the same name in its row.
  const auto apps = named<SliceRow>(view, QStringLiteral("appRow"));
  ASSERT_FALSE(apps.empty());
  EXPECT_LT(apps.front()->fontMetrics().horizontalAdvance(apps.front()->shownLabel()), apps.front()->width());

  // Wide enough for it whole: the name is shown whole again.
  view.resize(2600, 700);
  settle();
  EXPECT_FALSE(app.text().contains(QStringLiteral("…"))) << app.text().toStdString();
  EXPECT_TRUE(app.toolTip().isEmpty());
}

TEST(ConnectionsOverview, NoRowsShowTheNoteAndTheWindowPickerOnlyMovesTheSelection) {
  Linked linked(traffic({}));
  linked.client.fetchTopHosts();
  ASSERT_TRUE(run_until([&] { return linked.client.failures().isEmpty() && linked.client.pendingCount() == 0; }));
  ConnectionsOverviewView view(linked.client, nullptr, {.hostName = {}, .reverseDns = [] { return false; }, .locale = "en_US"});
  view.resize(900, 500);
  view.show();
  settle();
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("noTraffic"))->isVisible());
  EXPECT_EQ(labelText(view, QStringLiteral("footerTotal")), QStringLiteral("0"));
  std::size_t from = testing::parsed(linked.daemon).size();
  auto* picker = view.findChild<TimeWindowPicker*>();
  ASSERT_NE(picker, nullptr);
  emit picker->picked(model::TimeWindow::Last6Hours);
  EXPECT_EQ(linked.client.selectedWindow(), model::TimeWindow::Last6Hours);
  // The tab asks for the new window's rows; the overview sends nothing itself.
  EXPECT_TRUE(testing::sent_since(linked.client, linked.daemon, from).empty());
}

// The texts of the visible rows of a list, in order: each row's label and total.
std::vector<std::string> sliceTexts(QWidget& view, const QString& name) {
  std::vector<std::string> out;
  for (auto* r : named<SliceRow>(view, name)) {
    out.push_back(r->label().toStdString() + " " + r->total().toStdString());
  }
  return out;
}

std::string bytes(std::uint64_t n) { return model::format::bytes(n); }

TEST(ConnectionsOverview, NewRowsRefillTheRowsInPlaceWithNothingStale) {
  const std::string first = rows_json({row("curl", "192.0.2.1", 9000, 1000, kDe), row("ssh", "198.51.100.7", 3000, 0, kUs),
                                       row("git", "10.0.0.2", 1000, 0, kLocal), row("git", "192.0.2.9", 500, 0, kDe)});
  testkit::ScriptedDaemon daemon({{"GetHostTraffic", first}});
  core::DaemonClient client;
  client.setSocketPath(daemon.socketPath());
  client.connect();
  ASSERT_TRUE(run_until([&] { return client.isConnected(); }));
  client.fetchTopHosts();
  ASSERT_TRUE(run_until([&] { return client.topHosts().size() == 4; }));
  std::map<std::string, std::string> names{{"192.0.2.1", "www.example.de"}};
  ConnectionsOverviewView view(client, nullptr,
                               {.hostName = [&names](const std::string& ip) -> std::optional<std::string> {
                                  const auto found = names.find(ip);
                                  if (found == names.end()) return std::nullopt;
                                  return found->second;
                                },
                                .reverseDns = [] { return false; },
                                .locale = "en_US"});
  view.resize(1100, 700);
  view.show();
  settle();
  EXPECT_EQ(sliceTexts(view, QStringLiteral("appRow")),
            (std::vector<std::string>{"curl " + bytes(10000), "ssh " + bytes(3000), "git " + bytes(1500)}));
  EXPECT_EQ(hostAddresses(view), (std::vector<std::string>{"192.0.2.1", "198.51.100.7", "10.0.0.2", "192.0.2.9"}));
  const auto first_rows = named<SliceRow>(view, QStringLiteral("appRow"));
  // The keyboard is on ssh's row.
  view.activateWindow();
  ASSERT_TRUE(run_until([&] { return view.isActiveWindow(); }));
  first_rows[1]->setFocus();
  settle();
  ASSERT_TRUE(first_rows[1]->hasFocus());

  // ssh grows past curl, git leaves, rsync comes; the CDN address now has a name, the named one
  // has none; a local host and a country go.
  daemon.setResult("GetHostTraffic",
                   rows_json({row("ssh", "198.51.100.7", 20000, 0, kUs), row("curl", "192.0.2.1", 4000, 0, kDe),
                              row("rsync", "198.51.100.7", 100, 100, kUs)}));
  names = {{"198.51.100.7", "edge.far.example"}};
  client.fetchTopHosts();
  ASSERT_TRUE(run_until([&] { return client.topHosts().size() == 3; }));
  settle();
  EXPECT_EQ(sliceTexts(view, QStringLiteral("appRow")),
            (std::vector<std::string>{"ssh " + bytes(20000), "curl " + bytes(4000), "rsync " + bytes(200)}));
  const auto second_rows = named<SliceRow>(view, QStringLiteral("appRow"));
  // The same widgets, refilled: no row was made or freed.
  EXPECT_EQ(second_rows, first_rows);
  // The focus went along with ssh.
  EXPECT_TRUE(second_rows[0]->hasFocus());
  // Each row's click acts on the slice it shows now.
  second_rows[2]->click();
  settle();
  EXPECT_EQ(view.filter().process, "rsync");
  EXPECT_EQ(sliceTexts(view, QStringLiteral("appRow")).size(), 3u);
  for (auto* r : named<SliceRow>(view, QStringLiteral("appRow"))) EXPECT_EQ(r->selected(), r->slice().id() == "rsync");
  view.setFilter({});
  settle();

  EXPECT_EQ(sliceTexts(view, QStringLiteral("countryRow")),
            (std::vector<std::string>{"United States " + bytes(20200), "Germany " + bytes(4000)}));
  EXPECT_EQ(view.findChild<SectionCard*>(QStringLiteral("hostsCard"))->subtitle(), QStringLiteral("2 hosts"));
  EXPECT_EQ(hostAddresses(view), (std::vector<std::string>{"198.51.100.7", "192.0.2.1"}));
  EXPECT_EQ(hostNames(view), (std::vector<std::string>{"edge.far.example"}));
  EXPECT_EQ(cdnBadges(view), 1u);
  // The first host's apps, the larger first; the second host keeps one button.
  std::vector<std::string> host_apps;
  for (auto* b : named<QToolButton>(view, QStringLiteral("hostApp"))) host_apps.push_back(b->text().toStdString());
  ASSERT_EQ(host_apps.size(), 3u);
  EXPECT_TRUE(host_apps[0].starts_with("ssh  ")) << host_apps[0];
  EXPECT_TRUE(host_apps[1].starts_with("rsync  ")) << host_apps[1];
  EXPECT_TRUE(host_apps[2].starts_with("curl  ")) << host_apps[2];
  std::vector<std::uint32_t> links;
  for (auto* l : named<ASNLink>(view, QString())) links.push_back(l->asn());
  EXPECT_EQ(std::count(links.begin(), links.end(), 64501u), 2);  // its organisation row and its host row
  EXPECT_EQ(std::count(links.begin(), links.end(), 64500u), 2);
  EXPECT_EQ(links.size(), 4u);
  EXPECT_EQ(labelText(view, QStringLiteral("footerTotal")), QString::fromStdString(bytes(24200)));
  EXPECT_FALSE(view.findChild<QLabel*>(QStringLiteral("moreHosts"))->isVisible());

  // Back to no rows at all, then to one: only that one shows.
  daemon.setResult("GetHostTraffic", "[]");
  client.fetchTopHosts();
  ASSERT_TRUE(run_until([&] { return client.topHosts().empty(); }));
  settle();
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("noTraffic"))->isVisible());
  daemon.setResult("GetHostTraffic", rows_json({row("git", "10.0.0.2", 1, 1, kLocal)}));
  client.fetchTopHosts();
  ASSERT_TRUE(run_until([&] { return client.topHosts().size() == 1; }));
  settle();
  EXPECT_EQ(sliceTexts(view, QStringLiteral("appRow")), (std::vector<std::string>{"git " + bytes(2)}));
  EXPECT_EQ(sliceTexts(view, QStringLiteral("organizationRow")), (std::vector<std::string>{"Local Network " + bytes(2)}));
  EXPECT_EQ(hostAddresses(view), (std::vector<std::string>{"10.0.0.2"}));
  EXPECT_TRUE(hostNames(view).empty());
  EXPECT_TRUE(named<ASNLink>(view, QString()).empty());
  EXPECT_EQ(cdnBadges(view), 0u);
}

// The columns of the bar's one pixel row that are in the received and in the sent colour.
std::pair<int, int> barColumns(TrafficBar& bar) {
  bar.resize(200, TrafficBar::kHeight);
  const QImage image = bar.grab().toImage();
  const QColor in = TrafficBar::received(bar);
  const QColor out = TrafficBar::sent(bar);
  int received = 0;
  int sent = 0;
  const int y = image.height() / 2;
  for (int x = 0; x < image.width(); ++x) {
    const QColor c = image.pixelColor(x, y);
    // By value: a colour made of fractions and one read from pixels differ in their spec.
    if (c.rgba() == in.rgba()) ++received;
    if (c.rgba() == out.rgba()) ++sent;
  }
  return {received, sent};
}

TEST(TrafficBar, ThreeToOneAndTheStub) {
  TrafficBar three_to_one(3, 1, 4);
  const auto [received, sent] = barColumns(three_to_one);
  EXPECT_NEAR(received, 150, 2);
  EXPECT_NEAR(sent, 50, 2);
  // The stub is 2 wide; its rounded ends blend, so count what is drawn at all.
  TrafficBar stub(0, 0, 1000);
  stub.resize(200, TrafficBar::kHeight);
  const QImage stub_image = stub.grab().toImage();
  const int mid = stub_image.height() / 2;
  const QRgb background = stub_image.pixel(stub_image.width() - 1, mid);
  int drawn = 0;
  for (int x = 0; x < stub_image.width(); ++x) drawn += stub_image.pixel(x, mid) != background ? 1 : 0;
  EXPECT_GE(drawn, 1);
  EXPECT_LE(drawn, 2);
  TrafficBar none(0, 0, 0);
  const auto [none_in, none_out] = barColumns(none);
  EXPECT_EQ(none_in + none_out, 0);
}

const std::string kAlerts =
    R"([{"at":1700000000,"process":"curl","asn":64500,"org":"Example Net"},{"at":1700000100,"process":"worker","asn":64501}])";

TEST(NewNetworksCard, AcknowledgesInCardOrderAndShowsARefusal) {
  MethodScript script;
  script.answers["GetNewNetworks"] = reply_result(kAlerts);
  script.answers["AckNewNetworks"] =
      reply_error(R"({"code":-32003,"message":"only Ondara's installed app or CLI may acknowledge alerts"})");
  Linked linked(std::move(script));
  linked.client.fetchNewNetworks();
  ASSERT_TRUE(run_until([&] { return linked.client.newNetworks().size() == 2; }));
  std::vector<model::NewNetworkAlert> chosen;
  NewNetworksCard card(linked.client, [&](const model::NewNetworkAlert& a) { chosen.push_back(a); });
  card.resize(700, 220);
  card.show();
  settle();
  const auto rows = card.findChildren<QPushButton*>(QStringLiteral("investigate"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(labelText(card, QStringLiteral("alertNetwork")), QStringLiteral("Example Net (AS64500)"));
  rows[1]->click();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].process, "worker");

  std::size_t from = testing::parsed(linked.daemon).size();
  card.findChild<QPushButton*>(QStringLiteral("acknowledgeAll"))->click();
  ASSERT_TRUE(run_until([&] { return linked.client.failures().contains(QStringLiteral("AckNewNetworks")); }));
  const auto sent = testing::parsed(linked.daemon);
  ASSERT_GT(sent.size(), from);
  const auto& ack = sent[from];
  EXPECT_EQ(ack["method"], "AckNewNetworks");
  ASSERT_EQ(ack["params"]["alerts"].size(), 2u);
  EXPECT_EQ(ack["params"]["alerts"][0]["process"], "curl");
  EXPECT_EQ(ack["params"]["alerts"][1]["process"], "worker");
  settle();
  auto* failure = card.findChild<QLabel*>(QStringLiteral("acknowledgeFailure"));
  EXPECT_TRUE(failure->isVisible());
  EXPECT_TRUE(failure->text().contains(QStringLiteral("only Ondara's installed app or CLI may acknowledge alerts")));
  EXPECT_EQ(linked.client.newNetworks().size(), 2u);  // a refusal leaves the alerts

  // A row's own button acknowledges just that alert.
  from = testing::parsed(linked.daemon).size();
  card.findChildren<QToolButton*>(QStringLiteral("acknowledge"))[1]->click();
  ASSERT_TRUE(linked.daemon.wait_for_requests(from + 1, std::chrono::seconds(10)));
  const auto one = testing::parsed(linked.daemon)[from];
  ASSERT_EQ(one["params"]["alerts"].size(), 1u);
  EXPECT_EQ(one["params"]["alerts"][0]["process"], "worker");
}

TEST(NetworkAlertInspector, PinsTheNameWhileShownAndHandsTheSingleLiveRow) {
  Linked linked(MethodScript{});
  model::ScoredProcess worker;
  worker.sample.pid = 400;
  worker.sample.name = "worker";
  linked.client.setTopProcesses({worker});
  const model::NewNetworkAlert alert{1700000100, "worker", 64501, std::nullopt};
  std::optional<model::ScoredProcess> handed;
  int inspectors = 0;
  NetworkAlertInspectorView::Factories factories;
  factories.inspector = [&](const QString& name, std::optional<model::ScoredProcess> live, std::function<void()>,
                            std::function<QWidget*()>) -> QWidget* {
    EXPECT_EQ(name, QStringLiteral("worker"));
    handed = live;
    ++inspectors;
    return new QLabel(QStringLiteral("inspector"));
  };
  int filled = 0;
  factories.processMenu = [&](QMenu& menu, std::int32_t pid, const QString& fallback) {
    EXPECT_EQ(fallback, QStringLiteral("worker"));
    menu.addAction(QStringLiteral("Quit %1").arg(pid));
    ++filled;
  };
  {
    NetworkAlertInspectorView inspector(alert, linked.client, [] {}, factories);
    EXPECT_EQ(inspector.width(), NetworkAlertInspectorView::kWidth);
    inspector.show();
    settle();
    EXPECT_EQ(linked.client.viewSpec().pins.names, std::vector<std::string>{"worker"});
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(handed->sample.pid, 400);
    auto* menu = inspector.findChild<QToolButton*>(QStringLiteral("investigateMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->text(), QStringLiteral("Investigate current instance"));
    // A second instance: the inspector gets no live row and the menu speaks of instances.
    model::ScoredProcess other = worker;
    other.sample.pid = 900;
    linked.client.setTopProcesses({other, worker});
    settle();
    EXPECT_EQ(handed, std::nullopt);
    EXPECT_EQ(inspectors, 2);
    menu = inspector.findChild<QToolButton*>(QStringLiteral("investigateMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->text(), QStringLiteral("Investigate current instances"));
    // The whole title beside the menu arrow.
    EXPECT_GE(menu->width(), menu->fontMetrics().horizontalAdvance(menu->text()) +
                                 menu->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, menu) + 8);
    const auto subs = menu->menu()->actions();
    ASSERT_EQ(subs.size(), 2);
    EXPECT_EQ(subs[0]->text(), QStringLiteral("PID 400"));
    emit subs[1]->menu()->aboutToShow();
    EXPECT_EQ(filled, 1);
    inspector.hide();
    EXPECT_TRUE(linked.client.viewSpec().pins.names.empty());
  }
  // Without a live instance it says so and offers no menu.
  linked.client.setTopProcesses({});
  NetworkAlertInspectorView gone(alert, linked.client, [] {}, factories);
  gone.show();
  settle();
  EXPECT_EQ(gone.findChild<QToolButton*>(QStringLiteral("investigateMenu")), nullptr);
  EXPECT_TRUE(labelText(gone, QStringLiteral("investigationNote")).startsWith(QStringLiteral("No current instance")));
}

// A failure of the traffic card under the inspector's history wraps onto as many lines as it takes.
TEST(NetworkAlertInspector, TheTrafficFailureShowsWhole) {
  MethodScript script;
  script.answers["GetHostTraffic"] =
      reply_result(R"([{"process":"someone else","remote_ip":"192.0.2.1","bytes_in":1,"bytes_out":1}])");
  Linked linked(std::move(script));
  const model::NewNetworkAlert alert{1700000100, "worker", 64501, std::nullopt};
  NetworkAlertInspectorView::Factories factories;
  factories.inspector = [&](const QString& name, std::optional<model::ScoredProcess> live, std::function<void()> close,
                            std::function<QWidget*()> footer) -> QWidget* {
    return make_app_inspector(name, std::move(live), model::Inspector::Mode::History, linked.client, std::move(close),
                              std::move(footer));
  };
  factories.trafficCard = [&](const QString& name) -> QWidget* { return new ProcessTrafficCard(name, linked.client); };
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  row->addStretch(1);
  row->addWidget(new NetworkAlertInspectorView(alert, linked.client, [] {}, factories));
  window.resize(1100, 520);
  window.show();
  QLabel* failure = nullptr;
  ASSERT_TRUE(run_until([&] {
    for (auto* label : window.findChildren<QLabel*>(QStringLiteral("trafficPlaceholder"))) {
      if (label->isVisible() && label->text().contains(QStringLiteral("another process"))) failure = label;
    }
    return failure != nullptr;
  }));
  // The card's layout grows the label once the events the text change posted are handled; on a
  // loaded machine other replies may come in between.
  EXPECT_TRUE(run_until([&] { return failure->height() >= failure->heightForWidth(failure->width()); }))
      << failure->height() << " < " << failure->heightForWidth(failure->width()) << ": " << failure->text().toStdString();
  EXPECT_GT(failure->heightForWidth(failure->width()), failure->fontMetrics().height() * 3 / 2);  // two lines or more
}

// ---- the sidebar's addresses

struct Identity {
  std::shared_ptr<core::NetworkChanges> none;
  core::PrimaryAddress primary{"utun4", "10.8.0.2", std::nullopt};
  std::string org = "Swiss Net";
  std::vector<std::function<void(core::PublicIpResult)>> pending;
  std::unique_ptr<core::NetworkIdentity> identity;
  Identity() {
    core::NetworkIdentity::Options options;
    options.primary = [this] { return primary; };
    options.lookupEnabled = [] { return true; };
    options.schedule = [](std::chrono::milliseconds, std::function<void()>) -> core::Cancel { return [] {}; };
    options.fetchPublicIp = [this](model::IPFamily, std::function<void(core::PublicIpResult)> done) -> core::Cancel {
      pending.push_back(std::move(done));
      return [] {};
    };
    identity = std::make_unique<core::NetworkIdentity>(std::move(options));
    identity->resolvePlace = [this](const std::string& ip, std::function<void(std::optional<model::GeoPlace>)> done) {
      if (ip == "203.0.113.7") done(model::GeoPlace{model::GeoScope::Public, "CH", 3303, org, false});
    };
  }
};

// A network name too long for the sidebar keeps its start and its end.
TEST(SidebarNetworkView, ALongNetworkNameIsCutInTheMiddle) {
  Identity id;
  id.org = "Begin Telecommunications Holding International Networks Limited Partnership END";
  id.identity->refresh(true);
  id.pending[0](core::PublicIpAnswer{"203.0.113.7", "stub-dns"});
  SidebarNetworkView view(*id.identity, [](std::chrono::milliseconds, std::function<void()>) {});
  view.resize(220, 200);
  view.show();
  settle();
  auto* name = view.findChild<QLabel*>(QStringLiteral("networkName"));
  ASSERT_NE(name, nullptr);
  const QString shown_name = name->text();
  EXPECT_TRUE(shown_name.startsWith(QStringLiteral("Begin"))) << shown_name.toStdString();
  EXPECT_TRUE(shown_name.endsWith(QStringLiteral("END \u00b7 AS3303"))) << shown_name.toStdString();
  EXPECT_TRUE(shown_name.contains(QStringLiteral("\u2026"))) << shown_name.toStdString();
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
}

TEST(SidebarNetworkView, TunnelRowsPreferredAndCopyFeedback) {
  Identity id;
  id.identity->refresh(true);
  id.pending[0](core::PublicIpAnswer{"203.0.113.7", "stub-dns"});
  std::vector<std::function<void()>> timers;
  SidebarNetworkView view(*id.identity, [&](std::chrono::milliseconds delay, std::function<void()> work) {
    EXPECT_EQ(delay, SidebarNetworkView::kCopiedFor);
    timers.push_back(std::move(work));
  });
  view.resize(220, 200);
  view.show();
  settle();
  // Only IPv4: never "preferred", though IPv4 is the exit family.
  EXPECT_TRUE(named<QLabel>(view, QStringLiteral("preferred")).empty());
  auto* v4 = view.findChild<QWidget*>(QStringLiteral("publicRowV4"));
  ASSERT_NE(v4, nullptr);
  EXPECT_TRUE(v4->toolTip().contains(QStringLiteral("Traffic leaves through a VPN")));
  EXPECT_EQ(named<QWidget>(view, QStringLiteral("vpnExit")).size(), 1u);
  EXPECT_EQ(named<QWidget>(view, QStringLiteral("networkRow")).size(), 1u);
  EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("localRow"))->toolTip().contains(QStringLiteral("Local address on utun4")));
  // Both families: the exit family is IPv6, marked "preferred".
  id.pending[1](core::PublicIpAnswer{"2001:db8::7", "stub-dns"});
  settle();
  EXPECT_EQ(named<QLabel>(view, QStringLiteral("preferred")).size(), 1u);
  EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("publicRowV6"))->toolTip().contains(QStringLiteral("leaves through IPv6")));

  // Copy: the clicked address reads "Copied" until its own reset; a second copy moves it.
  auto find = [&](const QString& text) -> QToolButton* {
    for (auto* b : named<QToolButton>(view, QStringLiteral("copyable"))) {
      if (b->accessibleName() == text) return b;
    }
    return nullptr;
  };
  find(QStringLiteral("10.8.0.2"))->click();
  settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("10.8.0.2"));
  EXPECT_EQ(find(QStringLiteral("10.8.0.2"))->text(), QStringLiteral("Copied"));
  find(QStringLiteral("203.0.113.7"))->click();
  settle();
  EXPECT_EQ(find(QStringLiteral("10.8.0.2"))->text(), QStringLiteral("10.8.0.2"));
  EXPECT_EQ(view.copied(), QStringLiteral("203.0.113.7"));
  timers[0]();  // the first copy's reset finds another text: nothing happens
  EXPECT_EQ(view.copied(), QStringLiteral("203.0.113.7"));
  timers[1]();
  settle();
  EXPECT_EQ(view.copied(), std::nullopt);
  EXPECT_EQ(find(QStringLiteral("203.0.113.7"))->text(), QStringLiteral("203.0.113.7"));
}

TEST(SidebarNetworkView, OfflineWithoutAnInterface) {
  Identity id;
  id.primary = {};
  id.identity->refresh(false);
  SidebarNetworkView view(*id.identity);
  view.show();
  settle();
  auto* local = view.findChild<QWidget*>(QStringLiteral("localRow"));
  EXPECT_TRUE(local->toolTip().contains(QStringLiteral("No primary interface")));
  bool offline = false;
  for (auto* l : local->findChildren<QLabel*>()) offline = offline || l->text() == QStringLiteral("offline");
  EXPECT_TRUE(offline);
}


TEST(NetworkHooks, PublicAddressesArePlacedThroughOneLookupGeo) {
  MethodScript script;
  script.answers["LookupGeo"] = reply_result(R"([{"ip":"203.0.113.7","scope":"public","country":"CH","asn":3303}])");
  Linked linked(std::move(script));
  Identity id;
  resolvePlacesThrough(*id.identity, linked.client);
  id.identity->refresh(true);
  id.pending[0](core::PublicIpAnswer{"203.0.113.7", "stub-dns"});
  ASSERT_TRUE(run_until([&] { return id.identity->publicAddresses().at(model::IPFamily::v4).place.has_value(); }));
  EXPECT_EQ(id.identity->publicAddresses().at(model::IPFamily::v4).place->country, "CH");
  // An address the reply does not name gets no place; without a link the answer is at once none.
  linked.client.disconnect();
  std::optional<std::optional<model::GeoPlace>> answered;
  id.identity->resolvePlace("198.51.100.1", [&](std::optional<model::GeoPlace> place) { answered = place; });
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, std::nullopt);
}

TEST(NetworkHooks, TheDataGateStartsAndStopsTheWatch) {
  auto changes = std::make_shared<int>(0);
  struct CountingChanges final : core::NetworkChanges {
    std::shared_ptr<int> watching;
    core::Cancel watch(std::function<void()>) override {
      ++*watching;
      return [w = watching] { --*w; };
    }
  };
  auto counting = std::make_shared<CountingChanges>();
  counting->watching = changes;
  core::NetworkIdentity::Options options;
  options.changes = counting;
  options.primary = [] { return core::PrimaryAddress{}; };
  options.lookupEnabled = [] { return false; };
  core::NetworkIdentity identity(std::move(options));
  AppController::Probes probes;
  useNetworkIdentity(probes, identity);
  probes.networkStart();
  EXPECT_EQ(*changes, 1);
  EXPECT_TRUE(identity.watching());
  probes.networkRefresh();
  // With the lookup off each refresh (start's and this one) ends whatever may still run.
  EXPECT_EQ(identity.generation(), 2u);
  probes.networkStop();
  EXPECT_EQ(*changes, 0);
  QWidget* sidebar = probes.windowHooks.sidebarNetwork();
  ASSERT_NE(sidebar, nullptr);
  EXPECT_NE(qobject_cast<SidebarNetworkView*>(sidebar), nullptr);
  delete sidebar;
}

}  // namespace
}  // namespace ondara::ui::network_views_test
