/*
 * Sends and receives named D-Bus signals on one fixed path and interface. Sending builds a message
 * and hands it to the connection. Subscribing creates a Receiver, whose slot QtDBus calls and
 * whose lifetime is the subscription, since the caller owns it as the token. Both depend on
 * connection_, which is filled once, at construction.
 */
#include "ondara/core/shell/signal_bus.hpp"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>

namespace ondara::core {
namespace {

// The receiving end of one subscription: QtDBus calls a slot, which hands the map on.
class Receiver final : public QObject {
  Q_OBJECT

 public:
  Receiver(const QDBusConnection& connection, QString member,
           std::function<void(const QVariantMap&, const QString&)> handler)
      : connection_(connection), member_(std::move(member)), handler_(std::move(handler)) {}
  ~Receiver() override {
    // Must name the same path, interface, member, signature and slot as attach(), because QtDBus
    // finds the subscription to drop by comparing them.
    connection_.disconnect(QString(), SignalBus::kPath, SignalBus::kInterface, member_,
                           QStringLiteral("a{sv}"), this, SLOT(onSignal(QDBusMessage)));
  }

  bool attach() {
    return connection_.connect(QString(), SignalBus::kPath, SignalBus::kInterface, member_,
                               QStringLiteral("a{sv}"), this, SLOT(onSignal(QDBusMessage)));
  }

 public slots:
  void onSignal(const QDBusMessage& message) {
    const auto args = message.arguments();
    if (args.size() != 1) return;
    QVariantMap map;
    if (args[0].canConvert<QDBusArgument>()) {
      const auto arg = args[0].value<QDBusArgument>();
      // Checked before extraction, because >> reads the argument as a map whatever it really
      // holds.
      if (arg.currentSignature() != QLatin1String("a{sv}")) return;
      arg >> map;
    } else if (args[0].typeId() == QMetaType::QVariantMap) {
      map = args[0].toMap();
    } else {
      return;
    }
    handler_(map, message.service());
  }

 private:
  QDBusConnection connection_;
  QString member_;
  std::function<void(const QVariantMap&, const QString&)> handler_;
};

}  // namespace

SignalBus::SignalBus(const QDBusConnection& connection) {
  // A dead connection leaves connection_ empty, so later calls test only the optional and not the
  // link itself.
  if (connection.isConnected()) connection_ = connection;
}

SignalBus SignalBus::session() { return SignalBus(QDBusConnection::sessionBus()); }

bool SignalBus::post(const QString& member, const QVariantMap& args) const {
  if (!connection_) return false;
  auto message = QDBusMessage::createSignal(kPath, kInterface, member);
  message << args;
  // True means that the message was queued for sending, not that some process received it.
  return connection_->send(message);
}

ObserverToken SignalBus::subscribe(const QString& member,
                                   std::function<void(const QVariantMap&)> handler) const {
  // The lambda takes two parameters, which selects the overload below; it drops the sender.
  return subscribe(member, [handler = std::move(handler)](const QVariantMap& map, const QString&) {
    handler(map);
  });
}

QString SignalBus::uniqueName() const { return connection_ ? connection_->baseService() : QString(); }

ObserverToken SignalBus::subscribe(
    const QString& member, std::function<void(const QVariantMap&, const QString&)> handler) const {
  if (!connection_) return nullptr;
  auto receiver = std::make_unique<Receiver>(*connection_, member, std::move(handler));
  if (!receiver->attach()) {
    qWarning("Ondara: cannot listen for %s on the session bus", qPrintable(member));
    return nullptr;
  }
  return receiver;
}

}  // namespace ondara::core

#include "signal_bus.moc"
