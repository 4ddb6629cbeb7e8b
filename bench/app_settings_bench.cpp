// The settings window on the GUI thread (offscreen): the customize sheet's refresh (both preview
// bars and the 47 style cells rendered at device pixel ratio 2), and the settings form's refresh
// on one change of the client (every section brought up to date in place). No daemon: the client
// keeps its empty state, which the form shows as reading notes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <QtWidgets/QApplication>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/ui/settings/alert_preferences.hpp"
#include "ondara/ui/settings/menu_bar_settings_view.hpp"
#include "ondara/ui/settings/settings_view.hpp"

namespace {

ondara::core::MenuBarSampler::Preferences memory_preferences() {
  ondara::core::MenuBarSampler::Preferences p;
  p.readConfig = [] { return std::optional<QByteArray>(); };
  p.readEnabled = [] { return std::optional<bool>(); };
  p.writeConfig = [](const QByteArray&) {};
  p.writeEnabled = [](bool) {};
  p.post = [] {};
  return p;
}

void BM_SheetRefresh(benchmark::State& state) {
  ondara::core::MenuBarSampler sampler(memory_preferences());
  ondara::ui::MenuBarCustomizeView sheet(sampler);
  sheet.show();
  QApplication::processEvents();
  for (auto _ : state) sheet.refresh();
}
BENCHMARK(BM_SheetRefresh)->Unit(benchmark::kMillisecond);

void BM_FormRefresh(benchmark::State& state) {
  ondara::core::MemoryPreferenceStore store;
  ondara::core::MenuBarSampler sampler(memory_preferences());
  ondara::core::NetworkIdentity::Options n;
  n.primary = [] { return ondara::core::PrimaryAddress{"eth0", "192.168.1.20", std::nullopt}; };
  n.lookupEnabled = [] { return false; };
  n.schedule = [](std::chrono::milliseconds, std::function<void()>) -> ondara::core::Cancel { return [] {}; };
  n.fetchPublicIp = [](ondara::model::IPFamily,
                       std::function<void(ondara::core::PublicIpResult)>) -> ondara::core::Cancel { return [] {}; };
  ondara::core::NetworkIdentity network(std::move(n));
  ondara::ui::AlertPreferences::Store a;
  a.readBool = [](const QString&) { return std::optional<bool>(); };
  a.readString = [](const QString&) { return std::optional<QString>(); };
  a.writeBool = [](const QString&, bool) {};
  a.postChanged = [] {};
  a.observe = [](std::function<void()>) -> std::shared_ptr<QObject> { return nullptr; };
  ondara::ui::AlertPreferences alerts(a);
  ondara::core::DaemonClient client;
  ondara::ui::SettingsView::Hooks hooks;
  hooks.alerts = &alerts;
  hooks.network = &network;
  hooks.sampler = &sampler;
  hooks.preferences = &store;
  hooks.postPreferences = [] {};
  hooks.observePreferences = [](std::function<void()>) -> ondara::core::ObserverToken { return nullptr; };
  hooks.setLoginItem = [](bool) {};
  hooks.authorize = [] {};
  hooks.authorizeAvailable = [] { return false; };
  hooks.lookupInfo = QStringLiteral("(bench)");
  ondara::ui::SettingsView view(client, hooks);
  view.resize(560, 700);
  view.show();
  QApplication::processEvents();
  // What one changed() of the client costs: each listener's refresh.
  for (auto _ : state) emit client.changed();
}
BENCHMARK(BM_FormRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_SCALE_FACTOR", "1", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
