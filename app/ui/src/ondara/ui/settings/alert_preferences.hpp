#pragma once
// The critical-notification switch as the shared preferences hold it. Setting it writes and
// announces only a real change; what another process wrote is re-read without being written back
// or announced again.

#include <functional>
#include <memory>
#include <optional>

#include <QtCore/QObject>
#include <QtCore/QString>

namespace ondara::ui {

class AlertPreferences final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kEnabledKey = "criticalNotificationsEnabled";
  static constexpr const char* kProblemKey = "criticalNotificationsProblem";

  // The shared preference suite as this class uses it.
  struct Store {
    std::function<std::optional<bool>(const QString& key)> readBool;
    std::function<std::optional<QString>(const QString& key)> readString;
    std::function<void(const QString& key, bool value)> writeBool;
    // Tells the other side that the suite changed.
    std::function<void()> postChanged;
    // Calls `reload` whenever any process announces a change of the suite, while the returned
    // handle lives.
    std::function<std::shared_ptr<QObject>(std::function<void()> reload)> observe;
  };

  // The store over the app's shared preferences and their change signal.
  static Store sharedStore();

  explicit AlertPreferences(Store store, QObject* parent = nullptr);

  bool enabled() const { return enabled_; }
  const std::optional<QString>& problem() const { return problem_; }
  void setEnabled(bool value);
  // Re-reads both values from the suite.
  void reload();

 signals:
  void changed();

 private:
  void read();

  Store store_;
  std::shared_ptr<QObject> observer_;
  bool reloading_ = false;
  bool enabled_ = false;
  std::optional<QString> problem_;
};

}  // namespace ondara::ui
