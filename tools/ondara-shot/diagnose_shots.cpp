/*
 * Drives the Connections tab in Diagnose mode to a chosen state and keeps it for a picture. The
 * constructor puts the diagnose answers over the connections answers, starts a scripted daemon
 * with them, connects the client and gives the tab a hook that builds the Diagnose view with fixed
 * inputs. It then acts as a user would: it presses the comparison button or types a target and
 * starts a run, and after each step it runs the event loop until the client has nothing pending.
 * For a finished run it pushes the run's events through the daemon itself.
 */
#include "diagnose_shots.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/host_names.hpp"
#include "ondara/testkit/appearance.hpp"
#include "ondara/testkit/connections_fixture.hpp"
#include "ondara/testkit/diagnose_fixture.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/connections/connections_tab_view.hpp"
#include "ondara/ui/diagnose/diagnose_view.hpp"

namespace ondara::shots {
namespace {

enum class Kind { Idle, Run, Unserved };

struct Named {
  std::string_view name;
  Kind kind;
  bool dark = false;
  // As in a window of its least size (860 by 560): the view gets 675 by 540 of it.
  bool least = false;
  // The hops of the route the run finds.
  std::uint8_t hops = 5;
};
// Members left out keep their defaults: light, full size and five hops. The one-hop row has to
// spell out both flags to reach the hop count.
constexpr Named kNames[] = {
    {"diagnose-idle", Kind::Idle},
    {"diagnose-run", Kind::Run},
    {"diagnose-unserved", Kind::Unserved},
    {"diagnose-idle-dark", Kind::Idle, true},
    {"diagnose-run-dark", Kind::Run, true},
    {"diagnose-run-least", Kind::Run, false, true},
    {"diagnose-run-one-hop", Kind::Run, false, false, 1},
    {"diagnose-idle-least", Kind::Idle, false, true},
};

class DiagnoseShot final : public ShellShot {
 public:
  DiagnoseShot(Kind kind, bool dark, bool least, std::uint8_t hops) {
    // Done before the view is built. A light shot leaves the appearance as it finds it.
    if (dark) testkit::use_appearance(true);
    const auto fixture = testkit::diagnose_fixture();
    auto results = testkit::connections_fixture(true).results;
    // A method that both fixtures answer takes the diagnose answer; the other connections answers
    // stay, since the tab around the view needs them.
    for (const auto& [method, result] : fixture.results) results[method] = result;
    daemon_ = std::make_unique<testkit::ScriptedDaemon>(results);
    if (kind == Kind::Unserved) {
      const std::string error = testkit::method_not_found_error();
      // These three methods now answer with an error, while the rest of the tab still gets its
      // data.
      daemon_->setErrors({{"StartDiagnose", error}, {"GetNetworkPaths", error}, {"CompareDns", error}});
    }
    hosts_ = std::make_unique<core::HostNames>([names = fixture.hostNames](const std::string& ip) -> std::optional<std::string> {
      const auto it = names.find(ip);
      if (it == names.end()) return std::nullopt;
      return it->second;
    });
    client_.setSocketPath(daemon_->socketPath());
    client_.setSelectedWindow(model::TimeWindow::Last6Hours);
    client_.connect();
    wait([&] { return client_.isConnected(); });

    ui::ConnectionsTabView::Hooks hooks;
    hooks.hosts = hosts_.get();
    hooks.locale = "en_US";
    // The tab calls this to make its Diagnose view. The system targets are captured by value
    // because the fixture is a local of this constructor. The fixed clock and the empty list of
    // public resolvers keep the picture the same from run to run and from machine to machine.
    hooks.diagnose = [this, system = fixture.systemTargets](core::DaemonClient& client, QWidget* picker) -> QWidget* {
      ui::DiagnoseView::Options options;
      options.hosts = hosts_.get();
      options.systemTargets = [system] { return system; };
      options.publicResolvers = [] { return std::vector<std::string>{}; };
      options.clock = [] { return 1765700000.0; };
      return new ui::DiagnoseView(client, picker, std::move(options));
    };
    view_ = std::make_unique<ui::ConnectionsTabView>(client_, std::nullopt, hooks);
    if (least) {
      view_->resize(675, 540);
    } else {
      view_->resize(1280, kind == Kind::Idle ? 720 : kind == Kind::Run ? 1120 : 1000);
    }
    view_->setMode(ui::ConnectionsTabView::Mode::Diagnose);
    view_->show();
    wait([&] { return client_.pendingCount() == 0 && !client_.topHosts().empty(); });
    // Without a Diagnose view in the tab the remaining steps have nothing to act on, and the shot
    // is the tab as it stands.
    auto* diagnose = view_->findChild<ui::DiagnoseView*>();
    if (!diagnose) return;
    // The names of the quick targets and hops are asked once, then answered from the table.
    const auto ask_names = [&] {
      for (const auto& [ip, name] : fixture.hostNames) hosts_->name(ip);
      wait([&] {
        for (const auto& [ip, name] : fixture.hostNames) {
          if (hosts_->isPending(ip)) return false;
        }
        return true;
      });
    };
    ask_names();
    if (kind == Kind::Idle || kind == Kind::Unserved) {
      if (auto* compare = diagnose->findChild<QPushButton*>(QStringLiteral("compareResolvers"))) compare->click();
      // The comparison ends with a result or with a recorded failure. The unserved shot can only
      // end the second way, because its daemon refuses CompareDns.
      wait([&] { return client_.pendingCount() == 0 && (client_.dnsComparison() || client_.failures().contains("CompareDns")); });
    }
    // The unserved shot takes both this branch and the one above, so its picture has a refused
    // comparison and a refused start.
    if (kind == Kind::Run || kind == Kind::Unserved) {
      diagnose->setInput(QString::fromStdString(fixture.target));
      diagnose->startInput();
      wait([&] { return client_.pendingCount() == 0; });
    }
    if (kind == Kind::Run) {
      // The events are made for the run the session now holds, so they can be pushed only after
      // the start above has been answered.
      for (const auto& line : testkit::diagnose_run_events(diagnose->session().run(), hops)) daemon_->push(line);
      wait([&] { return !diagnose->session().isRunning(); });
      // The hops' places are asked at the next redraw.
      diagnose->redraw();
      wait([&] { return client_.pendingCount() == 0 && client_.places().contains("81.2.69.160"); });
    }
    diagnose->redraw();
    QCoreApplication::processEvents();
  }

  QWidget& widget() override { return *view_; }

 private:
  template <class F>
  static void wait(F done) {
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  std::unique_ptr<testkit::ScriptedDaemon> daemon_;
  core::DaemonClient client_;
  std::unique_ptr<core::HostNames> hosts_;
  // Declared last and so destroyed first: the Diagnose view inside it was given the name table and
  // the client.
  std::unique_ptr<ui::ConnectionsTabView> view_;
};

}  // namespace

std::vector<std::string_view> diagnose_shot_names() {
  std::vector<std::string_view> out;
  for (const auto& n : kNames) out.push_back(n.name);
  return out;
}

std::unique_ptr<ShellShot> make_diagnose_shot(std::string_view name) {
  for (const auto& n : kNames) {
    if (n.name == name) return std::make_unique<DiagnoseShot>(n.kind, n.dark, n.least, n.hops);
  }
  return nullptr;
}

}  // namespace ondara::shots
