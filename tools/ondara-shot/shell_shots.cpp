/*
 * Builds the app's window in a fixed state, ready to be drawn. A table pairs each shot name with a
 * Fixture; make_shell_shot looks the name up, and Shot turns the fixture into a scripted daemon, a
 * controller with faked probes and readings set by hand. The Shot constructor does the work in
 * time order: launch, wait for the daemon, fill in the readings, then go stale if asked. The
 * client's clock is set by hand at each stage, so the ages it works out do not depend on when the
 * shot is taken.
 */
#include "shell_shots.hpp"

#include <cmath>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDateTime>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QStyleFactory>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/testkit/appearance.hpp"
#include "ondara/testkit/scripted_daemon.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"
#include "ondara/ui/shell/app_controller.hpp"

namespace ondara::shots {
namespace {

// The table below sets these by designated initializers, which must follow the order of
// declaration; moving a field can break entries there.
struct Fixture {
  bool privileged = false;
  bool battery = false;
  bool offline = false;
  bool dark = false;
  bool settings = false;
  bool stale = false;  // linked, then the daemon went away: the last readings, dimmed
  bool no_tray = false;
  std::string version = ONDARA_VERSION;
  ui::AppTab tab = ui::AppTab::Monitor;
};

// Joins JSON text without escaping, so the version must not contain quotes or backslashes. Without
// a battery the object is still sent, with its numbers at zero.
std::string status_json(const Fixture& f) {
  std::string battery =
      R"({"current_capacity":0,"max_capacity":0,"voltage":0,"amperage":0,"is_charging":false,)"
      R"("external_connected":false,"cycle_count":0,"timestamp":0})";
  // 1900 of 10000 is 19 % left, and discharging.
  if (f.battery) {
    battery = R"({"current_capacity":1900,"max_capacity":10000,"voltage":11400,"amperage":-1450,)"
              R"("is_charging":false,"external_connected":false,"cycle_count":412,"timestamp":1765760000})";
  }
  return R"({"version":")" + f.version + R"(","process_count":40,"uptime_secs":86400,"privileged":)" +
         (f.privileged ? "true" : "false") + R"(,"battery":)" + battery +
         R"(,"process_alerts":[{"name":"cc1plus","level":"Critical","dominant":)"
         R"({"resource":"cpu","value":98.5,"level":"Critical"}}]})";
}

class Shot final : public ShellShot {
 public:
  // Each alert preference reads as on; the store's other hooks stay empty.
  explicit Shot(const Fixture& f)
      : daemon_({{"GetStatus", status_json(f)}}),
        alerts_(ui::AlertPreferences::Store{[](const QString&) -> std::optional<bool> { return true; },
                                            {}, {}, {}, {}}) {
    if (f.dark) testkit::use_appearance(true);
    const QString socket = daemon_.socketPath();
    ui::AppController::Probes p;
    p.userSocket = socket;
    p.systemSocket = QStringLiteral("/nonexistent/ondac/daemon.sock");
    // With this and a system socket path that does not exist, the user socket is the one left to
    // answer.
    p.rootAnswers = [] { return false; };
    const bool offline = f.offline;
    // An offline shot still has its scripted daemon; it is this probe that reports nobody there.
    p.userAnswers = [offline] { return !offline; };
    p.shown = [](QWidget* w) { return w != nullptr; };
    p.trayShown = [no_tray = f.no_tray] { return !no_tray; };
    p.authorizeAvailable = [] { return false; };  // as on a machine without systemd and pkexec
    p.sendHistory = [] {};
    p.alerts = &alerts_;
    p.quit = [] {};
    // One known program is found and no other, whatever is installed on the machine drawing the
    // shot.
    p.windowHooks.which = [](const QString& program) {
      return program == QLatin1String("gnome-system-monitor") ? QStringLiteral("/usr/bin/gnome-system-monitor")
                                                               : QString();
    };
    shell_ = std::make_unique<ui::AppController>(std::move(p));
    auto& client = shell_->client();
    // A fixed moment; the critical process has held for over a minute by then.
    const double now = 1765760000;
    client.setWallClock([now] { return now - 61; });
    shell_->launch();
    // Skipped offline, where no version would come and the full ten seconds would pass.
    if (!offline) {
      const QDeadlineTimer deadline(10000);
      while (!client.daemonVersion() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
    }
    model::SystemState state;
    state.total_ram = 16ull << 30;
    state.available_ram = 9ull << 30;
    state.swap_total = 2ull << 30;
    state.load_avg = {3.1, 2.8, 2.5};
    state.logical_cores = 8;
    // 190800 seconds is 2 days and 5 hours of uptime.
    state.boot_time = std::uint64_t(now - 190800);
    state.timestamp = std::uint64_t(now);
    model::CpuBreakdown cpu;
    cpu.observed_at = std::uint64_t(now);
    cpu.interval_secs = 5;
    cpu.cores = 8;
    cpu.busy_cores = 3.1;
    if (!offline) {
      client.setSystemState(state);
      client.setCpuBreakdown(cpu);
      client.health();  // the first sight of the critical process
    }
    // The health call above saw the process at now - 61. Moving the clock on to now makes it 61
    // seconds old, just past a minute; without the two steps it would look new.
    client.setWallClock([now] { return now; });
    ui::SidebarReadings readings;
    for (int i = 0; i < 60; ++i) {
      // A wave between about 18 and 42, with the last nine points raised by 25 to end in a spike.
      readings.cpu_history.push_back(30 + 12 * std::sin(i / 5.0) + (i > 50 ? 25 : 0));
      readings.io_history.push_back(2e6 + 1.5e6 * std::cos(i / 3.0));
      readings.network_history.push_back({8e4 + 6e4 * std::sin(i / 4.0), 1e4 + 8e3 * std::cos(i / 6.0)});
    }
    readings.io_text = QStringLiteral("3.1 MB/s");
    readings.net_in = 124000;
    readings.net_out = 18200;
    if (offline) readings = {};
    if (auto* content = shell_->mainContent()) {
      content->setReadings(readings);
      content->selectTab(f.tab);
      content->updateFromClient();
    }
    // Runs after the content has been filled, so there are readings to keep. The clock moves on
    // first, which makes them 125 seconds old by the time the content updates again.
    if (f.stale) {
      client.setWallClock([now] { return now + 125; });
      client.disconnect();
      if (auto* content = shell_->mainContent()) content->updateFromClient();
    }
    if (f.settings) shell_->showSettings();
  }

  // The settings window wins when it is open. The controller owns the window, so the reference
  // lasts no longer than this Shot.
  QWidget& widget() override {
    return shell_->settingsWindow() ? *shell_->settingsWindow() : *shell_->mainWindow();
  }

 private:
  // The controller is declared last and so destroyed first: it holds a pointer to alerts_ and its
  // client uses the daemon's socket.
  testkit::ScriptedDaemon daemon_;
  ui::AlertPreferences alerts_;
  std::unique_ptr<ui::AppController> shell_;
};

// Built on the first call and kept. The names are literals, so the views handed out stay valid.
const std::vector<std::pair<std::string_view, Fixture>>& shots() {
  static const std::vector<std::pair<std::string_view, Fixture>> table{
      {"window-limited", Fixture{}},
      {"window-offline", Fixture{.offline = true}},
      {"window-history", Fixture{.privileged = true, .battery = true, .version = "1.0.2", .tab = ui::AppTab::History}},
      {"window-dark", Fixture{.dark = true}},
      {"window-stale", Fixture{.stale = true}},
      {"window-stale-dark", Fixture{.dark = true, .stale = true}},
      {"window-connections", Fixture{.tab = ui::AppTab::Connections}},
      {"window-connections-dark", Fixture{.dark = true, .tab = ui::AppTab::Connections}},
      {"window-no-tray", Fixture{.no_tray = true}},
      {"window-no-tray-dark", Fixture{.dark = true, .no_tray = true}},
  };
  return table;
}

}  // namespace

std::vector<std::string_view> shell_shot_names() {
  std::vector<std::string_view> names;
  for (const auto& [name, f] : shots()) names.push_back(name);
  return names;
}

std::unique_ptr<ShellShot> make_shell_shot(std::string_view name) {
  for (const auto& [known, fixture] : shots()) {
    if (known == name) return std::make_unique<Shot>(fixture);
  }
  return nullptr;
}

}  // namespace ondara::shots
