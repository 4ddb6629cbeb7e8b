// The reverse-DNS cache over a table resolver: no query ever reaches the host's resolver here.
#include "ondara/core/network/host_names.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include "../shell/private_bus.hpp"
#include "ondara/core/shell/shared_preferences.hpp"

namespace ondara::core {
namespace {

using testing::spin_until;

// Answers from a table and counts what it was asked, from any thread.
struct TableResolver {
  // Guards both containers, since the resolver runs on lookup threads. Tests fill the table
  // without it only before the first ask or once every lookup has ended.
  std::mutex mutex;
  std::map<std::string, std::string> names;
  std::vector<std::string> asked;

  HostNames::Resolver resolver() {
    // The returned function points back at this table, so the table must outlive every lookup that
    // uses it.
    return [this](const std::string& ip) -> std::optional<std::string> {
      const std::lock_guard lock(mutex);
      // Recorded before the search, so lookups that fail are counted too.
      asked.push_back(ip);
      const auto it = names.find(ip);
      if (it == names.end()) return std::nullopt;
      // The table holds raw names; the filtering that the trailing-dot and markup cases count on
      // is applied here, inside the resolver.
      return HostNames::sanitize(it->second);
    };
  }
  std::size_t askedCount() {
    const std::lock_guard lock(mutex);
    return asked.size();
  }
};

// Lookups finish on the main thread: waits until `ip` is no longer pending.
bool settled(HostNames& names, const std::string& ip) {
  // An address that was never asked is not pending either and counts as settled at once, so call
  // name() first.
  return spin_until([&] { return !names.isPending(ip); });
}

TEST(HostNames, FindsANameOnceAndKeepsIt) {
  TableResolver table;
  table.names["203.0.113.8"] = "host.example.";
  HostNames names(table.resolver());
  int changes = 0;
  QObject::connect(&names, &HostNames::namesChanged, [&] { ++changes; });

  EXPECT_EQ(names.name("203.0.113.8"), std::nullopt);  // never blocks: absent at once
  EXPECT_TRUE(names.isPending("203.0.113.8"));
  EXPECT_EQ(names.name("203.0.113.8"), std::nullopt);  // a second ask while it runs starts nothing
  ASSERT_TRUE(settled(names, "203.0.113.8"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(names.name("203.0.113.8"), "host.example");
  // Four calls of name() led to one query: the second joined the running lookup and the last was
  // served from the cache.
  EXPECT_EQ(table.askedCount(), 1u);
}

TEST(HostNames, PrivateAddressesAreNeverLookedUp) {
  TableResolver table;
  HostNames names(table.resolver());
  for (const char* ip : {"192.168.1.20", "10.1.2.3", "172.31.0.1", "127.0.0.1", "169.254.3.4",
                         "100.100.100.100", "::1", "fe80::1", "fd12::5", "::ffff:10.0.0.1"}) {
    EXPECT_EQ(names.name(ip), std::nullopt) << ip;
    EXPECT_FALSE(names.isPending(ip)) << ip;
  }
  EXPECT_EQ(table.askedCount(), 0u);
}

TEST(HostNames, AFailureIsAskedAgainOnlyAfterTenMinutes) {
  TableResolver table;
  HostNames names(table.resolver());
  double now = 1000;
  // The clock counts seconds and reads the local variable, so the test moves time by adding to it.
  names.setClock([&] { return now; });
  names.name("198.51.100.1");
  ASSERT_TRUE(settled(names, "198.51.100.1"));
  ASSERT_EQ(table.askedCount(), 1u);

  // The failure was stored at 1000 and it is now 1599, one second short of the 600 that must pass.
  now += 599;
  EXPECT_EQ(names.name("198.51.100.1"), std::nullopt);
  EXPECT_FALSE(names.isPending("198.51.100.1"));
  EXPECT_EQ(table.askedCount(), 1u);

  // At 1600 exactly 600 seconds have passed, and the limit itself already allows a new lookup.
  now += 1;
  {
    const std::lock_guard lock(table.mutex);
    table.names["198.51.100.1"] = "late.example";
  }
  // The ask that starts the retry still returns nothing; the new name shows only after the lookup
  // has settled.
  EXPECT_EQ(names.name("198.51.100.1"), std::nullopt);
  EXPECT_TRUE(names.isPending("198.51.100.1"));
  ASSERT_TRUE(settled(names, "198.51.100.1"));
  EXPECT_EQ(names.name("198.51.100.1"), "late.example");
  EXPECT_EQ(table.askedCount(), 2u);
}

TEST(HostNames, NamesOutsideTheAllowedCharactersCountAsFailures) {
  TableResolver table;
  table.names["203.0.113.9"] = "<b>x</b>";
  HostNames names(table.resolver());
  names.name("203.0.113.9");
  ASSERT_TRUE(settled(names, "203.0.113.9"));
  EXPECT_EQ(names.name("203.0.113.9"), std::nullopt);
  // The failure takes up an entry of its own.
  EXPECT_EQ(names.size(), 1u);
}

TEST(HostNames, TheResultThatFindsTheCacheFullEmptiesItFirst) {
  TableResolver table;
  // The table is empty, so the lookups that fill the cache all fail; failures count towards the
  // capacity like names do.
  HostNames names(table.resolver());
  // 4096 distinct public addresses: 11.0.0.0 to 11.0.15.255.
  for (int i = 0; i < static_cast<int>(HostNames::kCapacity); ++i) {
    const std::string ip = "11.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    names.name(ip);
  }
  // Waits for every result to be stored, not just asked for. After that no lookup is reading the
  // table, so the next line may change it without the lock.
  ASSERT_TRUE(spin_until([&] { return names.size() == HostNames::kCapacity; }));
  table.names["11.1.0.1"] = "one.example";
  names.name("11.1.0.1");
  ASSERT_TRUE(settled(names, "11.1.0.1"));
  // Dropping a single old entry would have left the size at kCapacity; 1 shows that the whole
  // cache was cleared before the new result went in.
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(names.name("11.1.0.1"), "one.example");
}

TEST(HostNames, SwitchedOffItHidesCachedNamesAndAsksNothing) {
  TableResolver table;
  table.names["203.0.113.8"] = "host.example";
  HostNames names(table.resolver());
  names.name("203.0.113.8");
  ASSERT_TRUE(settled(names, "203.0.113.8"));

  names.setLookupsEnabled(false);
  EXPECT_EQ(names.name("203.0.113.8"), std::nullopt);
  EXPECT_EQ(names.name("203.0.113.77"), std::nullopt);
  EXPECT_FALSE(names.isPending("203.0.113.77"));
  names.setLookupsEnabled(true);
  EXPECT_EQ(names.name("203.0.113.8"), "host.example");  // the cache was kept
  // Still the one query from the start: neither the asks made while switched off nor the switch
  // back on reached the resolver.
  EXPECT_EQ(table.askedCount(), 1u);
}

TEST(HostNames, AtMostFourLookupsRunAtOnce) {
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;
  int most = 0;
  bool release = false;
  HostNames names([&](const std::string&) -> std::optional<std::string> {
    std::unique_lock lock(mutex);
    // Counted under the lock on entry, so `most` keeps the highest number of calls that were ever
    // inside together.
    most = std::max(most, ++running);
    cv.notify_all();
    // Each call stays here until released, so the lookups build up to the limit instead of
    // finishing one by one.
    cv.wait(lock, [&] { return release; });
    --running;
    return std::nullopt;
  });
  for (int i = 1; i <= 10; ++i) names.name("198.51.100." + std::to_string(i));
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return running == HostNames::kMaxLookups; });
    release = true;
    cv.notify_all();
  }
  // The resolver uses the test's locals by reference, so all ten lookups must end before the test
  // returns.
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(settled(names, "198.51.100." + std::to_string(i)));
  EXPECT_EQ(most, HostNames::kMaxLookups);
}

TEST(HostNames, GoingAwayNeverWaitsForABlockedResolver) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
  };
  // Shared between the test and the resolver, so the gate lives until the later of the two is done
  // with it.
  auto gate = std::make_shared<Gate>();
  auto names = std::make_unique<HostNames>([gate](const std::string&) -> std::optional<std::string> {
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });  // a resolver that does not answer
    return "late.example";
  });
  names->name("203.0.113.8");
  {
    std::unique_lock lock(gate->mutex);
    // The resolver must already be inside; otherwise the reset could drop a lookup that had not
    // begun, and the test would prove nothing.
    gate->cv.wait(lock, [&] { return gate->entered; });
  }
  names.reset();  // returns while the lookup is still blocked
  {
    const std::lock_guard lock(gate->mutex);
    // Only the test opens the gate, so finding it closed shows that the reset did not wait for the
    // lookup. Had it waited, the test would hang at the reset.
    EXPECT_FALSE(gate->open);
    gate->open = true;
  }
  gate->cv.notify_all();
  // The late answer finds no cache and is dropped; nothing to wait for.
}

TEST(HostNames, FollowsTheSharedPreferencesSwitchWithoutReadingPerCall) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  SettingsFileStore store(dir.filePath(QStringLiteral("Ondara.conf")));
  TableResolver table;
  HostNames names(table.resolver());

  struct Case {
    const char* name;
    QVariant stored;  // invalid: absent
    bool on;
  };
  // The order matters: "text" follows "false", so a value that is no readable boolean must
  // actively bring lookups back on, not just leave the switch as it was.
  const Case cases[] = {
      {"absent", QVariant(), true},
      {"false", QVariant(false), false},
      {"text", QVariant(QStringLiteral("off")), true},
      {"true", QVariant(true), true},
  };
  for (const auto& c : cases) {
    if (c.stored.isValid()) {
      store.setValue(SharedPreferences::kReverseDnsKey, c.stored);
    } else {
      store.remove(SharedPreferences::kReverseDnsKey);
    }
    store.sync();
    // The check follows without running the event loop, so the state must come from the read made
    // within this call.
    names.followPreferences(store, SignalBus());
    EXPECT_EQ(names.lookupsEnabled(), c.on) << c.name;
  }
}

TEST(HostNames, ThePreferenceChangeSignalSwitchesLookups) {
  testing::PrivateBus bus;
  if (!bus.available()) GTEST_SKIP() << bus.reason().toStdString();
  // Two connections, so the change really travels over the bus as it would between two processes.
  const SignalBus reader(bus.connect());
  const SignalBus writer(bus.connect());
  MemoryPreferenceStore store;
  TableResolver table;
  HostNames names(table.resolver());
  names.followPreferences(store, reader);
  ASSERT_TRUE(names.lookupsEnabled());
  bus.settle();  // the reader's match rule is in before the writer posts
  // Taken after followPreferences, whose own reading of the store must not count.
  const int syncs = store.syncs;
  for (int i = 0; i < 5; ++i) names.name("203.0.113.8");
  EXPECT_EQ(store.syncs, syncs);  // no read of the store per call

  // Stored before the signal goes out, so a reader that looks at the store on the signal finds the
  // new value.
  store.values[SharedPreferences::kReverseDnsKey] = false;
  SharedPreferences::postChanged(store, writer);
  // The signal arrives through the event loop, so the switch has to be waited for.
  ASSERT_TRUE(spin_until([&] { return !names.lookupsEnabled(); }));
}

// The system lookup itself, only for the loopback address in a network namespace with no link out,
// where the hosts file answers before any DNS server could be asked. The child half runs in the
// sealed namespace (a second run of this binary under "unshare -n") and prints what it found.
TEST(HostNamesSealed, ChildLooksUpLoopback) {
  // Only the parent test sets this variable; in an ordinary run the case skips before it touches
  // the system's resolver.
  if (qEnvironmentVariable("ONDARA_SEALED_LOOKUP_CHILD") != QLatin1String("1")) {
    GTEST_SKIP() << "runs only inside the sealed namespace of the test below";
  }
  const auto name = HostNames::systemLookup("127.0.0.1");
  // The prefix is printed even when no name was found, which lets the parent tell a failed lookup
  // from a namespace that could not be made.
  std::printf("sealed-lookup: %s\n", name ? name->c_str() : "(none)");
}

TEST(HostNamesSealed, TheSystemLookupNamesLoopbackFromTheHostsFile) {
  // The hosts file must name 127.0.0.1 "localhost" first, and be read before DNS.
  QFile hosts(QStringLiteral("/etc/hosts"));
  bool maps_localhost = false;
  if (hosts.open(QIODevice::ReadOnly)) {
    for (const auto& raw : QString::fromUtf8(hosts.readAll()).split(QLatin1Char('\n'))) {
      const auto fields = raw.section(QLatin1Char('#'), 0, 0).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
      if (fields.size() >= 2 && fields[0] == QLatin1String("127.0.0.1")) {
        maps_localhost = fields[1] == QLatin1String("localhost");
        break;
      }
    }
  }
  if (!maps_localhost) GTEST_SKIP() << "/etc/hosts does not name 127.0.0.1 localhost first";
  QFile nss(QStringLiteral("/etc/nsswitch.conf"));
  bool files_first = false;
  if (nss.open(QIODevice::ReadOnly)) {
    for (const auto& raw : QString::fromUtf8(nss.readAll()).split(QLatin1Char('\n'))) {
      const auto line = raw.simplified();
      if (!line.startsWith(QLatin1String("hosts:"))) continue;
      const auto sources = line.mid(6).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      const auto files = sources.indexOf(QLatin1String("files"));
      const auto dns = sources.indexOf(QLatin1String("dns"));
      // "files dns" gives positions 0 and 1 and passes; "dns files" does not. Without dns, indexOf
      // returns -1 and files alone is enough.
      files_first = files >= 0 && (dns < 0 || files < dns);
    }
  }
  if (!files_first) GTEST_SKIP() << "/etc/nsswitch.conf does not read files before dns for hosts";
  const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  if (unshare.isEmpty()) GTEST_SKIP() << "unshare is not installed (Debian package util-linux)";

  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ONDARA_SEALED_LOOKUP_CHILD"), QStringLiteral("1"));
  // The child runs one case by name: a shard of this run would filter it out.
  env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
  env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
  child.setProcessEnvironment(env);
  child.start(unshare, {QStringLiteral("--net"), QCoreApplication::applicationFilePath(),
                        QStringLiteral("--gtest_filter=HostNamesSealed.ChildLooksUpLoopback")});
  // Also false when the child could not be started at all.
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  // An error exit without the prefix means the child never reached the lookup, so the test skips.
  // Once the prefix is there, a wrong name must fail below.
  if (child.exitCode() != 0 && !out.contains(QLatin1String("sealed-lookup:"))) {
    GTEST_SKIP() << "cannot make a network namespace here: "
                 << QString::fromUtf8(child.readAllStandardError()).trimmed().toStdString();
  }
  // The newline makes the match exact: "localhost.localdomain" would not pass.
  EXPECT_TRUE(out.contains(QLatin1String("sealed-lookup: localhost\n"))) << out.toStdString();
}

}  // namespace
}  // namespace ondara::core
