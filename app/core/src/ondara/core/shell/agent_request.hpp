#pragma once
// Requests between Ondara's views and its tray agent: authorize the daemon, set the login item,
// send the menu-bar history, and the history itself. Each travels as a signal on the session bus
// (member = the request's name, one a{sv} argument); without a bus, send() calls this process's
// own handlers directly, since every Ondara process answers them.

#include <functional>
#include <map>
#include <vector>

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include "ondara/core/shell/shared_preferences.hpp"
#include "ondara/core/shell/signal_bus.hpp"

namespace ondara::core {

class AgentRequest {
 public:
  AgentRequest() = delete;

  static inline const QString kAuthorizeDaemon = QStringLiteral("authorizeDaemon");  // no entries
  static inline const QString kSetLoginItem = QStringLiteral("setLoginItem");  // "enabled": Bool
  static inline const QString kSendHistory = QStringLiteral("sendHistory");    // no entries
  // Item name ("load", "cpu", ...) and "net.down", "net.up" to a list of numbers, oldest first.
  static inline const QString kHistory = QStringLiteral("history");

  // Fire and forget: nothing tells whether anyone answered.
  static void send(const QString& member, const QVariantMap& userInfo = {},
                   const SignalBus& over = SharedPreferences::bus());

  // Runs `handler` for every `member` request until the token is destroyed: those on the bus
  // from any process, and those this process sends while it has no bus.
  static ObserverToken handle(const QString& member,
                              std::function<void(const QVariantMap&)> handler,
                              const SignalBus& over = SharedPreferences::bus());

  // Like handle, for requests of other processes only: bus signals from another sender. Without
  // a bus every request is this process's own, so none is passed on.
  static ObserverToken handleFromOthers(const QString& member,
                                        std::function<void(const QVariantMap&)> handler,
                                        const SignalBus& over = SharedPreferences::bus());

  // The "history" entries as sent: each series a list of doubles (a{sv} of ad on the bus).
  static QVariantMap historyPayload(const std::map<QString, std::vector<double>>& series);
  // The entries of a received "history" that are lists of numbers, with every value that is not a
  // finite number dropped; entries of any other type are dropped whole.
  static std::map<QString, std::vector<double>> historySeries(const QVariantMap& userInfo);
};

}  // namespace ondara::core
