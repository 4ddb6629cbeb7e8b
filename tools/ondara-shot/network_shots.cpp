/*
 * Builds finished widgets over canned data for the screenshot tool. make_network_shot turns a name
 * into a shot whose constructor does the work: the JSON helpers feed a scripted daemon, a client
 * connects and asks for traffic and alerts, the event loop runs until the answers are in, and then
 * the view is built on that client and its layout left to settle. The sidebar shot needs no daemon
 * and uses stubs that answer at once. Alerts, history and the client's clock hang on one fixed
 * time, 1765760000, so they have to be changed together.
 */
#include "network_shots.hpp"

#include <map>
#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/model/connections/network_views.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/inspector/app_panels.hpp"
#include "ondara/ui/inspector/process_inspector_view.hpp"
#include "ondara/ui/inspector/process_traffic_card.hpp"
#include "ondara/ui/connections/connections_overview_view.hpp"
#include "ondara/ui/connections/new_networks_card.hpp"
#include "ondara/ui/shell/sidebar_network_view.hpp"
#include "ondara/ui/kit/segmented_control.hpp"

namespace ondara::shots {
namespace network_shots_detail {

// Returns bare JSON keys without braces, which row() splices into its object after a comma. Text
// goes in unescaped, so a quote or backslash in an organisation's name would break the reply.
std::string place(const char* country, int asn, const char* org, bool cdn = false) {
  return std::string(R"("scope":"public","country":")") + country + R"(","asn":)" + std::to_string(asn) +
         R"(,"org":")" + org + "\"" + (cdn ? R"(,"cdn":true)" : "");
}

std::string row(const std::string& process, const std::string& ip, std::uint64_t in, std::uint64_t out,
                const std::string& where) {
  return R"({"process":")" + process + R"(","remote_ip":")" + ip + R"(","bytes_in":)" + std::to_string(in) +
         R"(,"bytes_out":)" + std::to_string(out) + (where.empty() ? "" : "," + where) + "}";
}

// 110 hosts: a few large ones, then a long tail of small networks.
std::string traffic_rows() {
  struct Org {
    const char* country;
    int asn;
    const char* org;
    bool cdn;
  };
  // The tail loop takes entries 4 to 9 only; the first four are the networks of the large rows
  // written out below.
  const Org orgs[] = {
      {"DE", 64500, "Rhein Hosting", false}, {"US", 64501, "Edge Cloud", true},  {"US", 64502, "Pacific Mail", false},
      {"JP", 64503, "Kanto Net", false},     {"DE", 64504, "Hansa Backbone", false}, {"US", 64505, "Quiet Metrics", false},
      {"JP", 64506, "Osaka Relay", false},   {"DE", 64507, "Isar Systems", false}, {"US", 64508, "Tiny Tracker", false},
      {"JP", 64509, "Small Bento", false},
  };
  const char* apps[] = {"firefox", "Slack", "git-remote-https", "curl", "apt", "syncthing"};
  std::string out = "[";
  auto add = [&](const std::string& r) { out += (out.size() > 1 ? "," : "") + r; };
  add(row("firefox", "192.0.2.10", 820'000'000, 41'000'000, place("DE", 64500, "Rhein Hosting")));
  add(row("Slack", "2001:db8:40::1", 310'000'000, 22'000'000, place("US", 64501, "Edge Cloud", true)));
  // Same address as the row before under another process: the seven rows written by hand make six
  // hosts, and the 104 below bring the count to 110.
  add(row("firefox", "2001:db8:40::1", 120'000'000, 9'000'000, place("US", 64501, "Edge Cloud", true)));
  add(row("git-remote-https", "198.51.100.20", 96'000'000, 3'000'000, place("US", 64502, "Pacific Mail")));
  add(row("syncthing", "192.168.1.40", 64'000'000, 58'000'000, R"("scope":"local")"));
  add(row("curl", "203.0.113.99", 4'000'000, 200'000, ""));
  add(row("apt", "203.0.113.5", 40'000'000, 400'000, place("JP", 64503, "Kanto Net")));
  // Process and network advance with the same i % 6, so a tail process meets one network only.
  // Received bytes stay between 90,000 and 174,000, far below the smallest row above with its
  // 4,000,000.
  for (int i = 0; i < 104; ++i) {
    const Org& o = orgs[4 + i % 6];
    const std::string ip = "198.18." + std::to_string(i / 50) + "." + std::to_string(10 + i % 50);
    add(row(apps[i % 6], ip, 90'000 + 7'000 * (i % 13), 12'000 + 900 * (i % 7), place(o.country, o.asn, o.org)));
  }
  return out + "]";
}

// Newest first, 7,200 and 20,000 seconds before the fixed clock, so both fall inside the six hours
// that slack_history() covers. The second has a network number but no organisation name.
const char* kAlerts =
    R"([{"at":1765752800,"process":"Slack","asn":64508,"org":"Tiny Tracker"},)"
    R"({"at":1765740000,"process":"git-remote-https","asn":64509}])";

// The last six hours of the alert's process, one point every five minutes.
std::string slack_history() {
  std::string points;
  const std::uint64_t end = 1765760000;
  // Counts down so that the points come out oldest first. 72 steps of 300 s make 21,600 s, and the
  // extra 150 puts a timestamp in the middle of its step: i = 71 gives 1765738550, i = 0 gives
  // 1765759850.
  for (int i = 71; i >= 0; --i) {
    if (!points.empty()) points += ",";
    // Takes the values 0 to 10 in scattered order and repeats after 11 points: i = 71 gives 497 %
    // 11 = 2, hence an average of 8 and a maximum of 14. Processor time, I/O and memory use it
    // too, so the curves rise and fall together.
    const int wave = (i * 7) % 11;
    points += R"({"timestamp":)" + std::to_string(end - std::uint64_t(i) * 300 - 150) + R"(,"avg_score":)" +
              std::to_string(6 + wave) + R"(,"max_score":)" + std::to_string(12 + wave) +
              R"(,"resolution_secs":300,"cpu_ns_per_sec":)" + std::to_string(40'000'000 + 9'000'000 * wave) +
              R"(,"io_bytes_per_sec":)" + std::to_string(20'000 + 3'000 * wave) +
              R"(,"gauges":{"phys_footprint":)" + std::to_string(310'000'000 + 1'000'000 * wave) + "}}";
  }
  return R"({"name":"Slack","grouping":"by_name","points":[)" + points + "]}";
}

std::optional<std::string> host_name(const std::string& ip) {
  static const std::map<std::string, std::string> names = {
      {"192.0.2.10", "www.rhein-hosting.example"},
      {"2001:db8:40::1", "edge-fra-3.edge-cloud.example"},
      {"198.51.100.20", "mail.pacific.example"},
      {"192.168.1.40", "nas.local"},
  };
  if (const auto it = names.find(ip); it != names.end()) return it->second;
  return std::nullopt;
}

class NetworkShot final : public ShellShot {
 public:
  explicit NetworkShot(std::string_view name)
      : daemon_({{"GetHostTraffic", traffic_rows()},
                 {"GetNewNetworks", kAlerts},
                 {"GetStatus", R"({"version":"1.0"})"},
                 {"GetProcessHistory", slack_history()}}) {
    // Never the user's settings: the defaults in memory.
    core::SharedPreferences::setDefaults(std::make_shared<core::MemoryPreferenceStore>());
    client_.setSocketPath(daemon_.socketPath());
    // Set before the connection opens. With the real time instead, the fixture's alerts and
    // history would lie further in the past on each later run.
    client_.setWallClock([] { return 1765760000.0; });
    client_.connect();
    client_.fetchTopHosts();
    client_.fetchNewNetworks();
    const QDeadlineTimer deadline(10000);
    // The answers arrive through the event loop, so it has to be turned here. Ends as soon as both
    // lists are filled, or after ten seconds.
    while ((client_.topHosts().empty() || client_.newNetworks().empty()) && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ui::ConnectionsOverviewView::Options options{.hostName = &host_name, .reverseDns = [] { return true; },
                                                 .locale = "en_US"};
    auto* modes = new ui::SegmentedControl({QStringLiteral("Table"), QStringLiteral("Overview"), QStringLiteral("Map"),
                                            QStringLiteral("Diagnose")});
    modes->setCurrentIndex(1);
    if (name == "connections-alerts") {
      // One running Slack: the inspector leads to its current instance.
      model::ScoredProcess slack;
      slack.sample.pid = 9001;
      slack.sample.name = "Slack";
      slack.sample.command = "/usr/lib/slack/slack";
      client_.setTopProcesses({slack});
      client_.setSelectedWindow(model::alert_window(client_.newNetworks().front(), client_.selectedWindow(), client_.now()));
      auto* root = new QWidget;
      auto* row = new QHBoxLayout(root);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(0);
      auto* left = new QWidget;
      auto* column = new QVBoxLayout(left);
      column->setContentsMargins(12, 12, 12, 12);
      auto* card = new ui::NewNetworksCard(client_, {});
      card->setSelected(client_.newNetworks().front());
      column->addWidget(card);
      column->addStretch(1);
      row->addWidget(left, 1);
      // Both factories capture `this` and hand out client_, so they may run only while the shot
      // lives. The view that gets them sits in window_, which is destroyed before the client.
      ui::NetworkAlertInspectorView::Factories factories;
      // The app's own inspector, opened on the name's history, with the traffic card under it.
      factories.inspector = [this](const QString& process, std::optional<model::ScoredProcess> live,
                                   std::function<void()> close, std::function<QWidget*()> footer) -> QWidget* {
        return ui::make_app_inspector(process, std::move(live), model::Inspector::Mode::History, client_,
                                      std::move(close), std::move(footer));
      };
      factories.trafficCard = [this](const QString& process) -> QWidget* {
        return new ui::ProcessTrafficCard(process, client_);
      };
      row->addWidget(new ui::NetworkAlertInspectorView(client_.newNetworks().front(), client_, [] {}, factories));
      window_.reset(root);
      window_->resize(1100, 1260);
    } else {
      auto* overview = new ui::ConnectionsOverviewView(client_, modes, options);
      if (name == "connections-overview-filtered") {
        // 19 of the fixture's rows pair this process with this country: the first large one and
        // the 18 tail rows where i % 6 is 0.
        overview->setFilter(model::TrafficFilter{"firefox", std::nullopt, "DE"});
        overview->setShowTail(true);
        window_.reset(overview);
        window_->resize(1200, 860);
      } else {
        // Tall enough for the whole hosts grid and its "+ N more" line.
        window_.reset(overview);
        window_->resize(1200, 3560);
      }
    }
    window_->show();
    if (name == "connections-alerts") {
      // The inspector's history and the traffic of its process arrive before the picture.
      const QDeadlineTimer answers(10000);
      while ((!client_.processHistoryScope() || !client_.connectionHistoryScope()) && !answers.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
    }
    // A changed text reaches the outer layouts one level per turn of the loop: settle them all,
    // or a grown label is drawn in the height of its old text.
    for (int i = 0; i < 20; ++i) {
      // A null receiver delivers the pending layout requests of every widget, not of the window
      // alone.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
  }

  QWidget& widget() override { return *window_; }

 private:
  // The order of these members matters: destruction runs backwards, so the widgets go before the
  // client they refer to, and the client before the daemon it is connected to.
  testkit::ScriptedDaemon daemon_;
  core::DaemonClient client_;
  std::unique_ptr<QWidget> window_;
};

// The sidebar's addresses over a fixed identity: a tunnel, both public families.
class SidebarNetworkShot final : public ShellShot {
 public:
  SidebarNetworkShot() {
    core::SharedPreferences::setDefaults(std::make_shared<core::MemoryPreferenceStore>());
    core::NetworkIdentity::Options options;
    options.primary = [] { return core::PrimaryAddress{"wg0", "10.8.0.2", "wireguard"}; };
    options.lookupEnabled = [] { return true; };
    // Drops the callback, so nothing handed to this timer runs and no later refresh can start from
    // it.
    options.schedule = [](std::chrono::milliseconds, std::function<void()>) -> core::Cancel { return [] {}; };
    options.fetchPublicIp = [](model::IPFamily family, std::function<void(core::PublicIpResult)> done) -> core::Cancel {
      done(core::PublicIpAnswer{family == model::IPFamily::v4 ? "203.0.113.7" : "2001:db8:7::7", "stub-dns"});
      return [] {};
    };
    identity_ = std::make_unique<core::NetworkIdentity>(std::move(options));
    identity_->resolvePlace = [](const std::string&, std::function<void(std::optional<model::GeoPlace>)> done) {
      done(model::GeoPlace{model::GeoScope::Public, "CH", 64510, "Alpen Exit", false});
    };
    // Comes after resolvePlace is set: the stubs answer at once, and a place asked for during the
    // call would otherwise find no resolver.
    identity_->refresh(true);
    view_ = std::make_unique<ui::SidebarNetworkView>(*identity_);
    view_->resize(220, 120);
    view_->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  QWidget& widget() override { return *view_; }

 private:
  // The view is built on *identity_, so it is declared later and destroyed first.
  std::unique_ptr<core::NetworkIdentity> identity_;
  std::unique_ptr<ui::SidebarNetworkView> view_;
};

}  // namespace network_shots_detail

std::vector<std::string_view> network_shot_names() {
  return {"connections-overview", "connections-overview-filtered", "connections-alerts", "sidebar-network"};
}

std::unique_ptr<ShellShot> make_network_shot(std::string_view name) {
  // Tested before the loop, because this name is in the list too and would otherwise build a
  // NetworkShot.
  if (name == "sidebar-network") return std::make_unique<network_shots_detail::SidebarNetworkShot>();
  // A name added to network_shot_names() alone is accepted here and shows the full overview until
  // the constructor gives it a branch.
  for (auto known : network_shot_names()) {
    if (known == name) return std::make_unique<network_shots_detail::NetworkShot>(name);
  }
  return nullptr;
}

}  // namespace ondara::shots
