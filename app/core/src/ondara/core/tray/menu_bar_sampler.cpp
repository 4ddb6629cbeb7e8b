/*
 * Holds the menu-bar configuration and its on/off switch, and turns daemon readings into
 * snapshots. Both setters go through changed(), which runs the callback, then saves and posts
 * unless a reload is under way. Feeding a sample passes the inputs through history_, which returns
 * the new snapshot, and a signal announces it. Storage is reached only through the Preferences
 * callbacks, so the sampler itself does not know which store is behind them.
 */
#include "ondara/core/tray/menu_bar_sampler.hpp"

#include <memory>

#include <QtCore/QVariantList>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/shell/agent_request.hpp"
#include "ondara/core/shell/preference_store.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core {
namespace {

// A static inside a function is built on first use, so it does not depend on the order in which
// globals are initialized.
std::optional<MenuBarSampler::Preferences>& sharedPreferencesSlot() {
  static std::optional<MenuBarSampler::Preferences> slot;
  return slot;
}

}  // namespace

MenuBarSampler::Preferences MenuBarSampler::fromStore(std::shared_ptr<PreferenceStore> store,
                                                      std::optional<SignalBus> bus) {
  const QString config_key = SharedPreferences::kMenuBarConfigKey;
  const QString enabled_key = SharedPreferences::kMenuBarEnabledKey;
  Preferences p;
  // Each callback holds its own shared_ptr, so the store lives as long as some copy of these
  // Preferences does.
  p.readConfig = [store, config_key] { return SharedPreferences::readData(*store, config_key); };
  p.readEnabled = [store, enabled_key]() -> std::optional<bool> {
    // Exactly a Bool: anything else counts as absent, and absent as shown.
    return SharedPreferences::readBool(*store, enabled_key, true);
  };
  p.writeConfig = [store, config_key](const QByteArray& bytes) {
    SharedPreferences::write(*store, config_key, bytes);
  };
  p.writeEnabled = [store, enabled_key](bool on) { SharedPreferences::write(*store, enabled_key, on); };
  // Flushes the store that was written, not whichever the process calls its own.
  p.post = [store, bus] { SharedPreferences::postChanged(*store, bus ? *bus : SharedPreferences::bus()); };
  return p;
}

MenuBarSampler::Preferences MenuBarSampler::settingsFile(const QString& path,
                                                         std::optional<SignalBus> bus) {
  return fromStore(std::make_shared<SettingsFileStore>(path), std::move(bus));
}

MenuBarSampler::MenuBarSampler(Preferences preferences, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {
  // A missing reader counts the same as a missing value: load() then gets nullopt and the switch
  // falls back to on.
  const auto bytes = preferences_.readConfig ? preferences_.readConfig() : std::nullopt;
  config_ = model::MenuBarConfig::load(bytes ? std::optional(bytes->toStdString()) : std::nullopt);
  const auto on = preferences_.readEnabled ? preferences_.readEnabled() : std::nullopt;
  enabled_ = on.value_or(true);
}

MenuBarSampler& MenuBarSampler::shared() {
  // Built on the first call and never deleted. The slot is read only then, so
  // setSharedPreferences() has no effect on a sampler that already exists.
  static MenuBarSampler* sampler = new MenuBarSampler(
      sharedPreferencesSlot() ? *sharedPreferencesSlot() : fromStore(SharedPreferences::sharedDefaults()));
  return *sampler;
}

void MenuBarSampler::setSharedPreferences(Preferences preferences) {
  sharedPreferencesSlot() = std::move(preferences);
}

void MenuBarSampler::setConfig(model::MenuBarConfig config) {
  // An equal value ends here with no signal, callback, write or post, so a reload that finds
  // nothing new is silent.
  if (config == config_) return;
  config_ = std::move(config);
  emit configChanged();
  changed(true);
}

void MenuBarSampler::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  emit enabledChanged();
  changed(false);
}

void MenuBarSampler::changed(bool save_config) {
  // Runs before the reload test, so the callback also hears of values that another process
  // changed.
  if (onConfigChange) onConfigChange();
  // Without this, a reload would write back and announce what it had just read, and processes that
  // reload on the announcement could keep waking each other.
  if (reloading_) return;
  if (save_config) {
    if (preferences_.writeConfig) preferences_.writeConfig(QByteArray::fromStdString(config_.encode()));
  } else if (preferences_.writeEnabled) {
    preferences_.writeEnabled(enabled_);
  }
  // Comes after the write, so that a process reading the store in response finds the new value.
  if (preferences_.post) preferences_.post();
}

model::MenuBarConfig MenuBarSampler::shownConfig() const {
  return enabled_ ? config_ : config_.gauge_only();
}

void MenuBarSampler::reloadPreferences() {
  // Stays set across both setters, since each of them calls changed() when its value differs.
  reloading_ = true;
  const auto bytes = preferences_.readConfig ? preferences_.readConfig() : std::nullopt;
  setConfig(model::MenuBarConfig::load(bytes ? std::optional(bytes->toStdString()) : std::nullopt));
  const auto on = preferences_.readEnabled ? preferences_.readEnabled() : std::nullopt;
  setEnabled(on.value_or(true));
  reloading_ = false;
}

void MenuBarSampler::sample(DaemonClient& client, const model::AlertHealth& health) {
  model::MenuBarInputs in;
  in.network = client.networkHealth();
  in.current = health.current;
  in.worst = health.worst;
  in.busy_pct = health.busy_pct;
  // When health is not current, the system, battery, breakdown and disk fields keep their
  // defaults, so old client readings are not shown as live. The network health is passed on in
  // both cases.
  if (health.current) {
    in.system = client.systemState();
    // A daemon on a machine without a battery sends a placeholder: no battery reading then.
    if (const auto& battery = client.battery(); battery && battery->has_reading()) {
      in.battery = battery;
    } else {
      in.no_battery = true;  // the status is current, so the daemon has said
    }
    in.breakdown = client.liveBreakdown(client.now());
    in.io_rate = client.diskIo();
  }
  sample(in);
}

void MenuBarSampler::sample(const model::MenuBarInputs& inputs) {
  snapshot_ = history_.sample(inputs);
  emit snapshotChanged();
}

MenuBarSampler::History MenuBarSampler::history(const QVariantMap& message) {
  History out;
  for (auto& [key, values] : AgentRequest::historySeries(message)) out[key.toStdString()] = values;
  return out;
}

QVariantMap MenuBarSampler::historyMessage() const {
  std::map<QString, std::vector<double>> series;
  for (const auto& [key, values] : history_.payload()) series[QString::fromStdString(key)] = values;
  return AgentRequest::historyPayload(series);
}

void MenuBarSampler::adopt(const History& history) {
  history_.adopt(history, snapshot_);
  emit snapshotChanged();
}

}  // namespace ondara::core
