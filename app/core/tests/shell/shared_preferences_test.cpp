/*
 * Checks how preferences are read, written, announced and located, on an in-memory store and on
 * real INI files in temporary folders. The typed readers sync the store they are given, then
 * convert one value and fall back to a default when the stored type does not fit.
 * MemoryPreferenceStore exposes its values and its sync and write counts, so a test can plant odd
 * types and see how often the store was used. The path tests depend on the process environment and
 * on the application's organization name.
 */
#include "ondara/core/shell/shared_preferences.hpp"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

namespace ondara::core {
namespace {

// A row plants one stored value under all four keys. The two expectations differ only where the
// value is not accepted, because then each key shows its own default.
struct BoolCase {
  const char* name;
  QVariant stored;  // invalid: absent
  bool menu_bar;    // a default-true key
  bool alerts;      // the default-false key
};

TEST(SharedPreferences, BoolKeysReadExactlyTrueOrFalseElseTheirDefault) {
  const BoolCase cases[] = {
      {"absent", QVariant(), true, false},
      {"bool true", QVariant(true), true, true},
      {"bool false", QVariant(false), false, false},
      {"text true", QVariant(QStringLiteral("true")), true, true},
      {"text false", QVariant(QStringLiteral("false")), false, false},
      {"text yes", QVariant(QStringLiteral("yes")), true, false},
      {"text TRUE", QVariant(QStringLiteral("TRUE")), true, false},
      {"number 0", QVariant(0), true, false},
      {"bytes", QVariant(QByteArray("false")), true, false},
  };
  for (const auto& c : cases) {
    // A new store for each row, so that nothing planted by the row before is left when the absent
    // row or a refused value is read.
    MemoryPreferenceStore store;
    for (const auto& key :
         {SharedPreferences::kMenuBarEnabledKey, SharedPreferences::kPublicLookupKey,
          SharedPreferences::kReverseDnsKey, SharedPreferences::kAlertsEnabledKey}) {
      if (c.stored.isValid()) store.values[key] = c.stored;
    }
    // For "yes" these three read true and the alerts below read false: both are defaults, not
    // conversions. QVariant::toBool would turn "yes" into true and the number 0 into false, so the
    // readers cannot simply rely on it.
    EXPECT_EQ(SharedPreferences::menuBarEnabled(store), c.menu_bar) << c.name;
    EXPECT_EQ(SharedPreferences::publicLookupEnabled(store), c.menu_bar) << c.name;
    EXPECT_EQ(SharedPreferences::reverseDnsEnabled(store), c.menu_bar) << c.name;
    EXPECT_EQ(SharedPreferences::criticalNotificationsEnabled(store), c.alerts) << c.name;
  }
}

TEST(SharedPreferences, IntegersTextsAndDataTakeOnlyTheirOwnType) {
  MemoryPreferenceStore store;
  EXPECT_EQ(SharedPreferences::loginItemStatus(store), 0);
  EXPECT_EQ(SharedPreferences::loginItemFailure(store), QString());
  EXPECT_FALSE(SharedPreferences::menuBarConfig(store));

  // QSettings hands numbers from an INI file back as text, so "1" has to count as 1. Text that is
  // no number gives 0, the same as an absent key.
  store.values[SharedPreferences::kLoginItemStatusKey] = QStringLiteral("1");
  EXPECT_EQ(SharedPreferences::loginItemStatus(store), 1);
  store.values[SharedPreferences::kLoginItemStatusKey] = QStringLiteral("one");
  EXPECT_EQ(SharedPreferences::loginItemStatus(store), 0);
  store.values[SharedPreferences::kLoginItemStatusKey] = 2;
  EXPECT_EQ(SharedPreferences::loginItemStatus(store), 2);

  // A number under a text key is not turned into "7"; it reads as empty text.
  store.values[SharedPreferences::kAlertsProblemKey] = 7;
  EXPECT_EQ(SharedPreferences::criticalNotificationsProblem(store), QString());
  store.values[SharedPreferences::kAlertsProblemKey] = QStringLiteral("No service");
  EXPECT_EQ(SharedPreferences::criticalNotificationsProblem(store), QStringLiteral("No service"));

  // A configuration stored as text is not data: the reader falls back to its defaults.
  store.values[SharedPreferences::kMenuBarConfigKey] = QStringLiteral("{\"preset\":\"compact\"}");
  EXPECT_FALSE(SharedPreferences::menuBarConfig(store));
  store.values[SharedPreferences::kMenuBarConfigKey] = QByteArray("{\"preset\":\"compact\"}");
  EXPECT_EQ(SharedPreferences::menuBarConfig(store), QByteArray("{\"preset\":\"compact\"}"));
}

TEST(SharedPreferences, EveryReadSyncsFirstAndPostingFlushesTheWrittenStore) {
  MemoryPreferenceStore shared;
  MemoryPreferenceStore written;
  SharedPreferences::menuBarEnabled(shared);
  SharedPreferences::loginItemStatus(shared);
  // Two reads, two syncs. Reading a missing key must not store its default, so the write count
  // stays at 0.
  EXPECT_EQ(shared.syncs, 2);
  EXPECT_EQ(shared.writes, 0);

  // A default SignalBus has no bus to post on, yet the store passed in is still synced. The other
  // store keeps its count of 2.
  SharedPreferences::postChanged(written, SignalBus());
  EXPECT_EQ(written.syncs, 1);
  EXPECT_EQ(shared.syncs, 2);
}

TEST(SharedPreferences, PathFollowsAnAbsoluteXdgConfigHomeElseTheHomeFolder) {
  // The environment belongs to the whole process, so the old value is put back at the end for the
  // tests that follow. Only EXPECT checks lie between, so the restore is reached even when one of
  // them fails.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(SharedPreferences::defaultPath(), QStringLiteral("/tmp/cfg/Ondara/Ondara.conf"));
  // Neither an empty value nor a relative path may be used: a relative one would make the file
  // depend on the working directory.
  for (const char* unusable : {"", "relative/cfg"}) {
    qputenv("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(SharedPreferences::defaultPath(),
              QDir::homePath() + QStringLiteral("/.config/Ondara/Ondara.conf"))
        << unusable;
  }
  qputenv("XDG_CONFIG_HOME", saved);
}

// The test kit's main names the app as the app's main does: its own QSettings() is the shared
// file, not "Unknown Organization/Ondara.conf".
TEST(SharedPreferences, TheAppsOwnSettingsAreTheSharedFile) {
  EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Ondara"));
  EXPECT_EQ(QSettings().fileName(), SharedPreferences::defaultPath());
  EXPECT_TRUE(SharedPreferences::defaultPath().endsWith(QStringLiteral("/.config/Ondara/Ondara.conf")));
  // Qt puts "Unknown Organization" in the path when no organization name is set, which is where
  // settings saved without one ended up.
  EXPECT_TRUE(SharedPreferences::oldDefaultPath().endsWith(
      QStringLiteral("/.config/Unknown Organization/Ondara.conf")));
}

TEST(SharedPreferences, OldSettingsMoveOnceAndWhatTheNewFileHoldsWins) {
  QTemporaryDir dir;
  const QString old_folder = dir.filePath(QStringLiteral("Unknown Organization"));
  const QString old_file = old_folder + QStringLiteral("/Ondara.conf");
  const QString new_file = dir.filePath(QStringLiteral("Ondara/Ondara.conf"));
  // Nothing to move: nothing made.
  EXPECT_EQ(SharedPreferences::moveOldSettings(old_file, new_file), 0);
  EXPECT_FALSE(QFile::exists(new_file));

  ASSERT_TRUE(QDir().mkpath(old_folder));
  {
    QFile f(old_file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Three keys, one of which the new file will hold too. The unquoted comma makes QSettings read
    // the resolvers as a list of two strings, so the move has to carry a list as well as plain
    // text.
    f.write("[General]\nattentionBannerMutedUntil=1700000000\nnetwork.publicLookup=true\n"
            "[diagnose]\npublicResolvers=1.1.1.1, 9.9.9.9\n");
  }
  {
    // The end of this block destroys the QSettings, which saves its pending value. Without that
    // the move would find no new file and no clash to settle.
    QSettings now(new_file, QSettings::IniFormat);
    now.setValue(QStringLiteral("network.publicLookup"), false);
  }
  // Of the three old keys one is already set in the new file, so 2 are moved and
  // network.publicLookup stays false instead of taking the old true.
  EXPECT_EQ(SharedPreferences::moveOldSettings(old_file, new_file), 2);
  const QSettings moved(new_file, QSettings::IniFormat);
  EXPECT_EQ(moved.value(QStringLiteral("attentionBannerMutedUntil")).toString(), QStringLiteral("1700000000"));
  EXPECT_EQ(moved.value(QStringLiteral("diagnose/publicResolvers")).toStringList(),
            (QStringList{QStringLiteral("1.1.1.1"), QStringLiteral("9.9.9.9")}));
  EXPECT_EQ(moved.value(QStringLiteral("network.publicLookup")).toBool(), false);
  EXPECT_FALSE(QFile::exists(old_file));
  EXPECT_FALSE(QFileInfo::exists(old_folder));  // left empty, so removed
  // Once only: a second start finds nothing to move.
  EXPECT_EQ(SharedPreferences::moveOldSettings(old_file, new_file), 0);
}

TEST(SettingsFileStore, AnotherWriterIsSeenAfterSyncAndTypesSurviveTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Ondara/Ondara.conf"));
  // Opened before the file or its folder exists, so whatever this store reads later must have come
  // in through a sync.
  SettingsFileStore reader(path);
  EXPECT_TRUE(SharedPreferences::menuBarEnabled(reader));

  {
    SettingsFileStore writer(path);
    ASSERT_TRUE(SharedPreferences::write(writer, SharedPreferences::kMenuBarEnabledKey, false));
    ASSERT_TRUE(SharedPreferences::write(writer, SharedPreferences::kAlertsEnabledKey, true));
    ASSERT_TRUE(SharedPreferences::write(writer, SharedPreferences::kLoginItemStatusKey, 1));
    ASSERT_TRUE(SharedPreferences::write(writer, SharedPreferences::kMenuBarConfigKey,
                                         QByteArray("{\"a\":[1, 2]}")));
    // A bare comma in an INI value separates list items, so this text only comes back whole if it
    // is quoted or escaped on the way out.
    ASSERT_TRUE(SharedPreferences::write(writer, SharedPreferences::kAlertsProblemKey,
                                         QStringLiteral("a, b: c")));
    ASSERT_TRUE(writer.sync());
  }
  // The same reader gave the default true before the write; false can only come from the file.
  EXPECT_FALSE(SharedPreferences::menuBarEnabled(reader));
  EXPECT_TRUE(SharedPreferences::criticalNotificationsEnabled(reader));
  EXPECT_EQ(SharedPreferences::loginItemStatus(reader), 1);
  EXPECT_EQ(SharedPreferences::menuBarConfig(reader), QByteArray("{\"a\":[1, 2]}"));
  EXPECT_EQ(SharedPreferences::criticalNotificationsProblem(reader), QStringLiteral("a, b: c"));
}

TEST(SettingsFileStore, AFileItCannotParseIsKept) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Ondara.conf"));
  // An unclosed section header, an unclosed quote and control bytes: text that does not parse as
  // INI.
  const QByteArray garbage("[General\nmenuBar.enabled=\"unterminated\n\x01\x02[[[\n");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(garbage);
  }
  SettingsFileStore store(path);
  store.sync();
  // QSettings would rewrite the file with what it understood of it.
  EXPECT_FALSE(SharedPreferences::write(store, SharedPreferences::kAlertsEnabledKey, true));
  // A second sync gives a pending change its chance to reach the disk; the comparison of all bytes
  // below then shows that none did.
  store.sync();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), garbage);
}

}  // namespace
}  // namespace ondara::core
