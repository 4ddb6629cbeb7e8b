#pragma once
// A dbus-daemon of the test's own, reached by address, so that no test touches the user's session
// bus. available() is false (with the reason) when dbus-daemon is not installed.

#include <functional>
#include <memory>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

namespace ondara::core::testing {

class PrivateBus {
 public:
  PrivateBus() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
      reason_ = QStringLiteral("dbus-daemon is not installed (Debian package dbus)");
      return;
    }
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProgram(program);
    daemon_->setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nosyslog"), QStringLiteral("--print-address=1")});
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    daemon_->start();
    if (!daemon_->waitForStarted(10000)) {
      reason_ = QStringLiteral("dbus-daemon did not start");
      return;
    }
    QDeadlineTimer deadline(20000);
    while (!daemon_->canReadLine() && !deadline.hasExpired()) daemon_->waitForReadyRead(200);
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    if (address_.isEmpty()) reason_ = QStringLiteral("dbus-daemon printed no address");
  }
  ~PrivateBus() {
    for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
    if (daemon_) {
      // Asked to stop, the bus daemon removes the socket file it listens on in /tmp; killed, it
      // leaves the file behind, one for every test that started a bus.
      daemon_->terminate();
      if (!daemon_->waitForFinished(5000)) {
        daemon_->kill();
        daemon_->waitForFinished(5000);
      }
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool available() const { return !address_.isEmpty(); }
  const QString& reason() const { return reason_; }
  const QString& address() const { return address_; }

  // Returns once the bus daemon has taken everything this process's connections sent so far. Match
  // rules go out without waiting for their answer, so a signal sent on another connection right
  // after a subscription could overtake its rule on a busy machine; a call answered on a connection
  // means the daemon has read everything sent on it before.
  void settle() const {
    for (const auto& name : names_) {
      QDBusConnection(name).call(
          QDBusMessage::createMethodCall(
              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
          QDBus::Block, 60000);
    }
  }

  // A new connection of this process to the bus.
  QDBusConnection connect() {
    const QString name = QStringLiteral("private-bus-%1").arg(names_.size() + 1) + address_;
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  std::unique_ptr<QProcess> daemon_;
  QString address_;
  QString reason_;
  std::vector<QString> names_;
};

// Runs the event loop until `done` or `ms` have passed; returns `done()`. The bound is generous: a
// loaded machine may take seconds to carry a signal through the private bus daemon.
inline bool spin_until(const std::function<bool()>& done, int ms = 60000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

}  // namespace ondara::core::testing
