/*
 * Checks the state the daemon keeps in memory and the JSON views made from it. Facts are put
 * straight into CollectorHealth or passed to LiveConnections::record, then read back through
 * view(). Ages come from Instants handed in by the test, while the reported moments are epoch
 * seconds, so the two kinds of time are set separately and no test has to wait.
 */
#include "spine/state.hpp"

#include <gtest/gtest.h>

#include "lib/json_sink.hpp"
#include "lib/json_value.hpp"
#include "spine/collector.hpp"
#include "spine/config.hpp"
#include "spine/live_connections.hpp"

namespace ondac::daemon {
namespace {

using namespace std::chrono_literals;

const Instant kT0 = Instant(std::chrono::hours(50));

// Before the first pass the collector already counts as stale, and unknown values are null rather
// than 0. The limit of 15 s is three times the process period of 5 s.
TEST(CollectorHealth, ViewRightAfterStartUp) {
  const Json v = CollectorHealth{}.view(5, 1, kT0);
  const Json expected = Json::parse(R"({
    "sample_interval_secs": 5, "system_interval_secs": 1, "stale": true, "stale_after_secs": 15,
    "last_sample_at": null, "last_sample_age_secs": null, "last_sample_duration_ms": null,
    "last_sample_interval_secs": null, "pids_listed": null, "pids_sampled": null,
    "last_sample_failure": null, "last_store_at": null, "last_store_failure": null,
    "last_system_at": null, "system_age_secs": null, "system_tick_ms": null,
    "subscriber_lagged_events": 0,
    "network": {"status": "ok", "reason": null, "since": null}})");
  EXPECT_EQ(v, expected) << v.dump();
  // Members in ascending byte order, as replies list them.
  const std::string text = write_json_value(v);
  // The names first differ at "g" against "t", so the age comes before the moment.
  EXPECT_LT(text.find("\"last_sample_age_secs\""), text.find("\"last_sample_at\"")) << text;
}

// The age is cut to whole seconds before it is compared, and an age equal to the limit is still
// fresh. With a period of 5 s the limit is 15: 15999 ms counts as 15 and is not stale, 16 s is.
TEST(CollectorHealth, StaleAfterThreeConfiguredPeriodsInWholeSeconds) {
  struct Case {
    std::chrono::milliseconds age;
    std::uint64_t process_secs;
    bool stale;
  };
  const Case cases[] = {{15s, 5, false}, {15999ms, 5, false}, {16s, 5, true}, {0s, 5, false},
                        {180s, 60, false}, {181s, 60, true}};
  for (const auto& c : cases) {
    CollectorHealth h;
    // In order: no interval, the instant of the pass, its epoch second, 12 ms of work, 300 pids
    // listed and 290 sampled.
    h.last_sample = LastSample{std::nullopt, kT0, 1700000000, 12, 300, 290};
    const Json v = h.view(c.process_secs, 1, kT0 + c.age);
    EXPECT_EQ(v["stale"], c.stale) << c.age.count() << " ms";
    EXPECT_EQ(v["stale_after_secs"], 3 * c.process_secs);
    EXPECT_EQ(v["last_sample_age_secs"], std::chrono::duration_cast<std::chrono::seconds>(c.age).count());
  }
}

TEST(CollectorHealth, ViewShowsPassesFailuresSystemTicksAndNetworkState) {
  CollectorHealth h;
  h.last_sample = LastSample{std::nullopt, kT0, 1700000000, 12, 300, 290};
  h.last_store_at = 1700000020;
  h.last_store_failure = CollectorFailure{"sqlite error: disk I/O error", 1700000010};
  h.last_system_at = 1700000025;
  h.system_tick_ms = 3;
  h.last_system_instant = kT0 + 5s;
  h.subscriber_lagged_events = 7;

  Json v = h.view(5, 2, kT0 + 9s);
  // The first pass has no interval.
  EXPECT_TRUE(v["last_sample_interval_secs"].is_null());
  EXPECT_EQ(v["last_sample_at"], 1700000000u);
  EXPECT_EQ(v["last_sample_duration_ms"], 12u);
  EXPECT_EQ(v["pids_listed"], 300u);
  EXPECT_EQ(v["pids_sampled"], 290u);
  // The store succeeded 10 s after this failure, yet the failure is still shown.
  EXPECT_EQ(v["last_store_failure"], Json::parse(R"({"at":1700000010,"reason":"sqlite error: disk I/O error"})"));
  EXPECT_TRUE(v["last_sample_failure"].is_null());
  EXPECT_EQ(v["last_system_at"], 1700000025u);
  // Measured from last_system_instant, not from the epoch stamp: 9 s - 5 s = 4 s.
  EXPECT_EQ(v["system_age_secs"], 4u);
  EXPECT_EQ(v["system_tick_ms"], 3u);
  EXPECT_EQ(v["system_interval_secs"], 2u);
  EXPECT_EQ(v["subscriber_lagged_events"], 7u);

  h.last_sample->interval_secs = 5.25;
  EXPECT_EQ(h.view(5, 2, kT0)["last_sample_interval_secs"], 5.25);

  struct NetCase {
    platform::NetHealth health;
    std::string json;
  };
  const NetCase nets[] = {
      {platform::NetHealth::ok(), R"({"status":"ok","reason":null,"since":1700000001})"},
      {platform::NetHealth::unavailable("no counters"),
       R"({"status":"unavailable","reason":"no counters","since":1700000001})"},
      {platform::NetHealth::broken("feed stopped"), R"({"status":"broken","reason":"feed stopped","since":1700000001})"},
  };
  for (const auto& n : nets) {
    // A network state that has been set carries its since value even when ok; the start-up view
    // shows null there.
    h.network = NetworkCounterHealth{n.health, 1700000001};
    EXPECT_EQ(h.view(5, 1, kT0)["network"], Json::parse(n.json));
  }
}

// Two error shapes: CollectorFailure::now takes the words from text() here and from message()
// below.
struct TextError {
  std::string text() const { return "process not found (pid: 42)"; }
};
struct MessageError {
  std::string message() const { return "sqlite error: database is locked"; }
};

TEST(CollectorFailure, TakesTheErrorsDisplayTextAndTheWallClock) {
  const auto before = epoch_secs_now();
  const auto a = CollectorFailure::now(TextError{});
  const auto b = CollectorFailure::now(MessageError{});
  EXPECT_EQ(a.reason, "process not found (pid: 42)");
  EXPECT_EQ(b.reason, "sqlite error: database is locked");
  // The stamp must fall between two readings of the clock, as its exact second cannot be known
  // beforehand.
  EXPECT_GE(a.at, before);
  EXPECT_LE(a.at, epoch_secs_now());
  EXPECT_EQ(to_json_text(CollectorFailure{"x", 3}), R"({"at":3,"reason":"x"})");
  // A moment before the epoch gives 0 instead of wrapping round in the unsigned result.
  EXPECT_EQ(epoch_secs(std::chrono::system_clock::time_point(-5s)), 0u);
}

// Port numbers and TCP state are the same throughout; pid, name and address tell the connections
// apart.
ConnectionSnapshot conn(std::int32_t pid, std::string name, std::string ip) {
  return ConnectionSnapshot{pid, std::move(name), std::move(ip), 443, 50000, NetProtocol::Tcp, TcpState::Established};
}

TEST(LiveConnections, FailureKeepsTheLastGoodScanAndSuccessKeepsTheFailure) {
  LiveConnections live;
  Json v = live.view(std::nullopt);
  EXPECT_EQ(v, Json::parse(R"({"observed_at":null,"pids_scanned":null,"pids_failed":null,
                               "last_failure":null,"connections":[]})"));

  // Observed at 100, with 40 pids scanned and 2 failed.
  live.record(ConnectionScan{100, 40, 2, {conn(1, "curl", "1.1.1.1"), conn(2, "Curl", "8.8.8.8")}});
  live.record(ConnectionScanFailure{110, "socket diagnostics refused"});
  v = live.view(std::nullopt);
  // The failure at 110 leaves the earlier scan's time and list in place.
  EXPECT_EQ(v["observed_at"], 100u);
  EXPECT_EQ(v["connections"].size(), 2u);
  EXPECT_EQ(v["last_failure"]["reason"], "socket diagnostics refused");

  live.record(ConnectionScan{120, 41, 0, {conn(3, "curl", "9.9.9.9")}});
  v = live.view(std::nullopt);
  EXPECT_EQ(v["observed_at"], 120u);
  EXPECT_EQ(v["pids_failed"], 0u);
  EXPECT_EQ(v["last_failure"]["observed_at"], 110u);  // not cleared by the later success
}

TEST(LiveConnections, FilterMatchesTheProcessNameExactly) {
  LiveConnections live;
  live.record(ConnectionScan{100, 3, 0,
                             {conn(1, "curl", "1.1.1.1"), conn(2, "Curl", "8.8.8.8"), conn(3, "curl", "9.9.9.9")}});
  struct Case {
    std::string filter;
    std::vector<std::string> ips;
  };
  // Case counts and a prefix is not enough: "cur" matches neither curl nor Curl. An unknown name
  // gives an empty list, not an error.
  const Case cases[] = {{"curl", {"1.1.1.1", "9.9.9.9"}}, {"Curl", {"8.8.8.8"}}, {"cur", {}}, {"nothing", {}}};
  for (const auto& c : cases) {
    const Json v = live.view(c.filter);
    std::vector<std::string> ips;
    for (const auto& item : v["connections"]) ips.push_back(item["remote_ip"]);
    EXPECT_EQ(ips, c.ips) << c.filter;
    EXPECT_EQ(v["pids_scanned"], 3u);  // the scan's numbers whatever the filter
  }
}

TEST(DaemonState, InitialValuesComeFromTheConfigAndStartUp) {
  Config config;
  config.process_secs = 5;
  config.system_secs = 1;
  config.privileged = true;
  // The boot session and the start instant are arguments, while periods and privilege come from
  // the config.
  const auto s = DaemonState::initial(config, placeholder_battery(), "boot-1", kT0);
  EXPECT_EQ(s.process_secs, 5u);
  EXPECT_EQ(s.system_secs, 1u);
  EXPECT_TRUE(s.privileged);
  EXPECT_TRUE(s.network_detail);
  EXPECT_EQ(s.boot_session, "boot-1");
  EXPECT_EQ(s.started_at, kT0);
  EXPECT_FALSE(s.investigation_at.has_value());
  EXPECT_EQ(s.system, SystemState{});
  EXPECT_FALSE(s.system.cpu.has_value());
  EXPECT_EQ(s.collector, CollectorHealth{});
  EXPECT_FALSE(s.connections.scan.has_value());
  EXPECT_TRUE(s.processes.empty());
  // The placeholder battery: zeros, no reading time, and a temperature present with 0.
  EXPECT_EQ(s.battery.timestamp, 0u);
  ASSERT_TRUE(s.battery.temperature.has_value());
  EXPECT_EQ(*s.battery.temperature, 0.0);
  EXPECT_FALSE(s.battery.is_charging);
  // Presence matters in the text too: 0.0 must be written as a number, since null would mean no
  // temperature.
  EXPECT_EQ(to_json_text(s.battery).find("\"temperature\":null"), std::string::npos);
}

}  // namespace
}  // namespace ondac::daemon
