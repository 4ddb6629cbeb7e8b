#pragma once
// What every Ondara process answers, tray or not: set the login item (an XDG autostart entry),
// authorize the system daemon (pkexec systemctl), and send the menu-bar history. Requests arrive
// through AgentRequest; outcomes go to the shared preferences or out as signals.

#include <functional>
#include <memory>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/signal_bus.hpp"

class QProcess;
class QTimer;

namespace ondara::core {

class AgentHandlers final : public QObject {
  Q_OBJECT

 public:
  static inline const QString kNotAvailableText = QStringLiteral(
      "Not available here: needs systemd and pkexec; start ondacd as root instead.");
  // For root, who may start ondacd as it is.
  static inline const QString kNotAvailableRootText =
      QStringLiteral("Not available here: needs systemd and pkexec.");
  static const QString& notAvailableText(bool root) { return root ? kNotAvailableRootText : kNotAvailableText; }

  struct Options {
    QString autostart_path;  // default: autostartPath()
    QString executable;      // default: this program's absolute path
    // Whether pkexec can enable the system daemon here; default: /run/systemd/system is a folder
    // and pkexec is on PATH.
    std::function<bool()> can_authorize;
    int authorize_timeout_ms = 300'000;
  };

  // Answers requests on `bus` (or, without one, those this process sends itself); writes the
  // login item's status to `store`.
  AgentHandlers(SignalBus bus, std::shared_ptr<PreferenceStore> store, Options options,
                QObject* parent = nullptr);
  ~AgentHandlers() override;
  AgentHandlers(const AgentHandlers&) = delete;
  AgentHandlers& operator=(const AgentHandlers&) = delete;

  // $XDG_CONFIG_HOME/autostart/ondara.desktop (~/.config when unset or relative).
  static QString autostartPath();
  // The entry's Exec value for `executable` (Desktop Entry quoting).
  static QString execLine(const QString& executable);
  static bool systemdAndPkexec();

  // The menu-bar history for "sendHistory" from another process (never this one's own); until a
  // sampler provides it, nothing is answered.
  std::function<QVariantMap()> history_payload;

  // Writes or removes the entry, then "loginItem.status" (1 present, 0 absent) and
  // "loginItem.failure" ("" or why), and posts the change.
  void setLoginItem(bool enabled);
  // Makes the stored status match the entry on disk (at start): 3 when the program itself is gone,
  // else 1 for an entry that is present and not switched off (Hidden=true or
  // X-GNOME-Autostart-enabled=false), else 0.
  void correctLoginItemStatus();
  int derivedLoginItemStatus() const;
  // One run at a time; the outcome arrives with authorizeFinished.
  void authorizeDaemon();
  bool authorizing() const { return process_ != nullptr; }

 signals:
  // "" when done, else "Not authorized: " + the reason, or the not-available text.
  void authorizeFinished(const QString& outcome);

 private:
  void finishAuthorize(const QString& outcome);
  void storeLoginItem(const QString& failure);

  SignalBus bus_;
  std::shared_ptr<PreferenceStore> store_;
  Options options_;
  QProcess* process_ = nullptr;
  QTimer* bound_ = nullptr;
  ObserverToken login_request_;
  ObserverToken authorize_request_;
  ObserverToken history_request_;
};

}  // namespace ondara::core
