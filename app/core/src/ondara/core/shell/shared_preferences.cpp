/*
 * Gives the process one settings store and one bus, reads typed values from the store and
 * announces changes. Store and bus are created on first use unless a setter filled their slot
 * before. Typed reads sync the store and then check the type of what they find. A writer calls
 * write() for its keys and then postChanged(), which flushes before it signals, so that observers
 * reading on the signal find the new values. observe() subscribes on the bus, or watches the
 * file's folder when it gets no subscription.
 */
#include "ondara/core/shell/shared_preferences.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QSettings>
#include <QtCore/QTimer>

namespace ondara::core {
namespace {

// Returned by reference, so that sharedDefaults() can fill the slot and setDefaults() can replace
// what it holds.
std::shared_ptr<PreferenceStore>& store_slot() {
  static std::shared_ptr<PreferenceStore> store;
  return store;
}

std::optional<SignalBus>& bus_slot() {
  static std::optional<SignalBus> bus;
  return bus;
}

// QSettings writes by renaming a new file into place, so the folder is watched, not the file; a
// burst of folder events for one write is told once.
class FolderWatch final : public QObject {
 public:
  FolderWatch(const QString& folder, std::function<void()> handler)
      : handler_(std::move(handler)) {
    // QFileSystemWatcher cannot watch a path that does not exist, and on a first run the folder
    // may be missing.
    QDir().mkpath(folder);
    if (!watcher_.addPath(folder)) {
      qWarning("Ondara: cannot watch %s for settings changes", qPrintable(folder));
    }
    coalesce_.setSingleShot(true);
    coalesce_.setInterval(50);
    // Each event restarts the 50 ms timer, so events at 0, 20 and 40 ms lead to one handler call
    // at about 90 ms.
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &coalesce_,
                     qOverload<>(&QTimer::start));
    QObject::connect(&coalesce_, &QTimer::timeout, this, [this] { handler_(); });
  }

 private:
  std::function<void()> handler_;
  QFileSystemWatcher watcher_;
  QTimer coalesce_;
};

}  // namespace

namespace {
QString config_home() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base;
}
}  // namespace

QString SharedPreferences::defaultPath() { return config_home() + QStringLiteral("/Ondara/Ondara.conf"); }

QString SharedPreferences::oldDefaultPath() {
  return config_home() + QStringLiteral("/Unknown Organization/Ondara.conf");
}

void SharedPreferences::nameTheApp() {
  QCoreApplication::setOrganizationName(QStringLiteral("Ondara"));
  QCoreApplication::setApplicationName(QStringLiteral("Ondara"));
  const int moved = moveOldSettings(oldDefaultPath(), defaultPath());
  if (moved > 0) qInfo("Ondara: moved %d settings from %s", moved, qPrintable(oldDefaultPath()));
}

int SharedPreferences::moveOldSettings(const QString& from, const QString& to) {
  if (!QFileInfo(from).isFile()) return 0;
  int copied = 0;
  {
    // Both QSettings objects live in this inner block, so that neither is still open on its file
    // when `from` is removed below.
    const QSettings old(from, QSettings::IniFormat);
    if (old.status() != QSettings::NoError) {
      qWarning("Ondara: cannot read the old settings %s", qPrintable(from));
      return 0;
    }
    QDir().mkpath(QFileInfo(to).absolutePath());
    QSettings now(to, QSettings::IniFormat);
    for (const QString& key : old.allKeys()) {
      // With a=1 and b=2 in the old file and b=3 in the new one, the result is a=1 and b=3, and
      // the count is 1.
      if (now.contains(key)) continue;  // what the new file holds wins
      now.setValue(key, old.value(key));
      ++copied;
    }
    // Written out now rather than on destruction, because status() shows a failed write only after
    // the attempt, and the old file may go only once the new one has taken the values.
    now.sync();
    if (now.status() != QSettings::NoError) {
      qWarning("Ondara: cannot write %s; the old settings stay in %s", qPrintable(to), qPrintable(from));
      return 0;
    }
  }
  // The copy already succeeded, so the count is still returned. If the old file stays, the next
  // start skips each key that `to` still holds.
  if (!QFile::remove(from)) {
    qWarning("Ondara: cannot remove the old settings %s", qPrintable(from));
    return copied;
  }
  QDir().rmdir(QFileInfo(from).absolutePath());  // only when empty
  return copied;
}

std::shared_ptr<PreferenceStore> SharedPreferences::sharedDefaults() {
  auto& store = store_slot();
  if (!store) store = std::make_shared<SettingsFileStore>(defaultPath());
  return store;
}

// The reference does not keep the store alive. After setDefaults() puts another in the slot, it is
// valid only if someone still holds the old shared_ptr.
PreferenceStore& SharedPreferences::defaults() { return *sharedDefaults(); }

// A null store empties the slot, and the next sharedDefaults() opens the file at defaultPath()
// again.
void SharedPreferences::setDefaults(std::shared_ptr<PreferenceStore> store) {
  store_slot() = std::move(store);
}

const SignalBus& SharedPreferences::bus() {
  auto& bus = bus_slot();
  // The first result is kept, connected or not; the session bus is not looked up again.
  if (!bus) bus = SignalBus::session();
  return *bus;
}

void SharedPreferences::setBus(SignalBus bus) { bus_slot() = std::move(bus); }

bool SharedPreferences::readBool(PreferenceStore& store, const QString& key, bool absent) {
  store.sync();
  const QVariant v = store.value(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  // QSettings hands a bool read from an INI file back as text, hence this second form. The match
  // is exact, so "True" and "1" both give `absent`.
  if (v.typeId() == QMetaType::QString) {
    const QString text = v.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
  }
  return absent;
}

int SharedPreferences::readInt(PreferenceStore& store, const QString& key) {
  store.sync();
  const QVariant v = store.value(key);
  bool ok = false;
  int n = 0;
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      n = v.toInt(&ok);
      break;
    case QMetaType::QString:
      // Base 10 only: "12" gives 12, while "0x1f" and the too large "3000000000" fail and give 0.
      n = v.toString().toInt(&ok, 10);
      break;
    default:
      break;
  }
  return ok ? n : 0;
}

QString SharedPreferences::readString(PreferenceStore& store, const QString& key) {
  store.sync();
  const QVariant v = store.value(key);
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

std::optional<QByteArray> SharedPreferences::readData(PreferenceStore& store, const QString& key) {
  store.sync();
  const QVariant v = store.value(key);
  // The type is compared because toByteArray() would also convert a text. nullopt keeps "no data
  // stored" apart from data that is empty.
  if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
  return v.toByteArray();
}

bool SharedPreferences::menuBarEnabled(PreferenceStore& store) {
  return readBool(store, kMenuBarEnabledKey, true);
}
bool SharedPreferences::criticalNotificationsEnabled(PreferenceStore& store) {
  return readBool(store, kAlertsEnabledKey, false);
}
QString SharedPreferences::criticalNotificationsProblem(PreferenceStore& store) {
  return readString(store, kAlertsProblemKey);
}
int SharedPreferences::loginItemStatus(PreferenceStore& store) {
  return readInt(store, kLoginItemStatusKey);
}
QString SharedPreferences::loginItemFailure(PreferenceStore& store) {
  return readString(store, kLoginItemFailureKey);
}
bool SharedPreferences::publicLookupEnabled(PreferenceStore& store) {
  return readBool(store, kPublicLookupKey, true);
}
bool SharedPreferences::reverseDnsEnabled(PreferenceStore& store) {
  return readBool(store, kReverseDnsKey, true);
}
std::optional<QByteArray> SharedPreferences::menuBarConfig(PreferenceStore& store) {
  return readData(store, kMenuBarConfigKey);
}

bool SharedPreferences::write(PreferenceStore& store, const QString& key, const QVariant& value) {
  // Hands the value to the store without flushing, so several writes can share the one flush and
  // signal of postChanged().
  if (store.setValue(key, value)) return true;
  qWarning("Ondara: the setting %s was not saved", qPrintable(key));
  return false;
}

void SharedPreferences::postChanged(PreferenceStore& written, const SignalBus& over) {
  written.sync();
  over.post(kChanged);
}

ObserverToken SharedPreferences::observe(std::function<void()> handler, const SignalBus& over,
                                         PreferenceStore& store) {
  if (over.connected()) {
    // The handler is copied into the lambda, not moved, because the folder watch below still needs
    // it when no token comes back.
    auto token = over.subscribe(kChanged, [handler](const QVariantMap&) { handler(); });
    if (token) return token;
  }
  const QString file = store.fileName();
  if (file.isEmpty()) return std::make_unique<QObject>();
  // The watch reacts to any change in the folder's entries, not just to this file, so a handler
  // must cope with being called when no preference differs.
  return std::make_unique<FolderWatch>(QFileInfo(file).absolutePath(), std::move(handler));
}

}  // namespace ondara::core
