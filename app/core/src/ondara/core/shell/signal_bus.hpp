#pragma once
// The session bus that Ondara's processes signal each other over: path "/org/ondara/Ondara",
// interface "org.ondara.Ondara", one a{sv} argument per signal, any sender. Without a bus nothing
// is sent; callers then fall back on their own way (a folder watch, a direct call).

#include <functional>
#include <memory>
#include <optional>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>

namespace ondara::core {

// Ends its callbacks when destroyed.
using ObserverToken = std::unique_ptr<QObject>;

class SignalBus {
 public:
  static inline const QString kPath = QStringLiteral("/org/ondara/Ondara");
  static inline const QString kInterface = QStringLiteral("org.ondara.Ondara");
  static inline const QString kServiceName = QStringLiteral("org.ondara.Ondara");

  // Over `connection`; a connection that is not connected means no bus.
  explicit SignalBus(const QDBusConnection& connection);
  // No bus at all.
  SignalBus() = default;

  // The user's session bus, or no bus when there is none.
  static SignalBus session();

  bool connected() const { return connection_.has_value(); }
  // Only when connected().
  const QDBusConnection& connection() const { return *connection_; }

  // Sends `member` with `args`; false with no bus or when the bus refused it.
  bool post(const QString& member, const QVariantMap& args = {}) const;
  // Calls `handler` on this thread for every `member` signal whose one argument is an a{sv}, from
  // any sender, until the token is destroyed. Signals of another shape are ignored. Null with no
  // bus.
  ObserverToken subscribe(const QString& member,
                          std::function<void(const QVariantMap&)> handler) const;
  // The same, with the sender's unique name (compare with uniqueName() to skip one's own).
  ObserverToken subscribe(const QString& member,
                          std::function<void(const QVariantMap&, const QString& sender)> handler) const;
  // This connection's unique name on the bus; empty with no bus.
  QString uniqueName() const;

 private:
  std::optional<QDBusConnection> connection_;
};

}  // namespace ondara::core
