// Ondara: the desktop app. One copy per session; every copy answers the agent requests (login
// item, daemon authorization, menu-bar history) whether or not a tray shows it.

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QtCore/QCommandLineParser>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSystemTrayIcon>

#include "ondara/core/network/network_identity.hpp"
#include "ondara/core/shell/agent_handlers.hpp"
#include "ondara/core/shell/agent_request.hpp"
#include "ondara/core/shell/instance_guard.hpp"
#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/core/tray/critical_notifier.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/model/shell/single_instance.hpp"
#include "ondara/ui/shell/app_controller.hpp"
#include "ondara/ui/shell/network_hooks.hpp"
#include "ondara/ui/tray/tray_agent.hpp"

namespace {

using ondara::core::AgentHandlers;
using ondara::core::AgentRequest;
using ondara::core::InstanceGuard;
using ondara::core::MenuBarSampler;
using ondara::core::PreferenceStore;
using ondara::core::SharedPreferences;
using ondara::core::SignalBus;

// How long --background waits for a tray host before it opens the window instead.
constexpr int kTrayWaitMs = 10'000;
constexpr int kTrayPollMs = 250;
// How often a running copy looks for a tray host that came or went.
constexpr int kTrayWatchMs = 2'000;

// The sampler keeps its configuration and switch in the shared preferences, and tells the other
// processes after it wrote them.
MenuBarSampler::Preferences samplerPreferences(std::shared_ptr<PreferenceStore> store,
                                               const SignalBus& bus) {
  MenuBarSampler::Preferences p;
  p.readConfig = [store] { return SharedPreferences::menuBarConfig(*store); };
  p.readEnabled = [store]() -> std::optional<bool> {
    // Exactly a Bool, else none: the two defaults agree only on a stored Bool.
    const bool if_absent_true = SharedPreferences::readBool(*store, SharedPreferences::kMenuBarEnabledKey, true);
    const bool if_absent_false = SharedPreferences::readBool(*store, SharedPreferences::kMenuBarEnabledKey, false);
    return if_absent_true == if_absent_false ? std::optional(if_absent_true) : std::nullopt;
  };
  p.writeConfig = [store](const QByteArray& bytes) {
    SharedPreferences::write(*store, SharedPreferences::kMenuBarConfigKey, bytes);
  };
  p.writeEnabled = [store](bool on) {
    SharedPreferences::write(*store, SharedPreferences::kMenuBarEnabledKey, on);
  };
  p.post = [store, &bus] { SharedPreferences::postChanged(*store, bus); };
  return p;
}

// The one observer of the shared preferences: the sampler reads its two values again (a reload
// never writes or posts, so there is no echo).
void reloadPreferences() { MenuBarSampler::shared().reloadPreferences(); }

QVariantMap samplerHistory() {
  std::map<QString, std::vector<double>> series;
  for (const auto& [name, values] : MenuBarSampler::shared().historyPayload()) {
    series[QString::fromStdString(name)] = values;
  }
  return AgentRequest::historyPayload(series);
}

}  // namespace

int main(int argc, char** argv) {
  // A daemon that goes away mid-write must cost an error code, not the app.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  // Before anything reads a setting: the app's own settings are ~/.config/Ondara/Ondara.conf.
  SharedPreferences::nameTheApp();
  QApplication::setApplicationVersion(QStringLiteral(ONDARA_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Ondara: a system monitor"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption background(QStringLiteral("background"),
                                      QStringLiteral("Start with the tray icon alone, no window."));
  parser.addOption(background);
  parser.addPositionalArgument(QStringLiteral("urls"), QStringLiteral("Links to open."), QStringLiteral("[urls...]"));
  parser.process(app);
  const QStringList urls = parser.positionalArguments();

  const auto& bus = SharedPreferences::bus();
  InstanceGuard guard(bus);
  const auto claim = guard.claim(ondara::model::SingleInstance::isSupervised(), urls);
  if (!claim.run) {
    std::fprintf(stderr, "%s\n", qPrintable(claim.message));
    return claim.exit_code;
  }
  if (!claim.message.isEmpty()) qInfo("Ondara: %s", qPrintable(claim.message));
  if (!bus.connected()) qInfo("Ondara: no session bus: preferences are watched by their folder");

  MenuBarSampler::setSharedPreferences(samplerPreferences(SharedPreferences::sharedDefaults(), bus));
  AgentHandlers handlers(bus, SharedPreferences::sharedDefaults(), {});
  handlers.history_payload = &samplerHistory;
  handlers.correctLoginItemStatus();
  const auto observer = SharedPreferences::observe(&reloadPreferences);

  // The tray: the menu-bar strip over its own daemon link, and the critical notifications after
  // each of its evaluations. Without a tray host it polls nothing and the window is the app.
  ondara::core::CriticalNotifier notifier(bus, SharedPreferences::sharedDefaults());
  ondara::ui::TrayAgent tray;
  tray.attachNotifier(notifier);

  // The shell: the daemon client, the windows and their gates. URLs handed over by Activate (or
  // given on this copy's command line) go to its handler.
  ondara::ui::AppController::Probes probes;
  // Whether there is a tray host, as last asked: asking is a round trip to the host, so the watch
  // below asks and every redraw reads its answer.
  const auto tray_host = std::make_shared<bool>(ondara::ui::TrayAgent::available());
  // Shown, and a tray host there to show it: a panel that went away takes the icon with it.
  probes.trayShown = [&tray, tray_host] {
    return tray.trayIcon() != nullptr && tray.trayIcon()->isVisible() && *tray_host;
  };
  probes.trayShownNow = [&tray, tray_host] {
    *tray_host = ondara::ui::TrayAgent::available();
    return tray.trayIcon() != nullptr && tray.trayIcon()->isVisible() && *tray_host;
  };
  // One sampler per process: while the tray polls, it feeds the sampler and the shell does not.
  probes.trayPolling = [&tray] { return tray.polling(); };
  // The network identity follows the data gate; its public addresses are placed by the daemon.
  ondara::ui::useNetworkIdentity(probes, ondara::core::NetworkIdentity::shared());
  ondara::ui::AppController shell(std::move(probes));
  // While the window shows the shell's readings, the tray reads the same client: one story at a
  // time on both.
  tray.setWindowClient([&shell]() -> ondara::core::DaemonClient* {
    return shell.uiActivity().isActive() && shell.dataActivity().isActive() ? &shell.client() : nullptr;
  });
  ondara::ui::resolvePlacesThrough(ondara::core::NetworkIdentity::shared(), shell.client());
  shell.launch(true);
  const auto showWindow = [&shell] { shell.showMainWindow(); };
  QObject::connect(&guard, &InstanceGuard::activated, &app,
                   [&](const QStringList& handed) { shell.openUrls(handed); });
  QObject::connect(&handlers, &AgentHandlers::authorizeFinished, &shell, &ondara::ui::AppController::authorizeFinished);
  QObject::connect(&tray, &ondara::ui::TrayAgent::openRequested, &shell, showWindow);
  QObject::connect(&tray, &ondara::ui::TrayAgent::quitRequested, &shell, &ondara::ui::AppController::quit);
  // Queued, so that the reply to Quit leaves before the loop ends.
  QObject::connect(&guard, &InstanceGuard::quitRequested, &app, &QApplication::quit,
                   Qt::QueuedConnection);

  if (*tray_host) tray.start();
  // A tray host may come after the app (a panel started later) or go: the tray starts once there is
  // one, and the window's no-tray note follows the icon.
  QObject::connect(&tray, &ondara::ui::TrayAgent::iconShown, &shell, &ondara::ui::AppController::trayChanged);
  auto* tray_watch = new QTimer(&app);
  QObject::connect(tray_watch, &QTimer::timeout, &app,
                   [&tray, &shell, tray_host, was = std::make_shared<std::optional<bool>>()] {
                     const bool host = ondara::ui::TrayAgent::available();
                     *tray_host = host;
                     if (host && !tray.polling()) tray.start();
                     if (*was != host) {
                       *was = host;
                       shell.trayChanged();
                     }
                   });
  tray_watch->start(kTrayWatchMs);
  if (parser.isSet(background) && !tray.polling()) {
    // The tray alone; without a tray host after a while, the window after all.
    auto* waited = new QTimer(&app);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(waited, &QTimer::timeout, &app, [waited, started, &showWindow, &tray, tray_host] {
      if (ondara::ui::TrayAgent::available()) {
        *tray_host = true;
        waited->stop();
        tray.start();
      } else if (started->elapsed() >= kTrayWaitMs) {
        waited->stop();
        qInfo("Ondara: no tray host after %d s; --background is ignored", kTrayWaitMs / 1000);
        showWindow();
      }
    });
    waited->start(kTrayPollMs);
  } else if (!parser.isSet(background)) {
    showWindow();
  }
  if (!urls.isEmpty()) shell.openUrls(urls);
  return QApplication::exec();
}
