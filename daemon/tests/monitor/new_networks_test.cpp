// The new-network check over a real store and a fixture pack, with time passed in by the test:
// learning, the one-day hold, one alert per process and network, the week-long memory, and what
// happens when the history or the learning start cannot be read.

#include "monitor/new_networks.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "../geo/fixture_pack.hpp"
#include "../storage/support.hpp"

namespace ondac::daemon::monitor::new_network_tests {
namespace {

using storage::HostTrafficRow;

constexpr std::uint64_t kT0 = 1'700'000'100;

// AS 100 holds 20.0.0.0/16, AS 200 holds 30.0.0.0/16; 40.0.0.0/16 has a country only.
std::shared_ptr<geo::PackedGeo> networks_geo() {
  geo::test::FixtureCsv csv;
  csv.country_v4 = "20.0.0.0,20.0.255.255,US\n30.0.0.0,30.0.255.255,DE\n40.0.0.0,40.0.255.255,FR\n";
  csv.asn_v4 = "20.0.0.0,20.0.255.255,100,Hundred Net\n30.0.0.0,30.0.255.255,200,\n";
  return geo::test::fixture_geo(csv);
}

struct Rig {
  storage::test::TempDir dir;
  std::shared_ptr<storage::Storage> store = storage::test::open_store(dir.db());
  std::shared_ptr<geo::PackedGeo> geo = networks_geo();
  NewNetworks checker;

  NewNetworks::Runner runner;  // empty: the baseline is built on the loop

  std::vector<NewNetworkAlert> check(const std::vector<HostTrafficRow>& rows, std::uint64_t now,
                                     storage::Storage* other = nullptr) {
    asio::io_context io;
    auto future = asio::co_spawn(io, checker.check(rows, now, other ? *other : *store, *geo, runner), asio::use_future);
    io.run();
    return future.get();
  }
  std::optional<std::string> setting(const std::string& key) {
    auto r = storage::Storage::wait(store->setting(key));
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(storage::Storage::wait(store->set_setting(key, value)).ok());
  }
  void store_rows(const std::vector<HostTrafficRow>& rows, std::uint64_t at) {
    ASSERT_TRUE(storage::Storage::wait(store->store_host_traffic(rows, at / 300 * 300)).ok());
  }
};

HostTrafficRow row(std::string process, std::string ip) { return HostTrafficRow{std::move(process), std::move(ip), 1, 1}; }

TEST(NewNetworks, LearnsForADayThenAlertsOncePerProcessAndNetwork) {
  Rig rig;
  // First check on this machine: the learning start is recorded, nothing is raised.
  EXPECT_TRUE(rig.check({row("curl", "20.0.0.1")}, kT0).empty());
  EXPECT_EQ(rig.setting("network_learning_since"), std::to_string(kT0));
  EXPECT_TRUE(rig.check({row("curl", "30.0.0.1")}, kT0 + 86'399).empty());  // still learning

  // A day later: curl's AS 100 and 200 are known; wget and a third network are new. Two
  // addresses of one network give one alert.
  const std::uint64_t later = kT0 + 86'400;
  auto alerts = rig.check({row("curl", "20.0.0.9"), row("wget", "20.0.0.1"), row("wget", "20.0.5.5"),
                           row("curl", "::ffff:30.0.0.7"), row("wget", "30.0.0.1")},
                          later);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0], (NewNetworkAlert{later, "wget", 100, "Hundred Net"}));
  EXPECT_EQ(alerts[1], (NewNetworkAlert{later, "wget", 200, std::nullopt}));  // empty name: no org
  EXPECT_TRUE(rig.check({row("wget", "20.0.0.2")}, later + 300).empty());
}

TEST(NewNetworks, TheBaselineBuiltOnAnotherThreadIsTheSame) {
  Rig rig;
  std::vector<std::thread> pool;
  rig.runner = [&pool](std::function<void()> job) { pool.emplace_back(std::move(job)); };
  rig.set("network_learning_since", "0");
  rig.store_rows({row("curl", "20.0.0.1")}, kT0 - 3600);
  const auto alerts = rig.check({row("curl", "20.0.0.2"), row("curl", "30.0.0.2")}, kT0);
  for (auto& t : pool) t.join();
  ASSERT_EQ(pool.size(), 1u);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].asn, 200u);
}

TEST(NewNetworks, IgnoresRowsWithoutANamedProcessOrAnAutonomousSystem) {
  Rig rig;
  rig.set("network_learning_since", "0");
  const auto alerts = rig.check({row("pid:42", "20.0.0.1"),   // unnamed
                                 row("curl", "10.0.0.1"),     // local
                                 row("curl", "40.0.0.1"),     // country only
                                 row("curl", "50.0.0.1"),     // nothing known
                                 row("curl", "x"),            // not an address
                                 row("curl", "20.0.0.1")},
                                kT0);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].process, "curl");
  ASSERT_TRUE(rig.checker.pairs());
  EXPECT_EQ(rig.checker.pairs()->size(), 1u);  // neither learned
}

TEST(NewNetworks, ForgetsAfterAWeekAndJudgesAgainstStoredHistory) {
  Rig rig;
  rig.set("network_learning_since", "+0");  // one leading plus is accepted
  // History before the daemon started: curl used AS 100 yesterday, AS 200 eight days ago.
  rig.store_rows({row("curl", "20.0.0.1")}, kT0 - 86'400);
  rig.store_rows({row("curl", "30.0.0.1")}, kT0 - 8 * 86'400);
  auto alerts = rig.check({row("curl", "20.0.0.2"), row("curl", "30.0.0.2")}, kT0);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].asn, 200u);

  // Not seen for more than seven days: pruned, and new again.
  const std::uint64_t week_later = kT0 + 604'800 + 300;
  alerts = rig.check({row("curl", "30.0.0.3")}, week_later);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].asn, 200u);
  alerts = rig.check({row("curl", "20.0.0.3"), row("curl", "30.0.0.3")}, week_later + 300);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].asn, 100u);
}

TEST(NewNetworks, UnreadableHistorySkipsAndRetries) {
  Rig rig;
  rig.set("network_learning_since", "0");
  storage::test::TempDir other_dir;
  auto closed = storage::test::open_store(other_dir.db());
  closed->close();
  EXPECT_TRUE(rig.check({row("curl", "20.0.0.1")}, kT0, closed.get()).empty());
  EXPECT_FALSE(rig.checker.pairs());  // nothing learned from these rows
  EXPECT_EQ(rig.check({row("curl", "20.0.0.1")}, kT0 + 300).size(), 1u);
}

TEST(NewNetworks, UnreadableLearningStartHoldsButStillLearns) {
  Rig rig;
  rig.set("network_learning_since", "0");
  EXPECT_TRUE(rig.check({row("curl", "30.0.0.1")}, kT0).size() == 1u);  // loads the map
  storage::test::TempDir other_dir;
  auto closed = storage::test::open_store(other_dir.db());
  closed->close();
  EXPECT_TRUE(rig.check({row("wget", "20.0.0.1")}, kT0 + 300, closed.get()).empty());
  EXPECT_TRUE(rig.check({row("wget", "20.0.0.1")}, kT0 + 600).empty());  // learned while held
}

TEST(NewNetworks, AGarbledLearningStartRestartsLearningOnce) {
  Rig rig;
  rig.set("network_learning_since", "yesterday");
  EXPECT_TRUE(rig.check({row("curl", "20.0.0.1")}, kT0).empty());
  EXPECT_EQ(rig.setting("network_learning_since"), std::to_string(kT0));  // rewritten, so
  EXPECT_TRUE(rig.check({row("curl", "30.0.0.1")}, kT0 + 3600).empty());
  EXPECT_EQ(rig.check({row("wget", "20.0.0.1")}, kT0 + 86'400).size(), 1u);  // the hold ends
}

TEST(NewNetworks, BaselineKeepsTheLatestBucketPerProcessAndNetwork) {
  const auto geo = networks_geo();
  const auto map = baseline(*geo, {{"p", "20.0.0.1", 600}, {"p", "20.0.9.9", 300}, {"p", "not an ip", 900},
                                   {"q", "40.0.0.1", 900}});
  EXPECT_EQ(map, (NetworkPairs{{{"p", 100}, 600}}));
  EXPECT_EQ(read_learning_start("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(read_learning_start("18446744073709551616"));
  EXPECT_FALSE(read_learning_start("-1"));
  EXPECT_FALSE(read_learning_start("+"));
  EXPECT_FALSE(read_learning_start(" 5"));
}

}  // namespace
}  // namespace ondac::daemon::monitor::new_network_tests
