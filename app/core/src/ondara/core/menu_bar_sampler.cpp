/*
 * Keeps the menu bar's configuration, its on/off switch and the latest snapshot of readings, and
 * signals listeners after a change or a new sample. Storage is reached through a set of
 * Preferences callbacks, by default over one INI file, and an empty callback is skipped. Changes
 * go through the setters into changed, which saves; a reload takes the same path with saving held
 * back. Samples pass from the daemon client into inputs, then through history_ into snapshot_.
 */
#include "ondara/core/menu_bar_sampler.hpp"

#include <memory>

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QVariantList>

#include "ondara/core/daemon_client.hpp"

namespace ondara::core {
namespace {

// Static inside a function, so it is ready whenever the first caller comes. The sampler is built
// from it once, so setSharedPreferences must run before the first call of shared to have an
// effect.
std::optional<MenuBarSampler::Preferences>& sharedPreferencesSlot() {
  static std::optional<MenuBarSampler::Preferences> slot;
  return slot;
}

QString defaultSettingsPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The XDG rules have relative paths ignored: XDG_CONFIG_HOME=conf is treated like an unset
  // variable and gives .config under the home directory.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/Ondara/Ondara.conf");
}

std::optional<std::vector<double>> numbers(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantList) {
    std::vector<double> out;
    for (const auto& element : value.toList()) {
      const auto id = element.typeId();
      const bool numeric = id == QMetaType::Double || id == QMetaType::Float ||
                           id == QMetaType::Int || id == QMetaType::UInt ||
                           id == QMetaType::LongLong || id == QMetaType::ULongLong;
      if (!numeric) return std::nullopt;
      out.push_back(element.toDouble());
    }
    return out;
  }
  if (value.canConvert<QList<double>>() && value.typeId() == QMetaType::fromType<QList<double>>().id()) {
    const auto list = value.value<QList<double>>();
    return std::vector<double>(list.begin(), list.end());
  }
  return std::nullopt;
}

}  // namespace

MenuBarSampler::Preferences MenuBarSampler::settingsFile(const QString& path) {
  auto settings = std::make_shared<QSettings>(path, QSettings::IniFormat);
  Preferences p;
  p.readConfig = [settings]() -> std::optional<QByteArray> {
    settings->sync();
    const QVariant v = settings->value(QString::fromUtf8(model::MenuBarConfig::kKey.data(),
                                                         qsizetype(model::MenuBarConfig::kKey.size())));
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
  };
  p.readEnabled = [settings]() -> std::optional<bool> {
    settings->sync();
    const QVariant v = settings->value(QString::fromLatin1(kEnabledKey));
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    // An INI file holds the switch as text, so it is read back from there as a string; a value set
    // in this process can still be a bool. Other text, such as 1 or True, counts as absent.
    if (v.typeId() == QMetaType::QString) {
      if (v.toString() == QLatin1String("true")) return true;
      if (v.toString() == QLatin1String("false")) return false;
    }
    return std::nullopt;
  };
  // A file QSettings cannot read is kept as it is, never overwritten with what little it parsed.
  const auto writable = [settings] {
    // Only a format error blocks writing; other trouble, such as a denied write, shows in the
    // status after the sync in post.
    if (settings->status() != QSettings::FormatError) return true;
    qWarning("menu bar: %s cannot be read; the menu-bar settings are not saved",
             qUtf8Printable(settings->fileName()));
    return false;
  };
  p.writeConfig = [settings, writable](const QByteArray& bytes) {
    if (!writable()) return;
    settings->setValue(QString::fromUtf8(model::MenuBarConfig::kKey.data(),
                                         qsizetype(model::MenuBarConfig::kKey.size())),
                       bytes);
  };
  p.writeEnabled = [settings, writable](bool on) {
    if (writable()) settings->setValue(QString::fromLatin1(kEnabledKey), on);
  };
  // Flush the store that was written.
  p.post = [settings] {
    settings->sync();
    if (settings->status() != QSettings::NoError) {
      qWarning("menu bar: cannot write %s", qUtf8Printable(settings->fileName()));
    }
  };
  return p;
}

MenuBarSampler::MenuBarSampler(Preferences preferences, QObject* parent)
    : QObject(parent), preferences_(std::move(preferences)) {
  const auto bytes = preferences_.readConfig ? preferences_.readConfig() : std::nullopt;
  config_ = model::MenuBarConfig::load(bytes ? std::optional(bytes->toStdString()) : std::nullopt);
  const auto on = preferences_.readEnabled ? preferences_.readEnabled() : std::nullopt;
  enabled_ = on.value_or(true);
}

MenuBarSampler& MenuBarSampler::shared() {
  static MenuBarSampler* sampler = new MenuBarSampler(
      sharedPreferencesSlot() ? *sharedPreferencesSlot() : settingsFile(defaultSettingsPath()));
  return *sampler;
}

void MenuBarSampler::setSharedPreferences(Preferences preferences) {
  sharedPreferencesSlot() = std::move(preferences);
}

void MenuBarSampler::setConfig(model::MenuBarConfig config) {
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

// save_config picks which of the two values is written, so changing one leaves the other's stored
// value alone. onConfigChange runs first, and during a reload too.
void MenuBarSampler::changed(bool save_config) {
  if (onConfigChange) onConfigChange();
  // Without this return a reload would write back the values it has just read, and would store
  // defaults where nothing was stored.
  if (reloading_) return;
  if (save_config) {
    if (preferences_.writeConfig) preferences_.writeConfig(QByteArray::fromStdString(config_.encode()));
  } else if (preferences_.writeEnabled) {
    preferences_.writeEnabled(enabled_);
  }
  if (preferences_.post) preferences_.post();
}

model::MenuBarConfig MenuBarSampler::shownConfig() const {
  return enabled_ ? config_ : config_.gauge_only();
}

// Goes through the setters, so signals fire only for values that really differ. reloading_ must
// stay set until both setters have run.
void MenuBarSampler::reloadPreferences() {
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
  // Unless health is current, the system, battery, breakdown and disk readings stay unset, so
  // stale values do not enter the history.
  if (health.current) {
    in.system = client.systemState();
    // A daemon on a machine without a battery sends a placeholder: no battery reading then.
    if (const auto& battery = client.battery(); battery && battery->has_reading()) in.battery = battery;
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
  for (auto it = message.begin(); it != message.end(); ++it) {
    // Keys whose value is no list of numbers are left out: cpu=[1, 2.5] together with note="x"
    // gives cpu alone.
    if (auto values = numbers(it.value())) out[it.key().toStdString()] = std::move(*values);
  }
  return out;
}

void MenuBarSampler::adopt(const History& history) {
  history_.adopt(history, snapshot_);
  emit snapshotChanged();
}

}  // namespace ondara::core
