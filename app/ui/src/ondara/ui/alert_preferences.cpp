/*
 * Keeps a flag and an optional problem text in step with a store of optional callbacks, reading
 * both at the start and again when the store reports a change.
 */
#include "ondara/ui/alert_preferences.hpp"

#include <QtCore/QPointer>

namespace ondara::ui {

AlertPreferences::AlertPreferences(Store store, QObject* parent) : QObject(parent), store_(std::move(store)) {
  read();
  if (store_.observe) {
    // The store may keep the callback longer than this object lives; the guarded pointer then
    // turns it into a no-op.
    QPointer<AlertPreferences> self(this);
    store_.observe([self] {
      if (self) self->reload();
    });
  }
}

void AlertPreferences::read() {
  const auto enabled = store_.readBool ? store_.readBool(QString::fromLatin1(kEnabledKey)) : std::nullopt;
  enabled_ = enabled.value_or(false);
  problem_ = store_.readString ? store_.readString(QString::fromLatin1(kProblemKey)) : std::nullopt;
}

void AlertPreferences::setEnabled(bool value) {
  const bool old = enabled_;
  enabled_ = value;
  // Setting the same value again writes nothing, but changed() is still emitted.
  if (value != old && !reloading_) {
    if (store_.writeBool) store_.writeBool(QString::fromLatin1(kEnabledKey), value);
    if (store_.postChanged) store_.postChanged();
  }
  emit changed();
}

void AlertPreferences::reload() {
  reloading_ = true;
  read();
  reloading_ = false;
  emit changed();
}

}  // namespace ondara::ui
