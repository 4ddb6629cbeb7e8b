// The client's state before and between replies: initial values, what each setter signals and
// drops, the values derived from the daemon's data, and the process view specification with its
// pins, sent once per event-loop turn.
#include "ondara/core/link/daemon_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QtCore/QCoreApplication>

#include "daemon_client_access.hpp"
#include "fake_daemon.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"

namespace ondara::core {
namespace state_test {

using namespace std::chrono_literals;
using ondac::cli::testing::by_method;
using ondac::cli::testing::FakeDaemon;
using ondac::cli::testing::MethodScript;

using Wired = WiredClient;

ondac::Json params_of(const std::vector<ondac::Json>& requests, const std::string& method) {
  for (const auto& r : requests) {
    if (r["method"] == method) return r["params"];
  }
  return nullptr;
}

TEST(DaemonClientState, ANewClientIsClosedWithItsDefaults) {
  DaemonClient client;
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.lastError(), std::nullopt);
  EXPECT_EQ(client.selectedWindow(), model::TimeWindow::LastHour);
  EXPECT_TRUE(client.failures().isEmpty());
  EXPECT_EQ(client.processCount(), 0);
  EXPECT_EQ(client.viewSpec().limit, 150);
  EXPECT_EQ(client.viewSpec().search, "");
  EXPECT_TRUE(client.viewSpec().pins.pids.empty());
  EXPECT_TRUE(client.viewSpec().pins.names.empty());
  EXPECT_EQ(client.viewSpec().pins, model::merge_pins({})) << "the security agents are always pinned";
  EXPECT_FALSE(client.viewSent());
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(client.socketPath(), QString(home) + "/.ondac/daemon.sock");
  // The first request of a client is id 1, refused while closed, and the next is 2.
  EXPECT_EQ(DaemonClientTestAccess::send(client, "GetStatus", "{}"), 1);
  EXPECT_EQ(DaemonClientTestAccess::send(client, "GetStatus", "{}"), 2);
}

TEST(DaemonClientState, TheSocketPathFollowsTheDaemonsHomeRule) {
  const std::string saved = std::getenv("HOME");
  ::setenv("HOME", "/srv/someone", 1);
  EXPECT_EQ(DaemonClient().socketPath(), "/srv/someone/.ondac/daemon.sock");
  // A relative HOME is not the daemon's home: the user database's entry is.
  ::setenv("HOME", "relative/home", 1);
  const QString from_database = DaemonClient().socketPath();
  EXPECT_TRUE(from_database.startsWith('/')) << from_database.toStdString();
  EXPECT_FALSE(from_database.contains("relative"));
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(DaemonClientState, SettersSignalAfterStoringAndDropWhatTheyInvalidate) {
  DaemonClient client;
  int changed = 0;
  std::vector<model::TimeWindow> windows;
  QObject::connect(&client, &DaemonClient::changed, [&] { ++changed; });
  QObject::connect(&client, &DaemonClient::selectedWindowChanged, [&](model::TimeWindow w) {
    EXPECT_EQ(client.selectedWindow(), w);
    windows.push_back(w);
  });
  client.setSelectedWindow(model::TimeWindow::Last6Hours);
  client.setSelectedWindow(model::TimeWindow::Last6Hours);  // equal: still signalled
  EXPECT_EQ(windows.size(), 2u);
  EXPECT_EQ(changed, 2);

  // Hand-notified values signal changed() only.
  changed = 0;
  client.setBattery(std::nullopt);
  client.setSystemState(std::nullopt);
  client.setCpuBreakdown(std::nullopt);
  client.setLiveConnections({});
  client.setTopProcesses({});
  EXPECT_EQ(changed, 5);

  // New processes drop the cached display names.
  model::ScoredProcess versioned;
  versioned.sample.pid = 7;
  versioned.sample.name = "2.0.14";
  versioned.sample.command = "/opt/tool/versions/2.0.14";
  EXPECT_EQ(client.processNames().display("2.0.14"), "2.0.14");
  client.setTopProcesses({versioned});
  EXPECT_EQ(client.processNames().display("2.0.14"), "tool");
}

TEST(DaemonClientState, DerivedValuesOfTheMachine) {
  DaemonClient client;
  const double now = 1'000'000;
  model::CpuBreakdown b;
  b.cores = 8;
  b.busy_cores = 2;
  struct Freshness {
    double interval;
    double age;
    bool fresh;
  };
  for (const auto& c : std::vector<Freshness>{
           {5, 14, true}, {5, 15, true}, {5, 16, false}, {2, 10, true}, {2, 12, false}, {0, -3, true}}) {
    b.interval_secs = c.interval;
    b.observed_at = std::uint64_t(now - c.age);
    client.setCpuBreakdown(b);
    EXPECT_EQ(client.liveBreakdown(now).has_value(), c.fresh) << c.interval << " " << c.age;
  }
  client.setCpuBreakdown(std::nullopt);
  EXPECT_EQ(client.liveBreakdown(now), std::nullopt);

  // Busy share: the machine's own load first, then a fresh breakdown, else none.
  EXPECT_EQ(client.busyPct(now), std::nullopt);
  b.interval_secs = 5;
  b.observed_at = std::uint64_t(now - 20);
  client.setCpuBreakdown(b);
  EXPECT_EQ(client.busyPct(now), std::nullopt) << "a stale breakdown says nothing";
  b.observed_at = std::uint64_t(now - 1);
  client.setCpuBreakdown(b);
  EXPECT_DOUBLE_EQ(client.busyPct(now).value_or(-1), 25.0);
  model::SystemState state;
  client.setSystemState(state);
  EXPECT_DOUBLE_EQ(client.busyPct(now).value_or(-1), 25.0) << "no load in the state";
  state.cpu = model::MachineLoad{1, 4, 3, {}};
  client.setSystemState(state);
  EXPECT_DOUBLE_EQ(client.busyPct(now).value_or(-1), 75.0);
  state.cpu = model::MachineLoad{1, 0, 0.5, {}};
  client.setSystemState(state);
  EXPECT_DOUBLE_EQ(client.busyPct(now).value_or(-1), 50.0) << "no cores divides by one";
}

TEST(DaemonClientState, AlertsAndDiskRateComeFromTheViewOnceThereIsOne) {
  Wired wired;
  auto& client = wired.client;
  client.fetchStatus();
  DaemonClientTestAccess::handle_line(
      client, R"({"jsonrpc":"2.0","id":1,"result":{"process_count":3,"uptime_secs":1,)"
              R"("disk_io_bytes_per_sec":512,"process_alerts":[{"name":"a","level":"Critical"}]}})");
  ASSERT_EQ(client.processAlerts().size(), 1u);
  EXPECT_EQ(DaemonClientTestAccess::current_alerts(client), client.processAlerts());
  EXPECT_EQ(client.diskIo(), 512.0);

}

// A process view push with rows given as JSON objects.
std::string view_push(const std::vector<std::string>& rows, const std::vector<std::string>& extra,
                      std::int64_t total, double disk) {
  const auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& r : v) out += (out.empty() ? "" : ",") + r;
    return out;
  };
  return R"({"jsonrpc":"2.0","method":"ProcessView","params":{"observed_at":1,"total":)" +
         std::to_string(total) +
         R"(,"matching":2,"counts":{"total":2,"normal":1,"warning":0,"critical":1,"apple":0,)"
         R"("third_party":2,"ad_hoc":0,"unsigned":0},"sums":{"disk_bytes_per_sec":)" +
         std::to_string(disk) + R"(,"net_bytes_per_sec":0,"watts":0},"names":[],"rows":[)" + join(rows) +
         R"(],"extra":[)" + join(extra) + "]}}";
}

std::string row_json(std::int32_t pid, const std::string& name, const std::string& severity) {
  return R"({"sample":{"pid":)" + std::to_string(pid) + R"(,"name":")" + name +
         R"(","class":"app","cpu_time_delta":0,"disk_read_delta":0,"disk_write_delta":0,)"
         R"("net_io_delta":0,"mem_resident":0,"start_time":)" + std::to_string(pid * 10) +
         R"(,"virtual_mem":0,"thread_count":1},"score":{"total":1,"cpu_component":0,)"
         R"("gpu_component":0,"io_component":0,"net_component":0,"mem_component":0})" +
         (severity.empty() ? "" : R"(,"severity":)" + severity) + "}";
}

// An outage ends the live trend: after a reconnect the Disk and Network tiles start afresh with
// the rest instead of showing the last figures from before it.
TEST(DaemonClientState, TheLiveTrendDoesNotRunAcrossAnOutage) {
  Wired wired;
  auto& client = wired.client;
  double now = 1000;
  client.setWallClock([&now] { return now; });
  const std::string breakdown =
      R"({"jsonrpc":"2.0","method":"CpuBreakdownUpdate","params":{"observed_at":1000,"interval_secs":2,)"
      R"("cores":8,"busy_cores":2,"apps":[],"other_cores":0,"other_apps":0,"no_row_cores":0})";
  DaemonClientTestAccess::handle_line(client, view_push({row_json(1, "busy", "")}, {}, 1, 4096));
  DaemonClientTestAccess::handle_line(client, breakdown + "}");
  ASSERT_EQ(client.trend().points.size(), 1u);
  EXPECT_EQ(client.trend().points[0].disk_bytes_per_sec, 4096);

  client.disconnect();
  EXPECT_TRUE(client.trend().points.empty());
  // The first breakdown after it, before a new view: the old view's sums are not this link's.
  now = 1030;
  DaemonClientTestAccess::handle_line(client, breakdown + "}");
  ASSERT_EQ(client.trend().points.size(), 1u);
  EXPECT_EQ(client.trend().points[0].disk_bytes_per_sec, std::nullopt);
  DaemonClientTestAccess::handle_line(client, view_push({row_json(1, "busy", "")}, {}, 1, 128));
  DaemonClientTestAccess::handle_line(client, breakdown + "}");
  EXPECT_EQ(client.trend().points.back().disk_bytes_per_sec, 128);
}

TEST(DaemonClientState, AppliedViewsSetProcessesCountAndAlerts) {
  Wired wired;
  auto& client = wired.client;
  std::vector<qint64> counts;
  QObject::connect(&client, &DaemonClient::processCountChanged, [&](qint64 v) { counts.push_back(v); });
  const std::string critical =
      R"({"level":"Critical","dominant":"cpu","readings":[{"resource":"memory","value":1,"level":"Normal"},)"
      R"({"resource":"cpu","value":97,"level":"Critical"}]})";
  const std::string dominant_unread = R"({"level":"Warning","dominant":"energy","readings":[]})";
  DaemonClientTestAccess::handle_line(
      client, view_push({row_json(1, "busy", critical), row_json(2, "calm", "")},
                        {row_json(1, "busy", critical), row_json(3, "pinned", dominant_unread)}, 40, 64));
  ASSERT_TRUE(client.processView().has_value());
  EXPECT_EQ(counts, std::vector<qint64>{40});
  std::vector<std::int32_t> pids;
  for (const auto& p : client.topProcesses()) pids.push_back(p.sample.pid);
  EXPECT_EQ(pids, (std::vector<std::int32_t>{1, 2, 3})) << "an extra row repeating a pid is listed once";
  EXPECT_EQ(client.diskIo(), 64.0);

  const auto alerts = DaemonClientTestAccess::current_alerts(client);
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_EQ(alerts[0].level, model::Level::Critical);
  ASSERT_TRUE(alerts[0].dominant.has_value());
  EXPECT_EQ(alerts[0].dominant->resource, "cpu");
  EXPECT_EQ(alerts[0].dominant->value, 97.0);
  EXPECT_EQ(alerts[1].name, "calm");
  EXPECT_EQ(alerts[1].level, model::Level::Normal) << "a row without severity is normal";
  EXPECT_EQ(alerts[1].dominant, std::nullopt);
  EXPECT_EQ(alerts[2].level, model::Level::Warning);
  EXPECT_EQ(alerts[2].dominant, std::nullopt) << "no reading of the dominant resource";
}

TEST(DaemonClientState, SpecChangesAreSentOncePerTurnAndOnlyAfterTheViewWasSent) {
  Wired wired;
  auto& client = wired.client;
  // Before the first explicit send, edits change the view settings but send nothing.
  client.updateView([](model::ProcessViewSpec& s) { s.search = "early"; });
  client.pin(DaemonClient::PinOwner::History, {}, {"Safari"});
  auto log = wired.requests();
  EXPECT_TRUE(log.empty()) << log.size();
  EXPECT_EQ(client.viewSpec().search, "early");

  client.sendProcessView();
  log = wired.requests();
  ASSERT_EQ(log.size(), 1u);
  const ondac::Json first = params_of(log, "SetProcessView");
  EXPECT_EQ(first["search"], "early");
  EXPECT_EQ(first["limit"], 150);
  EXPECT_EQ(first["pins"]["names"], ondac::Json({"Safari"}));
  EXPECT_FALSE(first["pins"]["name_prefixes"].empty());

  // Two edits in one turn: one request carrying the second.
  client.updateView([](model::ProcessViewSpec& s) { s.search = "one"; });
  client.updateView([](model::ProcessViewSpec& s) { s.search = "two"; });
  // An edit that changes nothing, and an owner without pins unpinning, send nothing themselves.
  client.updateView([](model::ProcessViewSpec& s) { s.search = "two"; });
  client.pin(DaemonClient::PinOwner::Usage);
  // An edit cannot change the pins.
  client.updateView([](model::ProcessViewSpec& s) { s.pins.pids = {99}; });
  log = wired.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["params"]["search"], "two");
  EXPECT_EQ(log[1]["params"]["pins"]["pids"], ondac::Json::array());

  // Pins of several owners merge: distinct and sorted.
  client.pin(DaemonClient::PinOwner::Monitor, {30, 4}, {});
  client.pin(DaemonClient::PinOwner::Alert, {4, 12}, {"zsh", "Safari"});
  log = wired.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2]["params"]["pins"]["pids"], ondac::Json({4, 12, 30}));
  EXPECT_EQ(log[2]["params"]["pins"]["names"], ondac::Json({"Safari", "zsh"}));
  client.pin(DaemonClient::PinOwner::Alert);
  log = wired.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3]["params"]["pins"]["pids"], ondac::Json({4, 30}));
  EXPECT_EQ(log[3]["params"]["pins"]["names"], ondac::Json({"Safari"}));

  // Unsubscribed: the edits wait for the next explicit send.
  client.unsubscribe();
  client.updateView([](model::ProcessViewSpec& s) { s.limit = 10; });
  log = wired.requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[4]["method"], "Unsubscribe");
}

TEST(DaemonClientState, TrendsRecordArrivalTimesAndHealthSettlesOverTime) {
  Wired wired;
  auto& client = wired.client;
  double now = 1000;
  client.setWallClock([&now] { return now; });
  const auto state = [](std::uint64_t timestamp, std::int64_t pressure, std::uint64_t swap) {
    return R"({"total_ram":16,"available_ram":4,"swap_used":)" + std::to_string(swap) +
           R"(,"swap_total":2,"load_avg":[],"thermal_state":"Nominal","memory_pressure_level":)" +
           std::to_string(pressure) + R"(,"timestamp":)" + std::to_string(timestamp) + "}";
  };
  const auto push = [&](const std::string& method, const std::string& params) {
    DaemonClientTestAccess::handle_line(
        client, R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + "}");
  };

  // One swap sample per state, at its arrival, whatever the state's own time stamp says.
  push("SystemStateUpdate", state(5, 4, 100));
  now = 1010;
  push("SystemStateUpdate", state(5, 4, 200));
  client.setSystemState(std::nullopt);
  ASSERT_EQ(client.swapTrend().samples.size(), 2u);
  EXPECT_EQ(client.swapTrend().samples[0].at, 1000);
  EXPECT_EQ(client.swapTrend().samples[1].used, 200u);

  // A breakdown before any process view: a trend point without the view's sums.
  push("CpuBreakdownUpdate",
       R"({"observed_at":1025,"interval_secs":2,"cores":8,"busy_cores":2,"apps":[],"other_cores":0,)"
       R"("other_apps":0,"no_row_cores":0.5})");
  ASSERT_EQ(client.trend().points.size(), 1u);
  EXPECT_EQ(client.trend().points[0].at, 1010);
  EXPECT_EQ(client.trend().points[0].disk_bytes_per_sec, std::nullopt);
  EXPECT_EQ(client.trend().points[0].cpu_cores, 2);

  // Critical memory pressure: fresh states show it only after it held for a minute.
  push("SystemStateUpdate", state(1000, 4, 200));
  auto health = client.health(1029);
  EXPECT_TRUE(health.current);
  EXPECT_DOUBLE_EQ(health.busy_pct.value_or(-1), 25.0) << "from the fresh breakdown";
  EXPECT_EQ(health.levels.at(std::string(model::ConditionKey::kMemoryPressure)), model::Level::Normal);
  health = client.health(1030);
  EXPECT_FALSE(health.current) << "a state 30 s old is stale";
  EXPECT_TRUE(health.levels.empty());
  push("SystemStateUpdate", state(1095, 4, 200));
  health = client.health(1095);
  EXPECT_EQ(health.worst, model::Level::Critical);
  EXPECT_EQ(health.causes, std::vector<std::string>{std::string(model::ConditionKey::kMemoryPressure)});
}

// After a reconnect the views keep the earlier link's readings until the new link has brought a
// list and a system state with readings in them; the two are then published together, so that no
// frame shows a new list under an old banner or the empty answers of a daemon that has not read
// anything yet. A link whose other half never comes (its readings fail) is not held for long,
// and a link that asked for no process view (the tray's) is not held at all.
TEST(DaemonClientState, TheFirstFrameAfterAReconnectComesWholeFromTheNewLink) {
  Wired wired;
  auto& client = wired.client;
  const auto state = [](std::uint64_t timestamp) {
    return R"({"total_ram":16,"available_ram":4,"swap_used":0,"swap_total":2,"load_avg":[],)"
           R"("thermal_state":"Nominal","timestamp":)" + std::to_string(timestamp) + "}";
  };
  const auto names = [&client] {
    std::vector<std::string> out;
    for (const auto& p : client.topProcesses()) out.push_back(p.sample.name);
    return out;
  };
  const auto system_at = [&client] { return client.systemState() ? client.systemState()->timestamp : 0; };
  const std::string critical = R"({"level":"Critical","dominant":"cpu","readings":[]})";
  const std::string unread_view =
      R"({"observed_at":0,"total":0,"matching":0,"counts":{"total":0,"normal":0,"warning":0,"critical":0,)"
      R"("apple":0,"third_party":0,"ad_hoc":0,"unsigned":0},"sums":{"disk_bytes_per_sec":0,)"
      R"("net_bytes_per_sec":0,"watts":0},"names":[],"rows":[],"extra":[]})";

  client.sendProcessView();
  wired.line(view_push({row_json(1, "old", critical)}, {}, 1, 0));
  wired.push("SystemStateUpdate", state(100));
  EXPECT_TRUE(client.readingsCurrent());

  client.disconnect();
  client.connect();
  ASSERT_TRUE(client.isConnected());
  EXPECT_FALSE(client.readingsCurrent());
  client.sendProcessView();
  client.fetchSystemState();
  const auto view_id = wired.last_id("SetProcessView");
  const auto state_id = wired.last_id("GetSystemState");
  int changes = 0;
  QObject::connect(&client, &DaemonClient::changed, [&changes] { ++changes; });

  // A daemon that has not read anything yet answers empty records: not a frame.
  wired.result(view_id, unread_view);
  wired.result(state_id, state(0));
  EXPECT_EQ(names(), std::vector<std::string>{"old"});
  EXPECT_EQ(system_at(), 100u);
  // Its first pass: the list waits for the system state of the same daemon.
  wired.line(view_push({row_json(2, "new", "")}, {}, 1, 0));
  EXPECT_EQ(names(), std::vector<std::string>{"old"});
  EXPECT_FALSE(client.readingsCurrent());
  EXPECT_EQ(changes, 0) << "nothing a view draws from changed";
  wired.push("SystemStateUpdate", state(200));
  EXPECT_EQ(names(), std::vector<std::string>{"new"});
  EXPECT_EQ(system_at(), 200u);
  EXPECT_TRUE(client.readingsCurrent());
  // From then on each comes as it arrives.
  wired.push("SystemStateUpdate", state(201));
  EXPECT_EQ(system_at(), 201u);

  // System readings that fail: the views are shown without them after a few passes.
  client.disconnect();
  client.connect();
  client.sendProcessView();
  wired.line(view_push({row_json(3, "third", "")}, {}, 1, 0));
  wired.line(view_push({row_json(3, "third", "")}, {}, 1, 0));
  EXPECT_EQ(names(), std::vector<std::string>{"new"});
  wired.line(view_push({row_json(3, "third", "")}, {}, 1, 0));
  EXPECT_EQ(names(), std::vector<std::string>{"third"});
  EXPECT_TRUE(client.readingsCurrent());

  // The machine is read every second and the processes every few: system states wait for the view.
  client.disconnect();
  client.connect();
  client.sendProcessView();
  for (std::uint64_t at = 400; at < 411; ++at) wired.push("SystemStateUpdate", state(at));
  EXPECT_EQ(system_at(), 201u);
  EXPECT_FALSE(client.readingsCurrent());
  wired.line(view_push({row_json(4, "fourth", "")}, {}, 1, 0));
  EXPECT_EQ(names(), std::vector<std::string>{"fourth"});
  EXPECT_EQ(system_at(), 410u);

  // A link without a process view (the tray's) takes each system state at once.
  client.disconnect();
  client.connect();
  wired.push("SystemStateUpdate", state(300));
  EXPECT_EQ(system_at(), 300u);
  EXPECT_TRUE(client.readingsCurrent());
}


// The first frame after a reconnect carries the CPU figures with the list and the machine state:
// a breakdown pushed before it waits with it; without one, the breakdown from before the outage
// goes at once and this daemon's is asked for, not left for its next pass. A daemon's first pass
// (rows without figures, none rated: a calm machine it has not read) is not a frame.
TEST(DaemonClientState, TheFirstFrameBringsItsCpuFiguresAndSkipsAFirstPass) {
  Wired wired;
  auto& client = wired.client;
  double now = 1000;
  client.setWallClock([&now] { return now; });
  const auto state = [](std::uint64_t timestamp) {
    return R"({"total_ram":16,"available_ram":4,"swap_used":0,"swap_total":2,"load_avg":[],)"
           R"("thermal_state":"Nominal","timestamp":)" + std::to_string(timestamp) + "}";
  };
  const auto breakdown = [](std::uint64_t at, double busy) {
    return R"({"observed_at":)" + std::to_string(at) + R"(,"interval_secs":1,"cores":8,"busy_cores":)" +
           std::to_string(busy) + R"(,"apps":[],"other_cores":0,"other_apps":0,"no_row_cores":0})";
  };
  // A row as the daemon sends it: with the span its figures cover, 0 on its first pass.
  const auto row = [](std::int32_t pid, const std::string& name, double interval) {
    std::string r = row_json(pid, name, "");
    r.insert(r.find(R"("thread_count")"), R"("interval_secs":)" + std::to_string(interval) + ",");
    return r;
  };
  const auto busy = [&client]() -> double { return client.cpuBreakdown() ? client.cpuBreakdown()->busy_cores : -1; };
  const auto names = [&client] {
    std::vector<std::string> out;
    for (const auto& p : client.topProcesses()) out.push_back(p.sample.name);
    return out;
  };

  client.sendProcessView();
  wired.line(view_push({row(1, "old", 1)}, {}, 1, 0));
  wired.push("SystemStateUpdate", state(1000));
  wired.push("CpuBreakdownUpdate", breakdown(1000, 6.5));
  ASSERT_TRUE(client.readingsCurrent());
  ASSERT_EQ(busy(), 6.5);

  // The daemon restarted: its first pass, then its second with its breakdown, then the machine.
  client.disconnect();
  client.connect();
  client.sendProcessView();
  now = 1005;
  wired.line(view_push({row(2, "first", 0)}, {}, 1, 0));
  wired.push("SystemStateUpdate", state(1005));
  EXPECT_FALSE(client.readingsCurrent()) << "a first pass is not a frame";
  EXPECT_EQ(names(), std::vector<std::string>{"old"});
  wired.line(view_push({row(2, "second", 1)}, {}, 1, 0));
  EXPECT_TRUE(client.readingsCurrent());
  EXPECT_EQ(names(), std::vector<std::string>{"second"});
  // No breakdown came with it: the old one is gone and the new one asked for.
  EXPECT_EQ(client.cpuBreakdown(), std::nullopt);
  const auto asked = wired.last_id("GetCpuBreakdown");
  ASSERT_GT(asked, 0);
  wired.result(asked, breakdown(1005, 3.0));
  EXPECT_EQ(busy(), 3.0);

  // Another outage: the breakdown pushed right after the list waits for the machine state and
  // comes out with it, one point of the trend with the list's sums.
  client.disconnect();
  client.connect();
  client.sendProcessView();
  now = 1010;
  const std::size_t sent = wired.requests().size();
  wired.line(view_push({row(3, "third", 1)}, {}, 1, 2048));
  wired.push("CpuBreakdownUpdate", breakdown(1010, 4.5));
  EXPECT_EQ(busy(), 3.0) << "held with the frame";
  EXPECT_TRUE(client.trend().points.empty());
  wired.push("SystemStateUpdate", state(1010));
  EXPECT_TRUE(client.readingsCurrent());
  EXPECT_EQ(busy(), 4.5);
  ASSERT_EQ(client.trend().points.size(), 1u);
  EXPECT_EQ(client.trend().points[0].disk_bytes_per_sec, 2048);
  for (std::size_t i = sent; i < wired.requests().size(); ++i) {
    EXPECT_NE(wired.requests()[i]["method"], "GetCpuBreakdown") << "it came with the frame";
  }
}

}  // namespace state_test
}  // namespace ondara::core
