#pragma once
// The tray: Ondara's status icon (the menu-bar strip's first item as one square glyph), its menu
// and its popup with the whole strip. It keeps its own daemon link and polls it (every 2 s the
// machine state, every 5 s the status), feeds the one menu-bar sampler, and redraws the icon only
// when the picture changed. Without a tray host it polls nothing. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QImage>

#include "ondara/core/tray/agent_poll.hpp"
#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/tray/menu_bar_config.hpp"
#include "ondara/model/tray/tray_glyph.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace ondara::core {
class CriticalNotifier;
class DaemonClient;
class MenuBarSampler;
}  // namespace ondara::core

namespace ondara::ui {

class TrayPopup;

// The headline, mode and level at the top of the popup and in the tooltip.
struct TrayStatus {
  QString headline;
  QString mode;
  std::optional<model::Level> level;
  // Where the headline names a condition: the name, which a narrow place cuts, and the level words
  // after it, which it keeps (as the sidebar's headline does).
  QString headline_name;
  QString headline_level;
};

struct TrayAgentOptions {
  core::AgentLink::Probes probes = core::AgentLink::systemProbes();
  core::AgentPoll::Periods periods;
  // Seconds, for the icon's first appearance; the steady clock by default.
  std::function<double()> clock;
  // Whether a tray host is there; QSystemTrayIcon's answer by default.
  std::function<bool()> tray_available;
  // The sampler to feed; the process's shared one by default.
  core::MenuBarSampler* sampler = nullptr;
  // The tone of the panel the icon sits on; systemPanelTone by default.
  std::function<model::PanelTone()> panel_tone;
  // The popup's and tooltip's status from the link and the health; the sidebar's by default.
  std::function<TrayStatus(const core::DaemonClient&, const model::AlertHealth&)> status;
  // The main window's client while the window shows it (none otherwise). While that client has
  // its readings the tray reads it rather than its own link: the tray and the window then tell
  // one reading of one moment (the same culprit, count and figures).
  std::function<core::DaemonClient*()> window_client;
};

class TrayAgent final : public QObject {
  Q_OBJECT

 public:
  static inline const QString kNoTrayText =
      QStringLiteral("This desktop has no system tray; Ondara runs while its window is open.");

  using Options = TrayAgentOptions;

  explicit TrayAgent(Options options = {}, QObject* parent = nullptr);
  ~TrayAgent() override;

  // A tray host is there.
  static bool available();
  // The panel's tone from the session's desktop (XDG_CURRENT_DESKTOP) and, on Plasma, its colour
  // scheme ($XDG_CONFIG_HOME/kdeglobals); never from the app's own palette, which may differ.
  static model::PanelTone systemPanelTone();
  // Waits, running the event loop, up to `up_to` for a tray host to appear (for --background);
  // true once one is there.
  static bool waitForTrayHost(std::chrono::milliseconds up_to = std::chrono::seconds(10));

  // With a tray host: makes the icon, the client and the poller, and starts polling. Without one,
  // nothing (available() tells why). Safe to call twice.
  void start();
  void stop();
  bool polling() const;

  core::DaemonClient* client() const { return client_.get(); }
  // The client the tray reads now: the window's while it has current readings, else its own.
  core::DaemonClient* source() const;
  void setWindowClient(std::function<core::DaemonClient*()> window_client);
  QSystemTrayIcon* trayIcon() const { return icon_.get(); }
  QMenu* menu() const { return menu_.get(); }
  TrayPopup* popup() const { return popup_.get(); }
  // The glyph last set on the icon, 22 pixels square and 44 (the usual slot, at ratios 1 and 2);
  // null before the first.
  const QImage& iconImage(int ratio) const { return ratio == 2 ? icon2_ : icon1_; }
  int iconUpdates() const { return icon_updates_; }

  // After every evaluation, `notifier` gets the settled levels and the daemon's parallel-builds
  // warning (it checks "criticalNotificationsEnabled" itself). The notifier must outlive the tray.
  void attachNotifier(core::CriticalNotifier& notifier);

  // The poller's actions, public for tests and tools.
  void draw();
  void evaluate();
  void showStatus();

 signals:
  // "Open Ondara" from the menu or the popup: the window is made anew if there is none.
  void openRequested();
  // "Quit Ondara".
  void quitRequested();
  // The icon showed for the first time (once there was data, or after a while without).
  void iconShown();
  // After every status step, with the health evaluated and the status shown: the notifications
  // listen here.
  void evaluated(const ondara::model::AlertHealth& health, const ondara::ui::TrayStatus& status);

 private:
  double now() const;
  void updateIcon();
  TrayStatus currentStatus(core::DaemonClient& from, const model::AlertHealth& health) const;
  // Settles the source's status and, with `sample`, feeds the sampler from the same reading: the
  // strip, the icon, the tool-tip and the popup then come from one reading of one client.
  model::AlertHealth readSource(bool sample = true);
  // Follows the window's client while the tray reads it, so that an open popup changes with the
  // window.
  void followSource();
  // The status's headline, and below it the strip in words while there is data.
  void setToolTip();

  Options options_;
  core::MenuBarSampler* sampler_ = nullptr;
  std::unique_ptr<core::DaemonClient> client_;
  std::unique_ptr<core::AgentLink> link_;
  std::unique_ptr<core::AgentPoll> poll_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<TrayPopup> popup_;
  double started_at_ = 0;
  QImage icon1_;
  QImage icon2_;
  // What icon1_ and icon2_ were last drawn from: the same glyph in the same colours is the same
  // picture, so it is not drawn again.
  std::optional<std::pair<model::TrayGlyph, model::TrayGlyphColours>> drawn_;
  int icon_updates_ = 0;
  TrayStatus status_;
  QString strip_text_;
  QPointer<core::DaemonClient> followed_;
  bool follow_scheduled_ = false;
  double sampled_at_ = -1e9;
};

}  // namespace ondara::ui
