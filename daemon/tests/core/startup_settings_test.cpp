// Stored settings applied at start-up: each one in its own step, every unusable or unreadable value
// keeping its default without stopping the daemon.

#include "spine/startup_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "spine/config.hpp"
#include "spine/state.hpp"
#include "spine/state_lock.hpp"
#include "storage/mod.hpp"
#include "temp_dir.hpp"

namespace ondac::daemon {
namespace {

// The state is a copy, so it stays valid after the store and its directory are gone.
struct StartupSettingsRun {
  DaemonState state;
  std::string log;
};

// Writes the given settings to a new store, runs apply_stored_settings to its end and returns the
// resulting state with what was logged to stderr. Keys missing from the map are missing from the
// store as well.
StartupSettingsRun apply_settings(const std::map<std::string, std::string>& stored) {
  // Declared before the store, so it is destroyed after it and the directory is removed last.
  testing::TempDir dir;
  auto store = storage::Storage::open(dir / "daemon.db");
  EXPECT_TRUE(store) << store.error().message();
  for (const auto& [key, value] : stored) {
    // Waiting for each write puts the values in the store before the coroutine starts to read
    // them.
    auto done = storage::Storage::wait((*store)->set_setting(key, value));
    EXPECT_TRUE(done) << done.error().message();
  }
  auto shared = share_state(DaemonState::initial(Config{}, placeholder_battery(), {}, Instant{}));
  asio::io_context ctx;
  ::testing::internal::CaptureStderr();
  // co_spawn only queues the coroutine here; run() returns when it has ended, so the references to
  // the store and the state hold for its whole life.
  asio::co_spawn(ctx, apply_stored_settings(**store, *shared), asio::detached);
  ctx.run();
  StartupSettingsRun run{shared->state, ::testing::internal::GetCapturedStderr()};
  (*store)->close();
  return run;
}

// Absent keys are not faults: the defaults stay and nothing is logged.
TEST(StartupSettings, NothingStoredKeepsEveryDefault) {
  const auto run = apply_settings({});
  EXPECT_TRUE(run.state.network_detail);
  EXPECT_EQ(run.state.process_secs, 5u);
  EXPECT_EQ(run.state.system_secs, 1u);
  EXPECT_TRUE(run.state.network_interval.is_auto());
  EXPECT_EQ(run.state.parallel_builds.settings, storage::BuildWarningSettings{});
  EXPECT_EQ(run.log, "");
}

TEST(StartupSettings, UsableValuesAreApplied) {
  const auto run = apply_settings({{"network_detail", "off"},
                                   {"process_interval_secs", " +10\n"},
                                   {"system_interval_secs", "2"},
                                   {"network_interval", "20"},
                                   {"build_warning", R"({"min_builds":4,"min_minutes":30})"}});
  EXPECT_FALSE(run.state.network_detail);
  // Whitespace around the number and a leading plus are accepted: " +10\n" reads as 10.
  EXPECT_EQ(run.state.process_secs, 10u);
  EXPECT_EQ(run.state.system_secs, 2u);
  // Checked against the period just read from the store, not the default.
  EXPECT_EQ(run.state.network_interval, monitor::NetworkInterval::fixed(20));
  EXPECT_EQ(run.state.parallel_builds.settings, (storage::BuildWarningSettings{4, 30}));
  EXPECT_EQ(run.log, "");
}

// A process period of 61 and a system period of 0 are dropped without a warning, while a bad
// network interval or build warning is logged.
TEST(StartupSettings, OutOfRangePeriodsAndOtherDetailTextsAreSilent) {
  const auto run = apply_settings({{"network_detail", "OFF"},
                                   {"process_interval_secs", "61"},
                                   {"system_interval_secs", "0"}});
  EXPECT_TRUE(run.state.network_detail);  // only the exact text "off" switches it off
  EXPECT_EQ(run.state.process_secs, 5u);
  EXPECT_EQ(run.state.system_secs, 1u);
  EXPECT_EQ(run.log, "");
}

TEST(StartupSettings, OnePeriodStoredReplacesOnlyThatPeriod) {
  // 60 is still accepted; 61 in the test above is not.
  const auto run = apply_settings({{"process_interval_secs", "60"}});
  EXPECT_EQ(run.state.process_secs, 60u);
  EXPECT_EQ(run.state.system_secs, 1u);
}

TEST(StartupSettings, RejectedValuesWarnAndKeepDefaults) {
  // 7 fails because it is not a multiple of the default 5 s process period, and the message names
  // that period.
  const auto run = apply_settings({{"network_interval", "7"}, {"build_warning", R"({"min_builds":1,"min_minutes":10})"}});
  EXPECT_TRUE(run.state.network_interval.is_auto());
  EXPECT_EQ(run.state.parallel_builds.settings, storage::BuildWarningSettings{});
  EXPECT_NE(run.log.find("Stored network interval '7' rejected, using auto: the network interval must be "
                         "'auto' or 5 to 60 seconds, a multiple of 5"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("Stored build warning rejected, using defaults: "), std::string::npos) << run.log;
}

// The keys are written in map order, network_interval first, so the order of writing cannot help:
// the process period has to be applied before the interval is checked. With the default 5 s still
// in force, 10 would pass.
TEST(StartupSettings, NetworkIntervalIsCheckedAgainstTheStoredProcessPeriod) {
  // 10 s is fine for the default 5 s period but not a multiple of a stored 7 s period.
  const auto run = apply_settings({{"process_interval_secs", "7"}, {"network_interval", "10"}});
  EXPECT_EQ(run.state.process_secs, 7u);
  EXPECT_TRUE(run.state.network_interval.is_auto());
  EXPECT_NE(run.log.find("Stored network interval '10' rejected, using auto: the network interval must be "
                         "'auto' or 5 to 60 seconds, a multiple of 7"),
            std::string::npos)
      << run.log;
}

// The DNS comparison's two settings: usable values replace the defaults, unusable ones warn.
std::pair<path::DnsSettings, std::string> read_dns(const std::map<std::string, std::string>& stored) {
  testing::TempDir dir;
  auto store = storage::Storage::open(dir / "daemon.db");
  EXPECT_TRUE(store) << store.error().message();
  for (const auto& [key, value] : stored) {
    auto done = storage::Storage::wait((*store)->set_setting(key, value));
    EXPECT_TRUE(done) << done.error().message();
  }
  asio::io_context ctx;
  path::DnsSettings got;
  ::testing::internal::CaptureStderr();
  // The coroutine reaches got and store through the lambda's captures, so the lambda has a name
  // and outlives run(); a temporary would be destroyed while its coroutine still needs it.
  auto reading = [&]() -> asio::awaitable<void> { got = co_await read_dns_settings(**store); };
  asio::co_spawn(ctx, reading(), asio::detached);
  ctx.run();
  std::string log = ::testing::internal::GetCapturedStderr();
  (*store)->close();
  return {got, log};
}

TEST(StartupSettings, DnsResolversAndDefaultName) {
  auto [defaults, quiet] = read_dns({});
  EXPECT_EQ(defaults.addresses, path::DnsSettings::kDefaultAddresses);
  EXPECT_EQ(defaults.default_name, "example.com");
  EXPECT_EQ(quiet, "");

  auto [stored, none] = read_dns({{"dns_public_resolvers", R"(["127.0.0.2","127.0.0.3","127.0.0.4","127.0.0.5"])"},
                                  {"dns_default_name", "example.org"}});
  EXPECT_EQ(stored.addresses[0], (Ipv4Addr{{127, 0, 0, 2}}));
  EXPECT_EQ(stored.addresses[3], (Ipv4Addr{{127, 0, 0, 5}}));
  // Labels go with the position in the list: the fourth entry is labelled OpenDNS though its
  // address is now 127.0.0.5.
  EXPECT_EQ(stored.publics()[3].label, "OpenDNS");
  EXPECT_EQ(stored.default_name, "example.org");
  EXPECT_EQ(none, "");

  // One address instead of four rejects the whole list rather than replacing just the first
  // default. The name is judged separately, so each bad value gives its own warning.
  auto [rejected, log] = read_dns({{"dns_public_resolvers", R"(["127.0.0.2"])"}, {"dns_default_name", "bad_name"}});
  EXPECT_EQ(rejected.addresses, path::DnsSettings::kDefaultAddresses);
  EXPECT_EQ(rejected.default_name, "example.com");
  EXPECT_NE(log.find("Stored public DNS resolvers '[\"127.0.0.2\"]' rejected, using defaults: not a JSON array of "
                     "four IPv4 addresses"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Stored DNS default name 'bad_name' rejected, using example.com: not a host name"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace ondac::daemon
