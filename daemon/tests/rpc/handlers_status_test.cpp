// The status and machine queries: what they read from the daemon state and how missing or odd
// readings come out.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "handlers_support.hpp"
#include "rpc/machine.hpp"
#include "rpc/status.hpp"

namespace ondac::daemon::rpc::test {
namespace {

using StatusTest = HandlerTest;

// Fills the daemon state by hand, sends the status and machine queries through the dispatcher and
// checks the JSON that comes back. The queries only read, so a test can change the state between
// two requests and see the next reply follow it. Missing and non-finite readings have to come out
// as null, while empty lists and maps stay empty containers. The memory arithmetic is tested apart
// from the rest, by calling `memory_pressure` directly on a bare `SystemState`.
NewNetworkAlert status_alert(std::uint64_t at, std::string process) {
  NewNetworkAlert a;
  a.at = at;
  a.process = std::move(process);
  return a;
}

TEST_F(StatusTest, FreshDaemonReportsEveryKeyInByteOrder) {
  // 2500 ms must give 2, where rounding up would give 3. It also leaves half a second for the
  // request to run before the answer would change.
  state().started_at = std::chrono::steady_clock::now() - std::chrono::milliseconds(2500);
  state().process_secs = 5;
  state().system_secs = 2;
  // Kept as text, because the order of the keys and the exact envelope are checked on the line as
  // it would be written, before parsing.
  const std::string text = write_response(call(request("GetStatus")));
  // Sorted keys: the object begins with battery and ends with version.
  EXPECT_EQ(text.rfind("{\"jsonrpc\":\"2.0\",\"result\":{\"battery\":", 0), 0u) << text;
  EXPECT_NE(text.find(",\"version\":\"1.0.3\"},\"id\":1}"), std::string::npos) << text;

  const Json r = Json::parse(text)["result"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // The list is exact, so an added key fails too. `damaged_store` is absent here: it appears only
  // when the state holds such a record, as the next test shows.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "battery", "boot_session", "collector", "disk_io_bytes_per_sec",
                      "last_new_network", "parallel_builds", "privileged", "process_alerts",
                      "process_count", "sampling", "severity_factors", "uptime_secs", "version"}));
  // Single records that do not exist yet are null, whereas the alerts and factors below are an
  // empty array and an empty object. A client can loop over those without a null check.
  EXPECT_TRUE(r["boot_session"].is_null());
  EXPECT_TRUE(r["last_new_network"].is_null());
  EXPECT_TRUE(r["parallel_builds"].is_null());
  EXPECT_EQ(r["process_alerts"], Json::array());
  EXPECT_EQ(r["process_count"], 0);
  EXPECT_EQ(r["disk_io_bytes_per_sec"], 0.0);
  EXPECT_EQ(r["sampling"], Json::parse(R"({"diagnostic_secs":1,"process_secs":5,"system_secs":2})"));
  EXPECT_EQ(r["severity_factors"], Json::object());
  EXPECT_EQ(r["uptime_secs"], 2);  // whole seconds, truncated
  // No sample has been taken yet, and that already counts as stale.
  EXPECT_EQ(r["collector"]["stale"], true);
  EXPECT_EQ(r["collector"]["sample_interval_secs"], 5);
  EXPECT_EQ(r["collector"]["system_interval_secs"], 2);
}

TEST_F(StatusTest, ReportsTheLatestStateValues) {
  state().boot_session = "B-1";
  state().privileged = true;
  // Only the number of processes reaches the status reply, so the three names do not matter.
  state().processes = {make_process(10, "a"), make_process(11, "b"), make_process(12, "c")};
  state().new_networks = {status_alert(1, "first"), status_alert(2, "second"),
                          status_alert(3, "third")};
  // The resource becomes a lower-case key in the reply, while the alert level below keeps its
  // capital, as in "Critical".
  state().severity_factors = {{Resource::Cpu, 1.5}, {Resource::Network, 2.0}};
  state().parallel_builds.warning = monitor::BuildWarning{};
  state().parallel_builds.warning->since = 1234;
  monitor::ProcessAlert alert;
  alert.name = "hot";
  alert.level = Level::Critical;
  state().alerts.alerts = {alert};
  state().alerts.disk_io_bytes_per_sec = 2048.5;
  // Setting this record is what makes the `damaged_store` key appear in the reply, with the
  // reason, the path of the kept file and the time as separate fields.
  state().damaged_store =
      storage::DamagedStore{"file is not a database", "/d/daemon.db.damaged-20261217T093320Z", 1797500000};

  const Json r = result(request("GetStatus"));
  EXPECT_EQ(r["damaged_store"], Json::parse(R"({"at":1797500000,)"
                                            R"("kept_as":"/d/daemon.db.damaged-20261217T093320Z",)"
                                            R"("reason":"file is not a database"})"));
  EXPECT_EQ(r["boot_session"], "B-1");
  EXPECT_EQ(r["privileged"], true);
  EXPECT_EQ(r["process_count"], 3);
  EXPECT_EQ(r["last_new_network"]["process"], "third");  // the one added last
  EXPECT_EQ(r["severity_factors"], Json::parse(R"({"cpu":1.5,"network":2.0})"));
  EXPECT_EQ(r["parallel_builds"]["since"], 1234);
  ASSERT_EQ(r["process_alerts"].size(), 1u);
  EXPECT_EQ(r["process_alerts"][0]["name"], "hot");
  EXPECT_EQ(r["process_alerts"][0]["level"], "Critical");
  EXPECT_EQ(r["disk_io_bytes_per_sec"], 2048.5);
}

TEST_F(StatusTest, NonFiniteDiskThroughputIsNull) {
  // JSON has no form for NaN or infinity, so the handler has to turn both into null before the
  // reply is written.
  for (const double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    state().alerts.disk_io_bytes_per_sec = v;
    const Json r = result(request("GetStatus"));
    EXPECT_TRUE(r["disk_io_bytes_per_sec"].is_null());
  }
}

TEST(MemoryPressure, FreeRamAndPressureFromTheCounters) {
  struct Case {
    const char* what;
    std::uint64_t total, active, wired, compressed;
    std::uint64_t free_ram;
    double pressure;
  };
  // Used memory is active plus wired plus compressed. In the normal case 200 + 100 + 100 = 400 of
  // 1000, so 600 are free and the pressure is 40 %. With 1100 used of 1000 the free value stops at
  // 0, where an unsigned subtraction would wrap to a huge number, but the pressure is left at 110
  // %. A total of 0 gives 0 for both and avoids the division.
  const std::vector<Case> cases{
      {"normal", 1000, 200, 100, 100, 600, 40.0},
      {"no total", 0, 0, 0, 0, 0, 0.0},
      {"no total but counters", 0, 10, 0, 0, 0, 0.0},
      {"used above total (counter skew)", 1000, 800, 200, 100, 0, 110.0},
      {"exactly full", 1000, 500, 500, 0, 0, 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SystemState s;
    s.total_ram = c.total;
    s.active_ram = c.active;
    s.wired_ram = c.wired;
    s.compressed_ram = c.compressed;
    // If it were counted, the normal case would show 650 free or 45 % pressure.
    s.purgeable_ram = 50;  // neither used nor free
    const Json m = memory_pressure(s);
    EXPECT_EQ(m["free_ram"], c.free_ram);
    EXPECT_DOUBLE_EQ(m["pressure_pct"].get<double>(), c.pressure);
    EXPECT_EQ(m["purgeable_ram"], 50);
  }
}

TEST_F(StatusTest, MemoryPressureCarriesTheReadingsOrNull) {
  state().system.total_ram = 100;
  state().system.swap_used = 7;
  state().system.swap_total = 9;
  state().system.thermal_state = ThermalState::Serious;
  state().system.cpu_temp_celsius = 61.5;
  // 0.25 and 61.5 are exact in binary, so the float can be compared with the double from the reply
  // without a tolerance.
  state().system.gpu_utilization = 0.25f;
  Json r = result(request("GetMemoryPressure"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"active_ram", "compressed_ram", "cpu_temp_celsius",
                                            "free_ram", "gpu_utilization", "pressure_pct",
                                            "purgeable_ram", "swap_total", "swap_used",
                                            "thermal_state", "total_ram", "wired_ram"}));
  EXPECT_EQ(r["thermal_state"], "Serious");
  EXPECT_EQ(r["cpu_temp_celsius"], 61.5);
  EXPECT_EQ(r["gpu_utilization"], 0.25);
  EXPECT_EQ(r["swap_used"], 7);
  EXPECT_EQ(r["swap_total"], 9);

  // The readings are present here but not finite; further down they are absent. Both must give
  // null under a key that stays in the reply.
  state().system.cpu_temp_celsius = std::nan("");
  state().system.gpu_utilization = std::numeric_limits<float>::infinity();
  r = result(request("GetMemoryPressure"));
  EXPECT_TRUE(r["cpu_temp_celsius"].is_null());
  EXPECT_TRUE(r["gpu_utilization"].is_null());
  state().system.cpu_temp_celsius.reset();
  state().system.gpu_utilization.reset();
  r = result(request("GetMemoryPressure"));
  EXPECT_TRUE(r["cpu_temp_celsius"].is_null());
  EXPECT_TRUE(r["gpu_utilization"].is_null());
}

TEST_F(StatusTest, SystemStateAndCpuBreakdownAreTheLatestRecords) {
  state().system.total_ram = 123;
  state().system.timestamp = 77;
  // Compared with the serialised record as a whole, so the handler has to pass it on unchanged and
  // not pick out fields.
  EXPECT_EQ(result(request("GetSystemState")), to_json_value(state().system));
  // There is no breakdown until one is put into the state, and the reply is then null instead of
  // an error.
  EXPECT_TRUE(result(request("GetCpuBreakdown")).is_null());
  cpu::CpuBreakdown breakdown;
  breakdown.observed_at = 99;
  state().cpu_breakdown = breakdown;
  EXPECT_EQ(result(request("GetCpuBreakdown")), to_json_value(breakdown));
}

TEST_F(StatusTest, ConnectionsFilterOnlyByAStringProcessName) {
  ConnectionScan scan;
  scan.observed_at = 50;
  // The two names differ only in case, so the single match for "curl" below shows that the filter
  // is case-sensitive.
  ConnectionSnapshot a;
  a.process_name = "curl";
  ConnectionSnapshot b;
  b.process_name = "Curl";
  scan.connections = {a, b};
  state().connections.record(scan);

  EXPECT_EQ(result(request("GetConnections"))["connections"].size(), 2u);
  EXPECT_EQ(result(request("GetConnections", R"({"process":"curl"})"))["connections"].size(), 1u);
  // A name that matches nothing gives an empty list and not an error.
  EXPECT_EQ(result(request("GetConnections", R"({"process":"nobody"})"))["connections"].size(), 0u);
  // Not a string: no filter at all.
  for (const std::string params : {R"({"process":5})", R"({"process":null})", R"({"process":["curl"]})"}) {
    EXPECT_EQ(result(request("GetConnections", params))["connections"].size(), 2u) << params;
  }
  EXPECT_EQ(result(request("GetConnections"))["observed_at"], 50);
}

// The null time tells a client that no scan has run yet; after a scan that found nothing the list
// would be empty too, but the time would be set.
TEST_F(StatusTest, ConnectionsBeforeAnyScan) {
  const Json r = result(request("GetConnections"));
  EXPECT_TRUE(r["observed_at"].is_null());
  EXPECT_EQ(r["connections"], Json::array());
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
