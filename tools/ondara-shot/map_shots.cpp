/*
 * Shows the connections map in a window of its own, fed with host traffic from a scripted daemon.
 * make_map_shot checks the name and builds a MapShot, whose constructor does all the work: it
 * links the client, waits for the hosts, then builds and shows the view. The caller only takes the
 * finished widget. The view is made after the wait, so that it starts with the hosts already in
 * the client.
 */
#include "map_shots.hpp"

#include <string>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/testkit/map_fixture.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/kit/segmented_control.hpp"
#include "ondara/ui/map/connections_map_view.hpp"

namespace ondara::shots {
namespace map_shots_detail {

// The member order matters: destruction runs backwards, so the window goes before the client it
// was built on, and the client before the daemon it talks to.
class MapShot final : public ShellShot {
 public:
  MapShot(std::string_view name, const testkit::MapFixture& fixture)
      : daemon_({{"GetHostTraffic", name == "map-empty" ? std::string("[]") : fixture.traffic}}) {
    client_.setSocketPath(daemon_.socketPath());
    client_.connect();
    client_.fetchTopHosts(500);
    const QDeadlineTimer deadline(10000);
    const bool empty = name == "map-empty";
    bool answered = false;
    QObject::connect(&client_, &core::DaemonClient::topHostsChanged, [&answered] { answered = true; });
    // Hosts in the client end the wait for the filled maps. For map-empty an empty list is the
    // expected answer, so there only the signal or the 10 second deadline ends it.
    while (!answered && (empty || client_.topHosts().empty()) && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    auto* modes = new ui::SegmentedControl({QStringLiteral("Table"), QStringLiteral("Overview"), QStringLiteral("Map"),
                                            QStringLiteral("Diagnose")});
    modes->setCurrentIndex(2);
    ui::ConnectionsMapView::Options options;
    // The name table is copied into the lambda, so lookups do not depend on the fixture reference
    // after construction. An address missing from it gets its range label, if there is one.
    options.hostName = [names = fixture.hostNames](const std::string& ip) -> std::optional<std::string> {
      if (auto it = names.find(ip); it != names.end()) return it->second;
      return core::HostNames::rangeLabel(ip);
    };
    options.locale = "en_US";
    auto* view = new ui::ConnectionsMapView(client_, modes, options);
    if (name == "map-de") view->setFilter(model::TrafficFilter{std::nullopt, std::nullopt, "DE"});
    window_.reset(view);
    window_->resize(1200, 720);
    window_->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  QWidget& widget() override { return *window_; }

 private:
  testkit::ScriptedDaemon daemon_;
  core::DaemonClient client_;
  std::unique_ptr<QWidget> window_;
};

}  // namespace map_shots_detail

std::vector<std::string_view> map_shot_names() { return {"map", "map-de", "map-empty"}; }

// The fixture is built only once the name is known to be a map shot.
std::unique_ptr<ShellShot> make_map_shot(std::string_view name) {
  for (auto known : map_shot_names()) {
    if (known == name) return std::make_unique<map_shots_detail::MapShot>(name, testkit::map_fixture());
  }
  return nullptr;
}

}  // namespace ondara::shots
