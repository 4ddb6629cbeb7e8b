#include "ondara/core/tray/critical_notifier.hpp"

#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>

#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core {

CriticalNotifier::CriticalNotifier(SignalBus bus, std::shared_ptr<PreferenceStore> store,
                                   std::function<std::string()> home)
    : bus_(std::move(bus)), store_(std::move(store)), home_(std::move(home)) {}

QString CriticalNotifier::conditionBody(const std::string& key, const model::CriticalNotice::Figures& figures) {
  return QString::fromStdString(model::CriticalNotice::body(key, figures));
}

bool CriticalNotifier::serviceExists() const {
  if (!bus_.connected()) return false;
  auto* bus = bus_.connection().interface();
  if (bus->isServiceRegistered(kService).value()) return true;
  // A service the bus starts on the first call counts too.
  const auto activatable = bus_.connection().call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
  return activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty() &&
         activatable.arguments().first().toStringList().contains(kService);
}

void CriticalNotifier::send(const QString& body, bool critical) {
  auto notify = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                               kService, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(critical ? 2 : 1));
  // Notification services read the body as markup: a build's folder or program name is escaped so
  // that it shows as written instead of turning into bold text, a link or a picture it would load.
  notify << QStringLiteral("Ondara") << uint(0) << QString() << kSummary << body.toHtmlEscaped()
         << QStringList() << hints << int(-1);
  // Not waited for: the answer (the notification's id) is of no use here.
  notify.setAutoStartService(true);
  if (!bus_.connection().send(notify)) qWarning("Ondara: a notification could not be sent");
}

void CriticalNotifier::storeProblem(bool problem) {
  if (problem_shown_ == problem) return;
  problem_shown_ = problem;
  if (problem) {
    qWarning("Ondara: %s", qPrintable(kNoServiceText));
    SharedPreferences::write(*store_, SharedPreferences::kAlertsProblemKey, kNoServiceText);
  } else {
    if (SharedPreferences::criticalNotificationsProblem(*store_).isEmpty()) return;
    store_->remove(SharedPreferences::kAlertsProblemKey);
  }
  SharedPreferences::postChanged(*store_, bus_);
}

std::vector<QString> CriticalNotifier::evaluate(
    const model::ConditionLevels& levels, const std::optional<model::ParallelBuildsWarning>& builds,
    double now, const model::CriticalNotice::Figures& figures) {
  std::vector<QString> sent;
  if (!SharedPreferences::criticalNotificationsEnabled(*store_)) return sent;
  const bool deliverable = serviceExists();
  storeProblem(!deliverable);
  // Undeliverable updates are not counted: a condition is never marked told when it was not.
  for (const auto& key : deliverable ? tracker_.update(levels, now) : std::vector<std::string>{}) {
    sent.push_back(conditionBody(key, figures));
    send(sent.back(), true);
  }
  if (const auto notice = builds_.update(builds, deliverable)) {
    const std::string body = home_ ? model::ParallelBuildsNotice::body(*notice, home_())
                                   : model::ParallelBuildsNotice::body(*notice);
    sent.push_back(QString::fromStdString(model::ParallelBuildsNotice::title(*notice)) +
                   QLatin1Char('\n') + QString::fromStdString(body));
    send(sent.back(), false);
  }
  return sent;
}

}  // namespace ondara::core
