// What the views derive from the records: the request for the process list, display names,
// machine and battery figures, the version notice.
#include <gtest/gtest.h>

#include "ondara/model/kit/machine_texts.hpp"
#include "ondara/model/kit/process_names.hpp"
#include "ondara/model/monitor/process_view_spec.hpp"
#include "ondara/model/wire/decode.hpp"

namespace ondara::model {
namespace {

// Every part of the request is compared as exact text, so a reordered key or changed default fails
// here. The three name prefixes and the team come from merge_pins, which adds them even when it is
// given no pins at all.
TEST(ProcessViewSpec, DefaultRequestCarriesEveryKeyAndTheSecurityAgents) {
  ProcessViewSpec spec;
  spec.pins = merge_pins({});
  EXPECT_EQ(spec.to_json(),
            R"({"sort":{"key":"level","descending":true},"level":"all","signing":"all","search":"",)"
            R"("limit":150,"pins":{"pids":[],"names":[],"name_prefixes":["wdavdaemon","epsext",)"
            R"("com.microsoft.wdav"],"teams":["UBF8T346G9"]}})");
  // A sort key's wire word can differ from its raw name: Net goes out as "network" and User as
  // "owner". Matching the key together with its direction keeps the check from being met by the
  // same word elsewhere in the JSON.
  for (const auto& [key, wire] : std::vector<std::pair<SortKey, std::string>>{
           {SortKey::Process, "name"}, {SortKey::User, "owner"}, {SortKey::Net, "network"}, {SortKey::Cpu, "cpu"}}) {
    spec.sort = {key, false};
    EXPECT_NE(spec.to_json().find(R"("key":")" + wire + R"(","descending":false)"), std::string::npos);
  }
  // Raw names are read back by exact, case-sensitive match, and the wire word is not accepted in
  // their place: "net" gives Net, while "network" gives nothing.
  EXPECT_EQ(sort_key_from_raw("net"), SortKey::Net);
  EXPECT_EQ(sort_key_from_raw("network"), std::nullopt);
  EXPECT_EQ(sort_key_from_raw("Level"), std::nullopt);
}

TEST(ProcessViewSpec, PinsMergeWithoutDuplicatesSorted) {
  ProcessViewSpec::Pins a, b;
  a.pids = {700, 12, 700};
  a.names = {"zsh", "bash"};
  // Prefixes given by a caller are dropped. The merged list still has three entries, as many as
  // merge_pins gives for no input; a kept "ignored" would make it four.
  a.name_prefixes = {"ignored"};
  b.pids = {12};
  b.names = {"bash"};
  const auto merged = merge_pins({a, b});
  EXPECT_EQ(merged.pids, (std::vector<std::int32_t>{12, 700}));
  EXPECT_EQ(merged.names, (std::vector<std::string>{"bash", "zsh"}));
  EXPECT_EQ(merged.name_prefixes.size(), 3u);
}

// Only the pid and name are set. The severity stays absent, which the alert test below relies on
// for its first case.
ScoredProcess row(std::int32_t pid, std::string name) {
  ScoredProcess p;
  p.sample.pid = pid;
  p.sample.name = std::move(name);
  return p;
}

TEST(ProcessView, AllTakesPinnedExtrasOnceAndCountsByFilter) {
  ProcessView v;
  v.rows = {row(1, "a"), row(2, "b")};
  // The pid alone decides what is a duplicate, and the first row seen wins, with the rows read
  // before the extras. Pid 2 is already in the rows and pid 3 comes twice, so two rows and four
  // candidates for three pids give a, b and c.
  v.extra = {row(2, "b-again"), row(3, "c"), row(3, "c-again")};
  const auto all = all_processes(v);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].sample.name, "b");
  EXPECT_EQ(all[2].sample.name, "c");
  // These are filled by position, so reordering the fields of the counts changes what is checked.
  // After the total of 10 come two splits of it, 7+2+1 and 0+4+5+1.
  v.counts = {10, 7, 2, 1, 0, 4, 5, 1};
  EXPECT_EQ(count(v.counts, LevelFilter::All), 10);
  EXPECT_EQ(count(v.counts, LevelFilter::Critical), 1);
  EXPECT_EQ(count(v.counts, SigningFilter::ThirdParty), 4);
  EXPECT_EQ(count(v.counts, SigningFilter::Unsigned), 1);
}

TEST(ProcessNames, VersionNamedExecutablesAndPidNames) {
  struct Case {
    const char* name;
    std::optional<std::string> command;
    const char* shown;
  };
  // A version-like name is replaced by the nearest folder above it that is not a generic one:
  // "versions" and "bin" are stepped over to reach "tool" and "app". With "/current/bin" nothing
  // usable is left, so the name stays. Digits with dots or hyphens count as a version, also after
  // a lower-case "v"; a capital "V", a trailing letter or a lone "v" do not.
  const Case cases[] = {
      {"2.0.14", "/Users/a/.local/share/tool/versions/2.0.14", "tool"},
      {"1.2.3", "/opt/app/bin/1.2.3", "app"},
      {"1.2.3", "/current/bin/1.2.3", "1.2.3"},
      {"1.2.3", "1.2.3", "1.2.3"},
      {"1.2.3", std::nullopt, "1.2.3"},
      {"v20.11.0", "/home/u/.nvm/node/v20.11.0", "node"},
      {"2024-05", "/srv/build/2024-05", "build"},
      {"V1.2", "/x/y/V1.2", "V1.2"},
      {"1.2a", "/x/y/1.2a", "1.2a"},
      {"v", "/x/y/v", "v"},
      {"node", "/usr/bin/node", "node"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessNames::display_name(c.name, c.command), c.shown) << c.name;

  ProcessSample tool;
  tool.pid = 4711;
  tool.name = "2.0.14";
  tool.command = "/home/u/tool/versions/2.0.14";
  const ProcessNames names({tool}, {{"2.0.14", "Daemon's name"}, {"svc", "Service"}});
  EXPECT_EQ(names.display("pid:4711"), "tool");
  // The number is parsed, not compared as text, so a plus sign still finds pid 4711. A pid that is
  // not listed, or a missing number, returns the input unchanged.
  EXPECT_EQ(names.display("pid:+4711"), "tool");
  EXPECT_EQ(names.display("pid:4712"), "pid:4712");
  EXPECT_EQ(names.display("2.0.14"), "tool");  // the folder's name wins over the daemon's
  EXPECT_EQ(names.display("svc"), "Service");
  EXPECT_EQ(names.display("pid:"), "pid:");
  // A name read another way for a listed pid (a connection's "python3.11" for the list's
  // "python3") shows as the list shows it; an unlisted pid keeps the name-based rule.
  ProcessSample python;
  python.pid = 900;
  python.name = "python3";
  python.command = "/usr/bin/python3";
  const ProcessNames listed({tool, python}, {});
  EXPECT_EQ(listed.display("python3.11", 900), "python3");
  EXPECT_EQ(listed.display("2.0.14", 4711), "tool");
  EXPECT_EQ(listed.display("python3.11", 901), "python3.11");
  EXPECT_EQ(listed.display("2.0.14", 1), "tool");
  // As the list names them: a process renamed from its executable ("hostile" runs as "worker")
  // keeps the list's name, not the daemon's executable name; a version-named one not listed now
  // takes its folder's name as the list would give it.
  ProcessSample worker;
  worker.pid = 77;
  worker.name = "worker";
  worker.command = "/opt/hostile";
  const ProcessNames as_listed({worker, python},
                               {{"worker", "hostile"}, {"3.1.4", "pie"}, {"gone", "gone-exe"}});
  const std::pair<const char*, const char*> listed_cases[] = {
      {"worker", "worker"}, {"python3", "python3"}, {"3.1.4", "pie"},   {"gone", "gone"},
      {"pid:77", "worker"}, {"pid:78", "pid:78"},   {"other", "other"},
  };
  // The daemon's name is used only where the reported name looks like a version: "3.1.4" becomes
  // "pie", but "gone" stays "gone" although the map has an entry for it.
  for (const auto& [reported, want] : listed_cases) EXPECT_EQ(as_listed.listed(reported), want) << reported;
  EXPECT_EQ(as_listed.display("worker"), "hostile");  // the daemon's name stays for what asks for it
  EXPECT_EQ(ProcessNames::unnamed_pid("pid:-3"), -3);
  // The whole rest after the lower-case prefix must be one number that fits 32 signed bits.
  // 2147483648 is one too many, and a second sign or a trailing space is refused.
  for (const char* bad : {"pid:", "pid:x", "pid:2147483648", "pid:+-3", "pid:1 ", "PID:1"}) {
    EXPECT_EQ(ProcessNames::unnamed_pid(bad), std::nullopt) << bad;
  }
}

TEST(MachineFigures, MemoryCoresBusyShareAndFreshness) {
  SystemState s;
  // With no total the share is 0, so there is no division by zero. Below, 12 of 16 GiB are
  // unavailable, which is 75 percent.
  EXPECT_EQ(unavailable_ram_pct(s), 0);
  s.total_ram = 16ull << 30;
  s.available_ram = 4ull << 30;
  EXPECT_DOUBLE_EQ(unavailable_ram_pct(s), 75);
  EXPECT_EQ(cores(s), std::nullopt);
  // A reported zero counts as one core, while an absent count stays absent, so callers never get 0
  // as a divisor.
  s.logical_cores = 0;
  EXPECT_EQ(cores(s), 1.0);
  s.logical_cores = 8;
  EXPECT_EQ(cores(s), 8.0);
  // The share is not capped at 100.
  EXPECT_DOUBLE_EQ(busy_pct(MachineLoad{1, 1, 6, {}}), 600);
  CpuBreakdown b;
  b.observed_at = 1000;
  b.interval_secs = 5;
  EXPECT_FALSE(is_fresh(b, 1025));
  // The age limit depends on the sampling interval: at 5 seconds an age of 15 is still fresh and
  // 25 is not, while at 2 seconds an age of 10 passes and 11 fails.
  EXPECT_TRUE(is_fresh(b, 1015));
  b.interval_secs = 2;
  EXPECT_TRUE(is_fresh(b, 1010));
  EXPECT_FALSE(is_fresh(b, 1011));
  EXPECT_TRUE(is_fresh(b, 500));  // from the future
  EXPECT_EQ(label(ThermalState::Serious), "High");
  EXPECT_EQ(label(ThermalState::Unknown), "?");
}

TEST(BatteryFigures, ChargePowerAndSourceLabel) {
  struct Case {
    std::uint32_t voltage;
    std::int32_t amperage;
    bool charging, adapter;
    std::optional<double> watts, charging_watts;
    const char* label;
  };
  // Power is millivolts times milliamperes over a million, with the sign of the current: 12,000 ×
  // -1,500 gives -18 W. Charging power needs the charging flag and a positive result, so the -10
  // mA row has none and its label drops the figure. A voltage of zero means no power at all, not 0
  // W.
  const Case cases[] = {
      {12'000, -1'500, false, false, -18.0, std::nullopt, "on battery"},
      {12'000, -1'500, false, true, -18.0, std::nullopt, "on power adapter"},
      {12'600, 2'000, true, true, 25.2, 25.2, "charging \u00b7 25.2 W"},
      {12'600, -10, true, true, -0.126, std::nullopt, "charging"},
      {0, 2'000, true, true, std::nullopt, std::nullopt, "charging"},
  };
  for (const auto& c : cases) {
    BatteryState b;
    b.voltage = c.voltage;
    b.amperage = c.amperage;
    b.is_charging = c.charging;
    b.external_connected = c.adapter;
    EXPECT_EQ(power_watts(b).has_value(), c.watts.has_value());
    if (c.watts) {
      EXPECT_NEAR(*power_watts(b), *c.watts, 1e-9);
    }
    EXPECT_EQ(charging_watts(b).has_value(), c.charging_watts.has_value());
    EXPECT_EQ(power_source_label(b), c.label);
  }
  BatteryState empty;
  // A maximum capacity of zero gives 0 percent instead of a division by zero.
  EXPECT_EQ(percentage(empty), 0);
  empty.max_capacity = 200;
  empty.current_capacity = 50;
  EXPECT_EQ(percentage(empty), 25);
  // Setting the capacities alone does not count as a reading.
  EXPECT_FALSE(empty.has_reading());
}

TEST(DamagedStore, NoticeNamesTheReasonAndTheKeptFile) {
  EXPECT_EQ(damaged_store_notice({"file is not a database", "/v/daemon.db.damaged-20261217T093320Z", 1}),
            "The daemon found its database damaged when it started (file is not a database) and began "
            "a new one: history before then is not shown. The old file is kept as "
            "/v/daemon.db.damaged-20261217T093320Z.");
}

TEST(DaemonVersion, NoticeOnlyWhenBothKnownAndDifferent) {
  EXPECT_EQ(daemon_version_notice("1.4.0", "1.4.1"),
            "The running daemon is version 1.4.0, this app is 1.4.1. The daemon restarts within 5 "
            "minutes of an update.");
  EXPECT_EQ(daemon_version_notice("1.4.0", "1.4.0"), std::nullopt);
  EXPECT_EQ(daemon_version_notice("1.4.0", std::nullopt), std::nullopt);
  EXPECT_EQ(daemon_version_notice(std::nullopt, "1.4.0"), std::nullopt);
  // Versions are compared as text, so "1.4" and "1.4.0" differ and bring up the notice.
  EXPECT_TRUE(daemon_version_notice("1.4", "1.4.0").has_value());
  // A daemon that reports no version is a known case with its own constant, unlike nullopt, which
  // suppresses the notice.
  EXPECT_NE(daemon_version_notice(std::string(kUnreportedVersion), "1.0.3")->find("version unknown,"),
            std::string::npos);
}

TEST(ProcessAlerts, FromRowsAndNewNetworkTexts) {
  ScoredProcess p = row(5, "burner");
  EXPECT_EQ(alert_of(p), (ProcessAlert{"burner", Level::Normal, std::nullopt}));
  p.severity = ProcessSeverity{Level::Warning, "cpu", {{"memory", 1, Level::Normal}, {"cpu", 150, Level::Warning}}};
  // The dominant reading is looked up by its resource name, not by position: "cpu" is the second
  // in the list.
  EXPECT_EQ(alert_of(p).dominant, (ResourceReading{"cpu", 150, Level::Warning}));
  p.severity->dominant = "disk";  // no reading of it
  EXPECT_EQ(alert_of(p).dominant, std::nullopt);
  NewNetworkAlert a{1700, "curl", 64500, "Example Org"};
  // The id joins time, process name and network number; the organisation is left out, so losing it
  // does not change the id.
  EXPECT_EQ(id_of(a), "1700-curl-64500");
  EXPECT_EQ(network_of(a), "Example Org (AS64500)");
  a.org.reset();
  EXPECT_EQ(network_of(a), "AS64500");
}

}  // namespace
}  // namespace ondara::model

#include "ondara/model/kit/time_window.hpp"

namespace ondara::model {
namespace {

TEST(TimeWindow, NamesSpansAndTheAppsOwnBuckets) {
  EXPECT_EQ(time_window_from_raw("LastHour"), TimeWindow::LastHour);
  EXPECT_EQ(time_window_from_raw("lasthour"), std::nullopt);
  EXPECT_EQ(time_window_from_raw("1h"), std::nullopt);
  std::int64_t buckets[4];
  for (std::size_t i = 0; i < 4; ++i) {
    // Each window must survive the trip to its raw name and back. The bucket check after the loop
    // also fixes the order of kTimeWindows.
    EXPECT_EQ(time_window_from_raw(raw_value(kTimeWindows[i])), kTimeWindows[i]);
    buckets[i] = bucket_secs(kTimeWindows[i]);
  }
  EXPECT_EQ(std::vector<std::int64_t>(buckets, buckets + 4), (std::vector<std::int64_t>{60, 300, 900, 3600}));
  EXPECT_EQ(label(TimeWindow::Last7Days), "7d");
  // The domain ends at the given time and starts one span earlier: 100000 - 6 × 3600 = 78400.
  EXPECT_EQ(date_domain(TimeWindow::Last6Hours, 100000), (std::pair<double, double>{78400, 100000}));
}

}  // namespace
}  // namespace ondara::model
