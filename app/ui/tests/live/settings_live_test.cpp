// The settings form against the real ondacd in user mode: the Linux monitoring mode, the stored
// build thresholds, a refused restart and a refused (or not yet served) threshold change, each as
// the daemon words it.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <unistd.h>

#include "../shell/shell_test_support.hpp"
#include "e2e_daemon.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/tray/menu_bar_sampler.hpp"
#include "ondara/ui/settings/settings_view.hpp"

namespace ondara::ui {
namespace {

using ondac::cli::testing::TempDir;
using ondac::testing::E2eDaemon;

// Walks one form through its states in order: the mode and thresholds the daemon reports on start,
// then a click on a threshold button, then a click on restart. The client is connected before the
// form is built, so the form never has to wait for a link here.
TEST(SettingsLive, TheUserDaemonsModeThresholdsAndRefusals) {
  TempDir home;
  E2eDaemon daemon{ONDACD_PATH, home.path(), home.file("ondacd.log")};
  ASSERT_TRUE(daemon.wait_for_log("ondacd ready")) << daemon.log();
  core::DaemonClient client;
  client.setSocketPath(QString::fromStdString(home.file(".ondac/daemon.sock")));
  client.connect();
  ASSERT_TRUE(client.isConnected());
  // The answer arrives later, through the event loop; the first wait below looks for the daemon's
  // version to know that it has come.
  client.fetchStatus();

  // The rest of what the form needs lives in memory or does nothing. These objects are declared
  // before the view because the hooks hold plain pointers to them: locals go in reverse order, so
  // the view is gone first.
  core::MemoryPreferenceStore store;
  testing::MemoryPreferences alert_prefs;
  AlertPreferences alerts(alert_prefs.store());
  core::NetworkIdentity::Options n;
  n.primary = [] { return core::PrimaryAddress{}; };
  n.lookupEnabled = [] { return false; };
  n.schedule = [](std::chrono::milliseconds, std::function<void()>) -> core::Cancel { return [] {}; };
  // Returns a cancel without ever calling back, so no public address reaches the form and no
  // request leaves the machine.
  n.fetchPublicIp = [](model::IPFamily, std::function<void(core::PublicIpResult)>) -> core::Cancel { return [] {}; };
  core::NetworkIdentity network(std::move(n));
  core::MenuBarSampler::Preferences p;
  p.readConfig = [] { return std::optional<QByteArray>(); };
  p.readEnabled = [] { return std::optional<bool>(); };
  p.writeConfig = [](const QByteArray&) {};
  p.writeEnabled = [](bool) {};
  p.post = [] {};
  core::MenuBarSampler sampler(std::move(p));
  SettingsView::Hooks hooks;
  hooks.alerts = &alerts;
  hooks.network = &network;
  hooks.sampler = &sampler;
  hooks.preferences = &store;
  hooks.postPreferences = [] {};
  hooks.observePreferences = [](std::function<void()>) -> core::ObserverToken { return nullptr; };
  hooks.setLoginItem = [](bool) {};
  hooks.authorize = [] {};
  hooks.authorizeAvailable = [] { return false; };
  hooks.lookupInfo = QStringLiteral("(test)");
  SettingsView view(client, hooks);
  view.resize(560, 700);
  view.show();

  // A refused GetBuildWarning ends the wait just as stored thresholds do, since a daemon may not
  // serve the method. The branch further down picks its checks by which of the two came.
  ASSERT_TRUE(testing::run_until([&] {
    const auto& f = client.failures();
    return client.daemonVersion().has_value() &&
           (client.buildWarningSettings().has_value() || f.contains(QStringLiteral("GetBuildWarning")));
  })) << daemon.log();
  // The daemon runs as whoever runs this test: a user-mode daemon of root's sees every process.
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("modeValue"))->text(),
            ::geteuid() == 0 ? SettingsView::kMonitoringRootUserMode : SettingsView::kMonitoringLimited);

  auto* refused = view.findChild<NoteText*>(QStringLiteral("buildWarningRefused"));
  if (const auto& s = client.buildWarningSettings()) {
    EXPECT_EQ(view.buildWarning()->builds()->text(), QStringLiteral("Warn at %1 builds").arg(s->min_builds));
    EXPECT_EQ(view.buildWarning()->minutes()->text(), QStringLiteral("that each run for %1 minutes").arg(s->min_minutes));
    // This test runs as a plain process, not as the installed app: the daemon refuses the step.
    const auto builds = s->min_builds;
    // Steps up below 32 and down from 32 on: a stored 4 asks for more builds, a stored 32 for
    // fewer.
    auto* button = builds < 32 ? view.buildWarning()->builds()->upButton() : view.buildWarning()->builds()->downButton();
    button->click();
    // Ends on a refusal or on a changed count, compared with the number copied before the click.
    // If the daemon takes the change, the checks on the refusal are skipped.
    ASSERT_TRUE(testing::run_until([&] {
      return client.failures().contains(QStringLiteral("SetBuildWarning")) || client.buildWarningSettings()->min_builds != builds;
    })) << daemon.log();
    if (client.failures().contains(QStringLiteral("SetBuildWarning"))) {
      // The failure is in the client already; this lets events still queued for the form run
      // before its texts are read.
      QApplication::processEvents();
      EXPECT_EQ(refused->fullText(), QStringLiteral("Not changed: ") + client.failures().value(QStringLiteral("SetBuildWarning")));
      // After a refusal the row must show the stored count, not the one the click asked for.
      EXPECT_EQ(view.buildWarning()->builds()->text(), QStringLiteral("Warn at %1 builds").arg(builds));
    }
  } else {
    // Without thresholds the one accepted reason is an unserved method; any other failure text
    // fails the test.
    EXPECT_TRUE(client.failures().value(QStringLiteral("GetBuildWarning")).startsWith(QStringLiteral("Method not found")));
  }

  // The daemon must outlive this click: the refusal comes back over the same connection, and the
  // form shows it after its own prefix.
  view.findChild<QPushButton*>(QStringLiteral("restartButton"))->click();
  ASSERT_TRUE(testing::run_until([&] { return client.failures().contains(QStringLiteral("Restart")); })) << daemon.log();
  QApplication::processEvents();
  EXPECT_EQ(view.findChild<NoteText*>(QStringLiteral("restartRefused"))->fullText(),
            QStringLiteral("Not restarted: only Ondara's installed app or CLI may restart the daemon"));
}

}  // namespace
}  // namespace ondara::ui
