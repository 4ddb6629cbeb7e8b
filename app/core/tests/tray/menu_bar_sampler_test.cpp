// The menu-bar sampler: change handling against a counting store, reloads without echo, the
// settings file, history messages.
#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include "ondara/core/tray/menu_bar_sampler.hpp"

namespace ondara::core {
namespace {

using model::MenuBarConfig;

// Keeps the preferences in memory and counts writes and posts. A test that assigns config or
// enabled directly bypasses the counters, which is how it plays another program changing the
// store.
struct CountingStore {
  std::optional<QByteArray> config;
  std::optional<bool> enabled;
  int config_writes = 0;
  int enabled_writes = 0;
  int posts = 0;

  // The five callbacks are positional: read config, read enabled, write config, write enabled,
  // post. They capture this, so the store must outlive the sampler; each test declares the store
  // first for that reason.
  MenuBarSampler::Preferences preferences() {
    return {[this] { return config; }, [this] { return enabled; },
            [this](const QByteArray& b) {
              config = b;
              ++config_writes;
            },
            [this](bool on) {
              enabled = on;
              ++enabled_writes;
            },
            [this] { ++posts; }};
  }
};

TEST(MenuBarSampler, CreationReadsAndWritesNothing) {
  CountingStore store;
  store.config = QByteArray("not json");
  store.enabled = false;
  MenuBarSampler sampler(store.preferences());
  EXPECT_EQ(sampler.config(), MenuBarConfig::default_value());
  EXPECT_FALSE(sampler.enabled());
  // With enabled false the shown config is the gauge-only form, while config() still returns the
  // full one.
  EXPECT_EQ(sampler.shownConfig(), MenuBarConfig::default_value().gauge_only());
  // No counter ever goes down, so a sum of zero proves that all three are zero.
  EXPECT_EQ(store.config_writes + store.enabled_writes + store.posts, 0);
  EXPECT_EQ(store.config, QByteArray("not json"));  // kept until the next save
  EXPECT_FALSE(sampler.snapshot().current);
}

TEST(MenuBarSampler, OnlyRealChangesSaveAndPost) {
  CountingStore store;
  MenuBarSampler sampler(store.preferences());
  int changes = 0;
  sampler.onConfigChange = [&] { ++changes; };
  // An equal value is no change. The store is empty here, so enabled starts as true and
  // setEnabled(true) changes nothing either.
  sampler.setConfig(sampler.config());
  sampler.setEnabled(true);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(store.posts, 0);

  // The test needs a preset that differs from the default; an equal one would be taken as no
  // change.
  auto calm = MenuBarConfig::presets()[2].config;
  sampler.setConfig(calm);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(store.config_writes, 1);
  EXPECT_EQ(store.posts, 1);
  EXPECT_EQ(MenuBarConfig::load(store.config->toStdString()), calm);
  sampler.setEnabled(false);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(store.enabled_writes, 1);
  EXPECT_EQ(store.posts, 2);
  // An empty optional does not equal false, so this also proves that a value was stored.
  EXPECT_EQ(store.enabled, false);
}

TEST(MenuBarSampler, ReloadAdoptsTheOtherProgramsValuesWithoutEcho) {
  CountingStore store;
  MenuBarSampler sampler(store.preferences());
  int changes = 0;
  sampler.onConfigChange = [&] { ++changes; };
  auto minimal = MenuBarConfig::presets()[3].config;
  store.config = QByteArray::fromStdString(minimal.encode());
  store.enabled = false;
  sampler.reloadPreferences();
  EXPECT_EQ(sampler.config(), minimal);
  EXPECT_FALSE(sampler.enabled());
  // One callback for the config and one for the enabled flag, though a single reload brought both.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(store.config_writes + store.enabled_writes + store.posts, 0);
  sampler.reloadPreferences();  // nothing changed
  EXPECT_EQ(changes, 2);
  store.enabled.reset();  // absent or not a Bool: shown
  sampler.reloadPreferences();
  EXPECT_TRUE(sampler.enabled());
  // After a reload, a change of one's own is saved and posted again.
  sampler.setEnabled(false);
  // Exactly one post: the three reloads before it added none.
  EXPECT_EQ(store.posts, 1);
}

TEST(MenuBarSampler, SettingsFileKeepsBytesAndReadsBoolsExactly) {
  QTemporaryDir dir;
  const QString path = dir.filePath("Ondara.conf");
  {
    // The inner scope matters: QSettings writes pending values to the file when it is destroyed,
    // so they are there before the sampler reads.
    QSettings other(path, QSettings::IniFormat);
    other.setValue("menuBar.config", QString::fromStdString(MenuBarConfig::presets()[1].config.encode()));
    other.setValue("menuBar.enabled", "yes");
  }
  MenuBarSampler sampler(MenuBarSampler::settingsFile(path, SignalBus()));
  EXPECT_EQ(sampler.config(), MenuBarConfig::default_value());  // a text is not data
  EXPECT_TRUE(sampler.enabled());
  auto labeled = MenuBarConfig::presets()[1].config;
  sampler.setConfig(labeled);
  sampler.setEnabled(false);
  // A second sampler on the same path shows that the values went through the settings and not just
  // the first object's memory.
  MenuBarSampler reader(MenuBarSampler::settingsFile(path, SignalBus()));
  EXPECT_EQ(reader.config(), labeled);
  EXPECT_FALSE(reader.enabled());
}

TEST(MenuBarSampler, HistoryMessagesKeepOnlyNumberArrays) {
  QVariantMap message;
  message["cpu"] = QVariantList{1, 2.5, 3u};
  // One element that is not a number drops the whole series; it is not shortened to {1}.
  message["mem"] = QVariantList{1, "two"};
  message["disk"] = QString("1,2");
  // A typed QList<double> is accepted as well as a QVariantList with mixed number types.
  message["net.down"] = QVariant::fromValue(QList<double>{4, 5});
  const auto history = MenuBarSampler::history(message);
  EXPECT_EQ(history.size(), 2u);
  EXPECT_EQ(history.at("cpu"), (std::vector<double>{1, 2.5, 3}));
  EXPECT_EQ(history.at("net.down"), (std::vector<double>{4, 5}));

  CountingStore store;
  MenuBarSampler sampler(store.preferences());
  int published = 0;
  // Connected after construction, so the count covers just what adopt() publishes.
  QObject::connect(&sampler, &MenuBarSampler::snapshotChanged, [&] { ++published; });
  sampler.adopt(history);
  EXPECT_EQ(published, 1);
  EXPECT_EQ(sampler.snapshot().reading(model::MenuBarItem::Cpu).history.size(), 3u);
  EXPECT_EQ(sampler.historyPayload().at("cpu").size(), 3u);
  // What the history request carries reads back the same.
  EXPECT_EQ(MenuBarSampler::history(sampler.historyMessage()), sampler.historyPayload());
}

}  // namespace
}  // namespace ondara::core
