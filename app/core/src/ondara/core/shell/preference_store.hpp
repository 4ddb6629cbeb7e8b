#pragma once
// Where the app's shared preferences live: a QSettings INI file for the app, a map for tests.
// Both read what another process wrote only after sync().

#include <map>
#include <memory>

#include <QtCore/QString>
#include <QtCore/QVariant>

class QSettings;

namespace ondara::core {

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  // The stored value, invalid when the key is absent.
  virtual QVariant value(const QString& key) = 0;
  // False when nothing was written (a file that cannot be parsed is kept as it is).
  virtual bool setValue(const QString& key, const QVariant& value) = 0;
  virtual bool remove(const QString& key) = 0;
  // Writes what this store holds and takes in what others wrote; false when the write failed.
  virtual bool sync() = 0;
  // The file behind the store, empty when there is none.
  virtual QString fileName() const { return {}; }
};

// The INI file at an explicit path (never QSettings' own choice of folder).
class SettingsFileStore final : public PreferenceStore {
 public:
  explicit SettingsFileStore(const QString& path);
  ~SettingsFileStore() override;
  SettingsFileStore(const SettingsFileStore&) = delete;
  SettingsFileStore& operator=(const SettingsFileStore&) = delete;

  QVariant value(const QString& key) override;
  bool setValue(const QString& key, const QVariant& value) override;
  bool remove(const QString& key) override;
  bool sync() override;
  QString fileName() const override;

 private:
  bool writable();
  std::unique_ptr<QSettings> settings_;
};

// In memory, counting what it is asked to do, for tests of change handling.
class MemoryPreferenceStore final : public PreferenceStore {
 public:
  QVariant value(const QString& key) override;
  bool setValue(const QString& key, const QVariant& value) override;
  bool remove(const QString& key) override;
  bool sync() override;

  std::map<QString, QVariant> values;
  int writes = 0;  // setValue and remove calls
  int syncs = 0;
};

}  // namespace ondara::core
