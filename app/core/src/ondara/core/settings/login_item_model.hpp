#pragma once
// Whether the app opens at login, as the login-item handler last stored it in the shared
// preferences ("loginItem.status" and "loginItem.failure"), re-read on every change of the
// preferences. The model never writes those keys: asking for a change only sends the request.

#include <functional>
#include <optional>

#include <QtCore/QObject>
#include <QtCore/QString>

#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/signal_bus.hpp"

namespace ondara::core {

class LoginItemModel final : public QObject {
  Q_OBJECT

 public:
  // The stored statuses: 0 off, 1 on, 2 on but waiting for the user, 3 the program is gone.
  enum Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

  static inline const QString kNotFoundText =
      QStringLiteral("Not available: the app's program file cannot be found.");

  struct Options {
    PreferenceStore* store = nullptr;  // none: SharedPreferences::defaults()
    // Sends the wanted state to the handler; default: the "setLoginItem" agent request.
    std::function<void(bool enabled)> send;
    // Calls `reload` on every change of the preferences while the handle lives; default:
    // SharedPreferences::observe.
    std::function<ObserverToken(std::function<void()> reload)> observe;
  };

  explicit LoginItemModel(Options options, QObject* parent = nullptr);

  // The stored whole number (0 when absent or not a whole number).
  int status() const { return status_; }
  const std::optional<QString>& failure() const { return failure_; }
  // On for 1 and 2; off for every other number.
  bool isOn() const { return isOn(status_); }
  static bool isOn(int status) { return status == Enabled || status == RequiresApproval; }
  // The line under the switch: only for a program that cannot be found.
  std::optional<QString> statusLine() const { return statusLine(status_); }
  static std::optional<QString> statusLine(int status);

  void reload();
  // Asks the handler for `enabled`; changes nothing here.
  void setEnabled(bool enabled);

 signals:
  void changed();

 private:
  Options options_;
  ObserverToken observer_;
  int status_ = NotRegistered;
  std::optional<QString> failure_;
};

}  // namespace ondara::core
