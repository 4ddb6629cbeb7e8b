/*
 * Builds a Connections tab already filled with data, ready to be taken as a picture. The shot's
 * name picks a row of a constant table, and the constructor does the rest in order: it starts the
 * scripted daemon or takes the given socket, connects the client, builds and shows the view, and
 * runs the event loop until the answers are in. With the fixture, host names are asked and waited
 * for before the last redraw. widget() then only hands out the finished view.
 */
#include "connections_shots.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QWidget>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/testkit/connections_fixture.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/connections/connections_tab_view.hpp"

namespace ondara::shots {
namespace {

struct Kind {
  std::string_view name;
  bool grouped = false;
  // Passed to the fixture; it also sets the view's height and how many connections the constructor
  // waits for, 14 or 0.
  bool detail = true;
};

constexpr Kind kKinds[] = {
    {"connections-table", false, true},
    {"connections-grouped", true, true},
    {"connections-off", false, false},
};

class ConnectionsShot final : public ShellShot {
 public:
  ConnectionsShot(const Kind& kind, const std::string& socket) {
    const auto fixture = testkit::connections_fixture(kind.detail);
    names_ = fixture.hostNames;
    hosts_ = std::make_unique<core::HostNames>([names = names_](const std::string& ip) -> std::optional<std::string> {
      const auto it = names.find(ip);
      if (it == names.end()) return std::nullopt;
      return it->second;
    });
    if (socket.empty()) {
      daemon_ = std::make_unique<testkit::ScriptedDaemon>(fixture.results);
      client_.setSocketPath(daemon_->socketPath());
    } else {
      client_.setSocketPath(QString::fromStdString(socket));
      hosts_->setLookupsEnabled(false);
    }
    client_.setSelectedWindow(model::TimeWindow::Last6Hours);
    client_.connect();
    wait([&] { return client_.isConnected(); });
    client_.fetchNewNetworks();
    // The running processes, as the main window asks for them: the process menus name them.
    client_.sendProcessView();

    ui::ConnectionsTabView::Hooks hooks;
    hooks.hosts = hosts_.get();
    hooks.locale = "en_US";
    view_ = std::make_unique<ui::ConnectionsTabView>(client_, std::nullopt, hooks);
    view_->resize(1280, kind.detail ? 480 : 300);
    if (kind.grouped) view_->setGrouping(model::GroupDimension::Organization);
    view_->show();
    if (daemon_) {
      // These counts mirror the fixture. If the two differ, the wait below runs its full ten
      // seconds and the shot goes on with what has arrived.
      const std::size_t expected = kind.detail ? 14 : 0;
      wait([&] {
        return client_.liveConnections().size() == expected && client_.networkDetail().has_value() &&
               client_.topProcesses().size() == 40 && client_.pendingCount() == 0;
      });
      // The places of the new addresses are asked at the next redraw.
      view_->redraw();
      wait([&] { return client_.pendingCount() == 0; });
      // Ask every name once, then wait for the answers.
      for (const auto& c : client_.liveConnections()) hosts_->name(c.remote_ip);
      wait([&] {
        for (const auto& c : client_.liveConnections()) {
          if (hosts_->isPending(c.remote_ip)) return false;
        }
        return true;
      });
    } else {
      // A running daemon's counts are not known beforehand, so one connection and the network
      // detail are enough.
      wait([&] { return !client_.liveConnections().empty() && client_.networkDetail().has_value(); });
    }
    view_->redraw();
    QCoreApplication::processEvents();
  }

  QWidget& widget() override { return *view_; }

 private:
  template <class F>
  static void wait(F done) {
    // Ten seconds for each call, in slices of at most 20 ms. Running out of time is not reported:
    // the caller simply goes on.
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  std::map<std::string, std::string> names_;
  std::unique_ptr<testkit::ScriptedDaemon> daemon_;
  core::DaemonClient client_;
  std::unique_ptr<core::HostNames> hosts_;
  // Declared last so that it is destroyed first, before the name table, the client and the daemon
  // it was built on.
  std::unique_ptr<ui::ConnectionsTabView> view_;
};

}  // namespace

std::vector<std::string_view> connections_shot_names() {
  std::vector<std::string_view> out;
  for (const auto& k : kKinds) out.push_back(k.name);
  return out;
}

std::unique_ptr<ShellShot> make_connections_shot(std::string_view name, const std::string& fixture,
                                                 const std::string& socket, std::string* problem) {
  for (const auto& kind : kKinds) {
    if (kind.name != name) continue;
    // Checked only once the shot's name has matched, so an unknown name returns null and leaves
    // `problem` untouched.
    if (!fixture.empty() && fixture != "connections") {
      if (problem) *problem = "no fixture named " + fixture + " (known: connections)";
      return nullptr;
    }
    return std::make_unique<ConnectionsShot>(kind, socket);
  }
  return nullptr;
}

}  // namespace ondara::shots
