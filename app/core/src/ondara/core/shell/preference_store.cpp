/*
 * Keeps settings by key, either in an INI file through QSettings or in a plain map that counts its
 * calls. Changes to the file store are held in memory until sync() or QSettings' own delayed flush
 * writes them. Each change first asks writable(), which refuses after a format error.
 */
#include "ondara/core/shell/preference_store.hpp"

#include <QtCore/QSettings>

namespace ondara::core {

SettingsFileStore::SettingsFileStore(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {
  settings_->setFallbacksEnabled(false);
}

// Defined here because the header only forward-declares QSettings, and the unique_ptr needs the
// complete type to delete it.
SettingsFileStore::~SettingsFileStore() = default;

QVariant SettingsFileStore::value(const QString& key) { return settings_->value(key); }

// A file QSettings could not parse would be replaced by what it understood of it: keep it.
bool SettingsFileStore::writable() {
  if (settings_->status() == QSettings::FormatError) {
    qWarning("Ondara: %s cannot be read as settings; left as it is, the change is not saved",
             qPrintable(settings_->fileName()));
    return false;
  }
  return true;
}

bool SettingsFileStore::setValue(const QString& key, const QVariant& value) {
  if (!writable()) return false;
  settings_->setValue(key, value);
  return true;
}

bool SettingsFileStore::remove(const QString& key) {
  if (!writable()) return false;
  settings_->remove(key);
  return true;
}

bool SettingsFileStore::sync() {
  settings_->sync();
  // Only an access error counts as a failed write; after a format error this still returns true,
  // as writable() deals with that case.
  if (settings_->status() == QSettings::AccessError) {
    qWarning("Ondara: cannot write the settings file %s", qPrintable(settings_->fileName()));
    return false;
  }
  return true;
}

QString SettingsFileStore::fileName() const { return settings_->fileName(); }

QVariant MemoryPreferenceStore::value(const QString& key) {
  const auto it = values.find(key);
  return it == values.end() ? QVariant() : it->second;
}

bool MemoryPreferenceStore::setValue(const QString& key, const QVariant& value) {
  ++writes;
  values[key] = value;
  return true;
}

bool MemoryPreferenceStore::remove(const QString& key) {
  // Counts calls, not effects: removing an absent key adds one too.
  ++writes;
  values.erase(key);
  return true;
}

bool MemoryPreferenceStore::sync() {
  ++syncs;
  return true;
}

}  // namespace ondara::core
