/*
 * Keeps the notification switch and its problem text in step with a preference store reached
 * through replaceable functions. Local changes are written and then announced, while announcements
 * from the store lead to a fresh read that writes nothing. The store's functions may be empty, in
 * which case that step is skipped.
 */
#include "ondara/ui/settings/alert_preferences.hpp"

#include <QtCore/QPointer>
#include <QtCore/QVariant>

#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::ui {

AlertPreferences::AlertPreferences(Store store, QObject* parent) : QObject(parent), store_(std::move(store)) {
  read();
  if (store_.observe) {
    QPointer<AlertPreferences> self(this);
    // The handle is kept as a member because the subscription lasts as long as it does. The
    // QPointer covers a callback that arrives after this object is gone.
    observer_ = store_.observe([self] {
      if (self) self->reload();
    });
  }
}

AlertPreferences::Store AlertPreferences::sharedStore() {
  using core::SharedPreferences;
  Store store;
  store.readBool = [](const QString& key) -> std::optional<bool> {
    auto& prefs = SharedPreferences::defaults();
    // Absent and not-a-Bool read alike: the two fallbacks differ only when the key holds a Bool.
    const bool as_false = SharedPreferences::readBool(prefs, key, false);
    const bool as_true = SharedPreferences::readBool(prefs, key, true);
    // A stored true or false gives the same answer with both fallbacks. An absent key gives false
    // and then true, and that difference is reported as no value.
    if (as_false != as_true) return std::nullopt;
    return as_false;
  };
  store.readString = [](const QString& key) -> std::optional<QString> {
    const QString text = SharedPreferences::readString(SharedPreferences::defaults(), key);
    // An empty string counts as no text, so clearing the key and storing "" look the same to the
    // caller.
    if (text.isEmpty()) return std::nullopt;
    return text;
  };
  store.writeBool = [](const QString& key, bool value) {
    SharedPreferences::write(SharedPreferences::defaults(), key, QVariant(value));
  };
  store.postChanged = [] { SharedPreferences::postChanged(); };
  store.observe = [](std::function<void()> reload) -> std::shared_ptr<QObject> {
    return SharedPreferences::observe(std::move(reload));
  };
  return store;
}

void AlertPreferences::read() {
  const auto enabled = store_.readBool ? store_.readBool(QString::fromLatin1(kEnabledKey)) : std::nullopt;
  // No stored value means the switch is off.
  enabled_ = enabled.value_or(false);
  problem_ = store_.readString ? store_.readString(QString::fromLatin1(kProblemKey)) : std::nullopt;
}

void AlertPreferences::setEnabled(bool value) {
  const bool old = enabled_;
  enabled_ = value;
  if (value != old && !reloading_) {
    // The write comes before the announcement, since listeners re-read the store when they hear
    // it.
    if (store_.writeBool) store_.writeBool(QString::fromLatin1(kEnabledKey), value);
    if (store_.postChanged) store_.postChanged();
  }
  // Emitted even when the value stays the same, so a slot on this signal must not call setEnabled
  // unconditionally, or the two would call each other without end.
  emit changed();
}

void AlertPreferences::reload() {
  reloading_ = true;
  read();
  // Cleared before the signal, so a slot that sets a new value in response still has it written.
  reloading_ = false;
  emit changed();
}

}  // namespace ondara::ui
