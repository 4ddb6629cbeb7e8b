#pragma once
// The one menu-bar sampler of the process: it turns the daemon client's live state into the
// menu-bar snapshot every time it is fed, owns the live menu-bar configuration and the switch that
// shows or hides the resource items, keeps both in the shared preferences, and exchanges recent
// history with the other Ondara process. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include "ondara/core/shell/signal_bus.hpp"
#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/tray/menu_bar_config.hpp"
#include "ondara/model/tray/menu_bar_snapshot.hpp"

namespace ondara::core {

class DaemonClient;
class PreferenceStore;

class MenuBarSampler final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kEnabledKey = "menuBar.enabled";
  using History = std::map<std::string, std::vector<double>>;

  // Where the sampler keeps its two values. `post` flushes the store that was written and tells
  // the other processes; a reload never calls it.
  struct Preferences {
    std::function<std::optional<QByteArray>()> readConfig;  // bytes only; a text is not data
    std::function<std::optional<bool>()> readEnabled;       // exactly a Bool, else none
    std::function<void(const QByteArray&)> writeConfig;
    std::function<void(bool)> writeEnabled;
    std::function<void()> post;
  };
  // Over a shared-preferences store: reads and writes through SharedPreferences, and a change
  // is flushed to that store and announced with postChanged over `bus` (the process's bus when
  // none is given).
  static Preferences fromStore(std::shared_ptr<PreferenceStore> store,
                               std::optional<SignalBus> bus = std::nullopt);
  // The INI file at `path` (tools and tests).
  static Preferences settingsFile(const QString& path, std::optional<SignalBus> bus = std::nullopt);

  explicit MenuBarSampler(Preferences preferences, QObject* parent = nullptr);

  // The process's sampler, over the preferences given to setSharedPreferences() before first
  // use; without them, over SharedPreferences::defaults().
  static MenuBarSampler& shared();
  static void setSharedPreferences(Preferences preferences);

  const model::MenuBarSnapshot& snapshot() const { return snapshot_; }
  const model::MenuBarConfig& config() const { return config_; }
  bool enabled() const { return enabled_; }
  // Each stores the value; a different one runs onConfigChange, then is saved and posted.
  void setConfig(model::MenuBarConfig config);
  void setEnabled(bool enabled);
  // The configuration to draw: `config` while enabled, else the gauge alone.
  model::MenuBarConfig shownConfig() const;

  // Reads both values again without writing or posting them.
  void reloadPreferences();

  // Builds and publishes a new snapshot from the client's state and the given health.
  void sample(DaemonClient& client, const model::AlertHealth& health);
  void sample(const model::MenuBarInputs& inputs);

  // The numeric series of a history message: string keys with arrays of numbers; others dropped.
  static History history(const QVariantMap& message);
  void adopt(const History& history);
  History historyPayload() const { return history_.payload(); }
  // The payload as the "history" agent request carries it.
  QVariantMap historyMessage() const;

  // Run on every actual change of the configuration or the switch, a reload's too.
  std::function<void()> onConfigChange;

 signals:
  void snapshotChanged();
  void configChanged();
  void enabledChanged();

 private:
  void changed(bool save_config);

  Preferences preferences_;
  model::MenuBarSnapshot snapshot_;
  model::MenuBarConfig config_;
  bool enabled_ = true;
  bool reloading_ = false;
  model::MenuBarHistory history_;
};

}  // namespace ondara::core
