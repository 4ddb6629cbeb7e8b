// Ondara: the desktop app. One copy per session; every copy answers the agent requests (login
// item, daemon authorization, menu-bar history) whether or not a tray shows it.

#include <csignal>
#include <cstdio>
#include <memory>

#include <QtCore/QCommandLineParser>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSystemTrayIcon>

#include "ondara/core/agent_handlers.hpp"
#include "ondara/core/instance_guard.hpp"
#include "ondara/core/shared_preferences.hpp"
#include "ondara/model/single_instance.hpp"
#include "ondara/ui/main_window.hpp"

namespace {

using ondara::core::AgentHandlers;
using ondara::core::InstanceGuard;
using ondara::core::SharedPreferences;

// How long --background waits for a tray host before it opens the window instead.
constexpr int kTrayWaitMs = 10'000;
constexpr int kTrayPollMs = 250;

// Every change of the shared preferences: the menu-bar sampler reads its configuration again.
// TODO(tray): MenuBarSampler::shared().reloadPreferences() once the sampler is merged.
void reloadPreferences() {}

// URLs handed over by Activate (or given on this copy's command line): the main window's shell
// routes them. TODO(shell): the shell's URL handler.
void openUrls(const QStringList& urls) {
  for (const auto& url : urls) qInfo("Ondara: no view opens %s yet", qPrintable(url));
}

}  // namespace

int main(int argc, char** argv) {
  // A daemon that goes away mid-write must cost an error code, not the app.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ondara"));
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

  AgentHandlers handlers(bus, SharedPreferences::sharedDefaults(), {});
  handlers.correctLoginItemStatus();
  const auto observer = SharedPreferences::observe(&reloadPreferences);

  std::unique_ptr<ondara::ui::MainWindow> window;
  const auto showWindow = [&window] {
    if (!window) window = std::make_unique<ondara::ui::MainWindow>();
    window->show();
    window->raise();
    window->activateWindow();
  };
  QObject::connect(&guard, &InstanceGuard::activated, &app, [&](const QStringList& handed) {
    showWindow();
    openUrls(handed);
  });
  // Queued, so that the reply to Quit leaves before the loop ends.
  QObject::connect(&guard, &InstanceGuard::quitRequested, &app, &QApplication::quit,
                   Qt::QueuedConnection);

  if (parser.isSet(background)) {
    // The tray alone; without a tray host after a while, the window after all.
    // TODO(tray): the tray agent starts here.
    auto* waited = new QTimer(&app);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(waited, &QTimer::timeout, &app, [waited, started, &showWindow] {
      if (QSystemTrayIcon::isSystemTrayAvailable()) {
        waited->stop();
      } else if (started->elapsed() >= kTrayWaitMs) {
        waited->stop();
        qInfo("Ondara: no tray host after %d s; --background is ignored", kTrayWaitMs / 1000);
        showWindow();
      }
    });
    waited->start(kTrayPollMs);
  } else {
    showWindow();
  }
  openUrls(urls);
  return QApplication::exec();
}
