#pragma once
// The preferences that every Ondara process shares: one INI file at
// $XDG_CONFIG_HOME/Ondara/Ondara.conf, its keys and their typed reads, and the change signal that
// tells the other processes to read it again ("preferencesChanged" on the session bus; without a
// bus, a watch on the file's folder).
//
// Main thread only. The store and the bus are replaceable, for tests and tools.

#include <functional>
#include <memory>
#include <optional>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/signal_bus.hpp"

namespace ondara::core {

class SharedPreferences {
 public:
  SharedPreferences() = delete;

  // The change signal's member on the bus.
  static inline const QString kChanged = QStringLiteral("preferencesChanged");

  static inline const QString kMenuBarConfigKey = QStringLiteral("menuBar.config");
  static inline const QString kMenuBarEnabledKey = QStringLiteral("menuBar.enabled");
  static inline const QString kAlertsEnabledKey = QStringLiteral("criticalNotificationsEnabled");
  static inline const QString kAlertsProblemKey = QStringLiteral("criticalNotificationsProblem");
  static inline const QString kLoginItemStatusKey = QStringLiteral("loginItem.status");
  static inline const QString kLoginItemFailureKey = QStringLiteral("loginItem.failure");
  static inline const QString kPublicLookupKey = QStringLiteral("network.publicLookup");
  static inline const QString kReverseDnsKey = QStringLiteral("network.reverseDNS");

  // $XDG_CONFIG_HOME/Ondara/Ondara.conf, with ~/.config when the variable is unset, empty or
  // relative.
  static QString defaultPath();
  // Where the app's own settings went while no organization name was set.
  static QString oldDefaultPath();

  // Once at start-up, before any settings are read: names the organization and the application
  // "Ondara", so that the app's own QSettings() is the file at defaultPath(), and moves the
  // values of the file at oldDefaultPath(), if there is one, into it.
  static void nameTheApp();
  // Copies every value of the INI file `from` that the INI file `to` lacks into `to`, then
  // removes `from` (and its folder when that is left empty). The number of values copied; 0 and
  // nothing touched when there is no file at `from`. A value `to` could not store keeps `from`.
  static int moveOldSettings(const QString& from, const QString& to);

  // The process's store: the INI file at defaultPath(), opened on first use, unless another was
  // put in its place.
  static PreferenceStore& defaults();
  static std::shared_ptr<PreferenceStore> sharedDefaults();
  static void setDefaults(std::shared_ptr<PreferenceStore> store);

  // The bus the change signal travels on: the session bus (or none), unless another was set.
  static const SignalBus& bus();
  static void setBus(SignalBus bus);

  // Typed reads. Each syncs the store first, so that another process's write is seen. A Bool is
  // exactly true or false; anything else, like an absent key, gives `absent`.
  static bool readBool(PreferenceStore& store, const QString& key, bool absent);
  // A whole number (stored as one, or as its decimal text); else 0.
  static int readInt(PreferenceStore& store, const QString& key);
  // A text; anything else gives "".
  static QString readString(PreferenceStore& store, const QString& key);
  // Bytes only as bytes: a text is not data.
  static std::optional<QByteArray> readData(PreferenceStore& store, const QString& key);

  static bool menuBarEnabled(PreferenceStore& store = defaults());                // absent: true
  static bool criticalNotificationsEnabled(PreferenceStore& store = defaults());  // absent: false
  static QString criticalNotificationsProblem(PreferenceStore& store = defaults());
  static int loginItemStatus(PreferenceStore& store = defaults());  // 0 off, 1 on
  static QString loginItemFailure(PreferenceStore& store = defaults());
  static bool publicLookupEnabled(PreferenceStore& store = defaults());  // absent: true
  static bool reverseDnsEnabled(PreferenceStore& store = defaults());    // absent: true
  static std::optional<QByteArray> menuBarConfig(PreferenceStore& store = defaults());

  // Writes `key` (false, logged, when the store refused it); callers post the change after their
  // writes.
  static bool write(PreferenceStore& store, const QString& key, const QVariant& value);

  // Flushes `written` (the store the caller wrote to) and sends one "preferencesChanged" with no
  // arguments. Without a bus the flush itself is the news: observers watch the file's folder.
  static void postChanged(PreferenceStore& written = defaults(), const SignalBus& over = bus());

  // Runs `handler` on the main thread whenever the preferences changed, until the token is
  // destroyed: on every "preferencesChanged" from any process when there is a bus, else when
  // the folder of `store`'s file changes (a store without a file then never calls it).
  static ObserverToken observe(std::function<void()> handler, const SignalBus& over = bus(),
                               PreferenceStore& store = defaults());
};

}  // namespace ondara::core
