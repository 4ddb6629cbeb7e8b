#include "monitor/monitor_work.hpp"

#include <fstream>
#include <functional>
#include <future>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "../core/virtual_clock.hpp"
#include "../geo/fixture_pack.hpp"
#include "../storage/support.hpp"
#include "fake_process_provider.hpp"
#include "spine/state.hpp"

namespace ondac::daemon::monitor::work_tests {
namespace {

using fakes::FakeProcessProvider;
using platform::PlatformError;
using storage::test::RawDb;
using testing::VirtualClock;

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;
constexpr std::uint64_t kWallStart = 1'700'000'000;

class FakeSystemProvider final : public platform::SystemProvider {
 public:
  int states = 0;
  int sensor_reads = 0;
  std::function<void()> on_sensors;
  platform::PlatformResult<SystemState> get_system_state() override {
    ++states;
    SystemState s;
    s.total_ram = 16 * kGiB;
    return s;
  }
  void read_sensors() override {
    ++sensor_reads;
    if (on_sensors) on_sensors();
  }
};

// Everything the monitor works with, over fakes, a virtual clock and a real store.
struct WorkRig {
  storage::test::TempDir dir;
  asio::io_context ctx;
  VirtualClock clock;
  std::shared_ptr<FakeProcessProvider> processes = std::make_shared<FakeProcessProvider>();
  std::shared_ptr<FakeSystemProvider> system = std::make_shared<FakeSystemProvider>();
  std::optional<PlatformError> battery_error;
  int battery_reads = 0;
  std::shared_ptr<storage::Storage> store = storage::test::open_store(dir.db());
  MonitorDeps deps;

  WorkRig() {
    DaemonState initial;
    initial.boot_session = "boot-7";
    initial.process_secs = 5;
    initial.system_secs = 1;
    deps.shared = share_state(std::move(initial));
    deps.store = store;
    deps.processes = processes;
    deps.system = system;
    deps.battery = [this]() -> platform::PlatformResult<BatteryState> {
      ++battery_reads;
      if (battery_error) return Failure{*battery_error};
      BatteryState b;
      b.current_capacity = 50;
      b.timestamp = wall();
      return b;
    };
    deps.push = sync::BroadcastSender<PushEvent>(64);
    deps.clock = &clock;
    deps.wall_secs = [this] { return wall(); };
    // One core busy all the time: a burner that was running before the monitor started.
    auto& burner = processes->spawn(40, 3, "yes", 2);
    burner.user_time_ns = 0;
    processes->spawn(41, 3, "idle", 2);
  }

  std::uint64_t wall() const { return kWallStart + static_cast<std::uint64_t>(clock.secs_since_start()); }

  // A sampler on the rig's clocks, so that the time a pass takes on this machine never enters its
  // intervals.
  Sampler sampler() {
    return Sampler(std::nullopt, SamplerClocks{[this] { return clock.now(); }, [this] { return wall(); }});
  }

  // The pids that burn one core all the time (their CPU time is the time since the rig started).
  std::set<std::int32_t> burners{40};

  // Moves virtual time and lets the burners and the machine's ticks follow it.
  void pass_time(double secs) {
    clock.advance_by(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secs)));
    const auto ns = static_cast<std::uint64_t>(clock.secs_since_start() * 1e9);
    for (const auto pid : burners) {
      if (auto it = processes->procs.find(pid); it != processes->procs.end()) it->second.user_time_ns = ns;
    }
    const auto centi = static_cast<std::uint32_t>(clock.secs_since_start() * 100);
    if (processes->ticks) processes->ticks = platform::CpuTicks{centi, 0, 3 * centi, 0, 4};  // one of four busy
  }

  // Runs one step of the work to its end on the loop.
  template <class F>
  void run(F step) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(ctx, step(), [&](std::exception_ptr e) {
      done = true;
      failure = e;
    });
    while (!done) {
      ctx.restart();
      ctx.run_one_for(std::chrono::milliseconds(50));
    }
    if (failure) std::rethrow_exception(failure);
  }

  DaemonState state() {
    DaemonState copy;
    run([&]() -> asio::awaitable<void> {
      auto guard = co_await deps.shared->lock.read();
      copy = deps.shared->state;
    });
    return copy;
  }
};

std::vector<PushKind> kinds(sync::BroadcastReceiver<PushEvent>& rx) {
  std::vector<PushKind> out;
  while (auto r = rx.try_recv()) {
    if (auto* e = std::get_if<PushEvent>(&*r)) out.push_back(e->kind());
  }
  return out;
}

TEST(ProcessTick, PublishesTheStateAndPushesItsEvents) {
  WorkRig rig;
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  auto rx = rig.deps.push.subscribe();

  rig.pass_time(5);
  rig.run([&] { return work.process_tick(); });
  EXPECT_EQ(rig.processes->detail, true);  // applied on the first tick, even when on
  EXPECT_EQ(kinds(rx), (std::vector<PushKind>{PushKind::ProcessSnapshot, PushKind::BatteryUpdate}));
  auto st = rig.state();
  ASSERT_EQ(st.processes.size(), 2U);
  EXPECT_EQ(st.processes[0].severity.level, Level::Normal);  // no interval yet
  EXPECT_FALSE(st.cpu_breakdown);
  ASSERT_TRUE(st.collector.last_sample);
  EXPECT_FALSE(st.collector.last_sample->interval_secs);
  EXPECT_EQ(st.collector.last_sample->pids_listed, 2U);
  EXPECT_EQ(st.battery.current_capacity, 50U);
  EXPECT_EQ(st.lifecycles.size(), 2U);
  EXPECT_EQ(st.severity_factors.size(), 6U);
  EXPECT_EQ(st.lifecycles.at({40, 3}).instance.boot_session, "boot-7");

  // The second pass rates the burner: one core is 100 % of one core, Warning on cpu, never
  // Critical (100 < 200).
  rig.pass_time(5);
  rig.run([&] { return work.process_tick(); });
  EXPECT_EQ(kinds(rx), (std::vector<PushKind>{PushKind::ProcessSnapshot, PushKind::BatteryUpdate,
                                              PushKind::CpuBreakdownUpdate}));
  st = rig.state();
  const auto& burner = st.processes[0];
  EXPECT_EQ(burner.sample.name, "yes");
  EXPECT_EQ(burner.severity.level, Level::Warning);
  EXPECT_EQ(burner.severity.dominant, Resource::Cpu);
  ASSERT_EQ(st.alerts.alerts.size(), 1U);
  EXPECT_EQ(st.alerts.alerts[0].name, "yes");
  ASSERT_TRUE(st.cpu_breakdown);
  ASSERT_FALSE(st.cpu_breakdown->apps.empty());
  EXPECT_EQ(st.cpu_breakdown->apps[0].name, "yes");
  EXPECT_NEAR(st.cpu_breakdown->apps[0].cores, 1.0, 1e-9);
  EXPECT_NEAR(st.cpu_breakdown->busy_cores, 1.0, 1e-9);
  EXPECT_FALSE(work.cpu_minutes().held().empty());
  EXPECT_EQ(work.accumulator().size(), 2U);

  // A failed battery read keeps the record and pushes nothing for it; a failed pass keeps the
  // published list and pushes no snapshot.
  rig.battery_error = PlatformError::system("no battery found");
  rig.processes->list_error = PlatformError::system("proc unreadable");
  rig.pass_time(5);
  rig.run([&] { return work.process_tick(); });
  EXPECT_TRUE(kinds(rx).empty());
  st = rig.state();
  EXPECT_EQ(st.battery.current_capacity, 50U);
  ASSERT_TRUE(st.collector.last_sample_failure);
  EXPECT_EQ(st.collector.last_sample_failure->reason, "system error: proc unreadable");
  EXPECT_EQ(st.processes.size(), 2U);
}

// A pass over the kernel's snapshot runs on the loop when the pass before it was short; the first
// pass, a pass over the process files and the pass after a long one go to the pool.
TEST(ProcessTick, ShortSnapshotPassesRunOnTheLoopAndTheRestOnThePool) {
  WorkRig rig;
  int pool_jobs = 0;
  rig.deps.blocking = [&pool_jobs](std::function<void()> job) {
    ++pool_jobs;
    job();
  };
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  struct Step {
    bool snapshot;
    int pass_ms;
    bool on_pool;
  };
  const Step steps[] = {
      {true, 1, true},    // the first pass: how long passes take is not known yet
      {true, 1, false},
      {true, 50, false},  // a burst of new processes makes this pass long...
      {true, 1, true},    // ...so the next one goes to the pool
      {true, 9, false},
      {false, 1, true},   // the process files, one process at a time
      {true, 10, false},
      {true, 1, true},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    rig.processes->at_listing = steps[i].snapshot;
    rig.processes->on_list = [&rig, ms = steps[i].pass_ms] { rig.clock.advance_by(std::chrono::milliseconds(ms)); };
    const int before = pool_jobs;
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
    EXPECT_EQ(pool_jobs - before, steps[i].on_pool ? 1 : 0);
    EXPECT_EQ(rig.state().processes.size(), 2U);
  }
}

// The system's sensors read the GPU times at the start of the tick; the pass marks before them, so
// that it is served their reading instead of reading again.
TEST(ProcessTick, ThePassSharesTheGpuReadingOfTheTicksSensors) {
  WorkRig rig;
  rig.system->on_sensors = [&] { ++rig.processes->gpu_readings; };
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  for (int tick = 0; tick < 2; ++tick) {
    rig.pass_time(5);
    const auto before = rig.processes->gpu_readings;
    rig.run([&] { return work.process_tick(); });
    ASSERT_EQ(rig.processes->gpu_marks_asked.size(), static_cast<std::size_t>(tick + 1));
    // Marked before the sensors' reading (numbered before + 1): that reading serves the pass.
    EXPECT_EQ(rig.processes->gpu_marks_asked.back(), before);
    EXPECT_EQ(rig.processes->gpu_readings, before + 1);
  }
}

// The state and the subscribers share each pass's list, and the monitor scores later passes into
// the storage of lists no one holds any more: a list a subscriber still holds never changes, and
// every pass's list gets its own line, never the line of a list whose storage it took over.
TEST(ProcessTick, APushedListNeverChangesAndEachPassGetsItsOwnLine) {
  WorkRig rig;
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  auto rx = rig.deps.push.subscribe();
  auto pass = [&] {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
    ProcessSnapshotList pushed;
    while (auto r = rx.try_recv()) {
      if (auto* e = std::get_if<PushEvent>(&*r)) {
        if (auto* list = std::get_if<ProcessSnapshotList>(&e->payload)) pushed = *list;
      }
    }
    return pushed;
  };
  const ProcessSnapshotList held = pass();
  ASSERT_TRUE(held);
  const std::string held_text = to_json_text(*held);

  std::set<std::string> lines;
  for (int i = 0; i < 5; ++i) {
    if (i == 2) rig.processes->spawn(42, 3, "new", 2);  // the list grows while its storage is reused
    const ProcessSnapshotList list = pass();
    ASSERT_TRUE(list);
    EXPECT_NE(list.get(), held.get());
    EXPECT_EQ(rig.state().processes.shared().get(), list.get()) << "the state shares the pushed list";
    const std::string line = *shared_notification_line(PushEvent{list});
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","method":"ProcessSnapshot","params":)" + to_json_text(*list) + "}\n");
    lines.insert(line);
  }
  EXPECT_EQ(lines.size(), 5U);  // each pass observed at its own time
  EXPECT_EQ(to_json_text(*held), held_text);
}

TEST(ProcessTick, TurningNetworkDetailOffTellsTheProviderAndDropsHeldTraffic) {
  WorkRig rig;
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  rig.processes->hosts[{40, "10.0.0.1"}] = {100, 200};
  rig.pass_time(5);
  rig.run([&] { return work.process_tick(); });
  EXPECT_EQ(work.host_traffic().size(), 1U);

  rig.run([&]() -> asio::awaitable<void> {
    auto guard = co_await rig.deps.shared->lock.write();
    rig.deps.shared->state.network_detail = false;
    rig.deps.shared->state.connections.record(ConnectionScan{});
  });
  rig.pass_time(5);
  rig.run([&] { return work.process_tick(); });
  EXPECT_EQ(rig.processes->detail, false);
  EXPECT_EQ(work.host_traffic().size(), 0U);
  EXPECT_FALSE(rig.state().connections.scan);
  EXPECT_FALSE(work.scan_enabled());
}

// The tick labels the runs it stores, chosen by the watches it read first: an idle run that a
// watch covers is stored with its session, as is the busy one; an idle run no watch covers is
// not stored. A watch ended before the next tick stores no more of it.
TEST(StoreTick, StoredRunsCarryTheirSessionsWhateverChoseThem) {
  WorkRig rig;
  rig.processes->spawn(50, 1, "zsh", 1);
  rig.processes->spawn(51, 2, "watched-tool", 50);
  rig.processes->spawn(52, 2, "quiet-tool", 50);
  rig.processes->procs.at(40).ppid = 50;  // the burner, "yes"
  ASSERT_TRUE(storage::Storage::wait(
      rig.store->add_watch(storage::WatchTarget::group("watched-tool"), rig.wall(), rig.wall() + 40)));
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  for (int tick = 0; tick < 2; ++tick) {
    for (int i = 0; i < 6; ++i) {
      rig.pass_time(5);
      rig.run([&] { return work.process_tick(); });
    }
    rig.run([&] { return work.store_tick(); });
  }
  RawDb db(rig.dir.db());
  EXPECT_EQ(db.rows("SELECT name, session, started_by FROM process_snapshots ORDER BY id"),
            (std::vector<std::string>{"yes|yes|zsh", "watched-tool|watched-tool|zsh", "yes|yes|zsh"}));
}

TEST(StoreTick, WritesTheWindowToARealStore) {
  WorkRig rig;
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  for (int i = 0; i < 6; ++i) {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
  }
  rig.run([&] { return work.store_tick(); });

  RawDb db(rig.dir.db());
  // The burner's deltas cover the 25 s after its baseline pass, and its row says so: one core.
  EXPECT_EQ(db.one("SELECT name, cpu_time_delta, interval_secs, boot_session FROM process_snapshots "
                   "WHERE name = 'yes'"),
            "yes|25000000000|25.0|boot-7");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots WHERE name = 'idle'"), "0");  // score 0
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM system_state"), "1");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM battery_events"), "1");
  EXPECT_EQ(db.one("SELECT SUM(covered_secs) FROM cpu_minute"), "25.0");
  EXPECT_TRUE(work.cpu_minutes().held().empty());
  EXPECT_EQ(work.accumulator().size(), 0U);
  auto st = rig.state();
  EXPECT_EQ(st.collector.last_store_at, rig.wall());
  EXPECT_FALSE(st.collector.last_store_failure);

  // With nothing accumulated the machine's rows are still written.
  rig.pass_time(30);
  rig.run([&] { return work.store_tick(); });
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM system_state"), "2");
}

// Each store tick works in the lists of the one before: a window with fewer runs than the last
// stores its own rows and nothing left over from the earlier window.
TEST(StoreTick, EachWindowStoresOnlyItsOwnRuns) {
  WorkRig rig;
  rig.processes->spawn(42, 3, "make", 2);
  rig.burners.insert(42);
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  for (int i = 0; i < 6; ++i) {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
  }
  rig.run([&] { return work.store_tick(); });
  RawDb db(rig.dir.db());
  ASSERT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots"), "2");

  rig.processes->procs.erase(42);
  rig.burners.erase(42);
  for (int i = 0; i < 6; ++i) {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
  }
  rig.run([&] { return work.store_tick(); });
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots"), "3");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots WHERE name = 'make'"), "1");
  // The second window's burner row covers that window alone: 30 s of one core.
  EXPECT_EQ(db.one("SELECT cpu_time_delta, interval_secs FROM process_snapshots WHERE name = 'yes' "
                   "ORDER BY timestamp DESC LIMIT 1"),
            "30000000000|30.0");
}

TEST(StoreTick, AFailedWriteIsRecordedAndTheCpuMinutesComeBack) {
  WorkRig rig;
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  for (int i = 0; i < 3; ++i) {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
  }
  const auto held = work.cpu_minutes().held();
  ASSERT_FALSE(held.empty());
  rig.store->close();
  rig.run([&] { return work.store_tick(); });
  const auto st = rig.state();
  ASSERT_TRUE(st.collector.last_store_failure);
  EXPECT_FALSE(st.collector.last_store_at);
  EXPECT_EQ(work.cpu_minutes().held(), held);
  EXPECT_EQ(work.accumulator().size(), 0U);  // the window's samples are lost
}

// The live list and the history agree on who counts: a run that one pass scored above 0 is stored
// although its burst, spread over the longer span of the store window, scores 0 there (a download
// that moved 50 MB in one pass); a run no pass scored and no watch covers is still not stored.
TEST(StoreTick, ARunThatAPassScoredIsStoredThoughItsWindowScoresZero) {
  WorkRig rig;
  rig.processes->spawn(43, 3, "git-remote-http", 2);
  Scorer scorer;
  scorer.cores = 64;  // one core for one pass is 1 point live, 0 over the window
  MonitorWork work(rig.deps, rig.sampler(), scorer, 5, "boot-7", std::nullopt);
  std::vector<std::uint8_t> live;
  for (int i = 0; i < 6; ++i) {
    rig.pass_time(5);
    if (i == 3) rig.processes->procs.at(43).user_time_ns += 5'000'000'000;  // one core for this pass
    rig.run([&] { return work.process_tick(); });
    for (const auto& p : rig.state().processes) {
      if (p.sample.name == "git-remote-http") live.push_back(p.score.total);
    }
  }
  ASSERT_EQ(live, (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0}));
  rig.run([&] { return work.store_tick(); });

  RawDb db(rig.dir.db());
  EXPECT_EQ(db.one("SELECT cpu_time_delta, interval_secs, energy_score FROM process_snapshots "
                   "WHERE name = 'git-remote-http'"),
            "5000000000|25.0|0");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots WHERE name = 'idle'"), "0");

  // The next window's passes never score it: no row.
  for (int i = 0; i < 6; ++i) {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
  }
  rig.run([&] { return work.store_tick(); });
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots WHERE name = 'git-remote-http'"), "1");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots WHERE name = 'yes'"), "2");
}

// A hundred passes on a machine without a battery, whose GPU time, network bytes, kernel ticks
// and connections cannot be read, say each failure once (the missing battery at INFO); the
// readings coming back are said once each; store-write failures are said every time, since each
// loses or delays data.
TEST(QuietLog, AHundredFailingPassesSayEachFailureOnce) {
  WorkRig rig;
  rig.deps.connections = each_scan([](std::int32_t pid) -> platform::PlatformResult<std::vector<ConnectionInfo>> {
    return Failure{PlatformError::permission_denied(pid)};
  });
  rig.battery_error = PlatformError::system("no battery found");
  rig.processes->gpu_error = PlatformError::system("gpu counters unreadable");
  rig.processes->net_error = PlatformError::system("traffic feed stopped");
  rig.processes->ticks.reset();
  log::Capture capture;
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  for (int i = 0; i < 100; ++i) {
    if (i == 40) rig.processes->list_error = PlatformError::system("proc unreadable");
    if (i == 60) rig.processes->list_error.reset();
    if (i == 70) rig.processes->gpu_error = PlatformError::system("gpu driver gone");  // a new text
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
    if (i % 2 == 0 && !rig.processes->list_error) rig.run([&] { return work.scan(); });
  }
  EXPECT_GE(rig.processes->net_reads, 10);
  auto lines = [&](std::string_view text, log::Level level) {
    std::size_t n = 0;
    for (const auto& e : capture.events()) {
      if (e.level == level && e.text.find(text) != std::string::npos) ++n;
    }
    return n;
  };
  using log::Level;
  EXPECT_EQ(lines("Battery sample failed: system error: no battery found", Level::Info), 1U);
  EXPECT_EQ(lines("Battery sample failed", Level::Warn), 0U);
  EXPECT_EQ(lines("Failed to read GPU time: ", Level::Warn), 2U);  // the first text and the new one
  EXPECT_EQ(lines("Failed to read network bytes: system error: traffic feed stopped", Level::Warn), 1U);
  EXPECT_EQ(lines("Failed to read the kernel CPU ticks: ", Level::Warn), 1U);
  EXPECT_EQ(lines("Network scan failed: ", Level::Warn), 1U);
  EXPECT_EQ(lines("Process observation failed: system error: proc unreadable", Level::Warn), 1U);
  EXPECT_EQ(lines("Process observations are back", Level::Info), 1U);
  EXPECT_EQ(capture.events().size(), 8U);

  // Everything comes back: one line each, and none on the passes after.
  rig.battery_error.reset();
  rig.processes->gpu_error.reset();
  rig.processes->net_error.reset();
  rig.processes->ticks = platform::CpuTicks{0, 0, 0, 0, 4};
  rig.deps.connections = each_scan([](std::int32_t) -> platform::PlatformResult<std::vector<ConnectionInfo>> {
    return std::vector<ConnectionInfo>{};
  });
  for (int i = 0; i < 20; ++i) {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
    rig.run([&] { return work.scan(); });
  }
  for (const auto* back : {"Battery readings are back", "GPU time is readable again",
                           "Network bytes are readable again", "Kernel CPU ticks are readable again",
                           "Network scans are back"}) {
    EXPECT_EQ(lines(back, Level::Info), 1U) << back;
  }
  EXPECT_EQ(capture.events().size(), 13U);

  // Every failed store write is said.
  rig.store->close();
  for (int i = 0; i < 3; ++i) {
    rig.pass_time(30);
    rig.run([&] { return work.store_tick(); });
  }
  EXPECT_EQ(lines("Failed to store tick: ", Level::Warn), 3U);
}

TEST(Maintenance, FlushesHostTrafficAndStopsWhenTheExecutableWasReplaced) {
  WorkRig rig;
  const auto exe = rig.dir.path() / "ondacd";
  std::ofstream(exe) << "old";
  auto watch = SelfUpdateWatch::of_path(exe);
  ASSERT_TRUE(watch);
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", watch);
  work.host_traffic().add({{"curl", "93.184.216.34", {10, 20}}});
  LoopFlow flow = LoopFlow::Stop;
  rig.run([&]() -> asio::awaitable<void> { flow = co_await work.maintenance(); });
  EXPECT_EQ(flow, LoopFlow::Continue);
  RawDb db(rig.dir.db());
  EXPECT_EQ(db.one("SELECT bucket, process, remote_ip, bytes_in, bytes_out FROM host_traffic_5m"),
            std::to_string(kWallStart / 300 * 300) + "|curl|93.184.216.34|10|20");
  EXPECT_EQ(work.host_traffic().size(), 0U);

  // Replaced by another file at the same path: the loop stops and the token is cancelled.
  std::filesystem::remove(exe);
  std::ofstream(exe) << "new";
  std::filesystem::last_write_time(exe, std::filesystem::last_write_time(exe) + std::chrono::seconds(5));
  work.host_traffic().add({{"curl", "93.184.216.34", {1, 1}}});
  rig.run([&]() -> asio::awaitable<void> { flow = co_await work.maintenance(); });
  EXPECT_EQ(flow, LoopFlow::Stop);
  EXPECT_TRUE(rig.deps.token.is_cancelled());
  EXPECT_EQ(work.host_traffic().size(), 1U);  // left for the final flush
  rig.run([&] { return work.final_flush(); });
  EXPECT_EQ(db.one("SELECT SUM(bytes_in) FROM host_traffic_5m"), "11");
}

TEST(Maintenance, FlushRaisesNewNetworksBeforeStoringAndKeepsTheNewest100) {
  WorkRig rig;
  geo::test::FixtureCsv csv;
  csv.asn_v4 = "93.184.0.0,93.184.255.255,15133,Edgecast\n";
  auto geo = geo::test::fixture_geo(csv);
  rig.deps.geo = [geo]() -> const geo::GeoLookup& { return *geo; };
  ASSERT_TRUE(storage::Storage::wait(rig.store->set_setting("network_learning_since", "0")).ok());
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  auto rx = rig.deps.push.subscribe();
  {
    // 130 older alerts: only the newest 100 stay once the new one is added.
    std::vector<NewNetworkAlert> old;
    for (std::uint64_t i = 0; i < 130; ++i) old.push_back(NewNetworkAlert{i, "old", 1, std::nullopt});
    rig.run([&]() -> asio::awaitable<void> {
      auto guard = co_await rig.deps.shared->lock.write();
      rig.deps.shared->state.new_networks = std::move(old);
    });
  }
  work.host_traffic().add({{"curl", "93.184.216.34", {10, 20}}, {"curl", "10.0.0.1", {1, 1}}});
  rig.run([&]() -> asio::awaitable<void> { (void)co_await work.maintenance(); });
  EXPECT_EQ(kinds(rx), (std::vector<PushKind>{PushKind::NewNetwork}));
  const auto st = rig.state();
  ASSERT_EQ(st.new_networks.size(), 100U);
  EXPECT_EQ(st.new_networks.front().at, 31U);  // 131 alerts: the 31 oldest dropped
  EXPECT_EQ(st.new_networks.back(), (NewNetworkAlert{kWallStart, "curl", 15133, "Edgecast"}));
  RawDb db(rig.dir.db());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM host_traffic_5m"), "2");  // stored after the check
}

TEST(NetworkScan, PublishesConnectionsAndKeepsTheLastScanBesideAFailure) {
  WorkRig rig;
  std::set<std::int32_t> refused;
  rig.deps.connections = each_scan([&](std::int32_t pid) -> platform::PlatformResult<std::vector<ConnectionInfo>> {
    if (refused.contains(pid)) return Failure{PlatformError::permission_denied(pid)};
    if (pid == 41) return std::vector<ConnectionInfo>{};
    return std::vector<ConnectionInfo>{{"10.0.0.2", 443, 50000, NetProtocol::Tcp, TcpState::Established}};
  });
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  auto rx = rig.deps.push.subscribe();
  EXPECT_FALSE(work.scan_enabled());  // no detail applied before the first pass
  rig.pass_time(5);
  rig.run([&] { return work.process_tick(); });
  EXPECT_TRUE(work.scan_enabled());
  (void)kinds(rx);

  refused = {41};
  rig.run([&] { return work.scan(); });
  EXPECT_EQ(kinds(rx), std::vector<PushKind>{PushKind::ConnectionUpdate});
  auto st = rig.state();
  ASSERT_TRUE(st.connections.scan);
  EXPECT_EQ(st.connections.scan->pids_scanned, 2U);
  EXPECT_EQ(st.connections.scan->pids_failed, 1U);
  ASSERT_EQ(st.connections.scan->connections.size(), 1U);
  EXPECT_EQ(st.connections.scan->connections[0].process_name, "pid:40");  // its name was unreadable

  refused = {40, 41};
  rig.run([&] { return work.scan(); });
  EXPECT_TRUE(kinds(rx).empty());
  st = rig.state();
  ASSERT_TRUE(st.connections.last_failure);
  EXPECT_EQ(st.connections.last_failure->reason, "all 2 connection reads failed");
  EXPECT_TRUE(st.connections.scan);  // the last good table stays
}

// Drives run_monitor on virtual time. Before time moves, every store operation already queued
// has finished and its completion has run, so no timer fires early because the database was slow.
bool run_monitor_virtual(WorkRig& rig, asio::awaitable<void> task, double until_secs) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(rig.ctx, std::move(task), [&](std::exception_ptr e) {
    done = true;
    failure = e;
  });
  const Instant limit = VirtualClock::kStart + std::chrono::seconds(static_cast<int>(until_secs) + 60);
  while (!done) {
    rig.ctx.restart();
    if (rig.ctx.poll() > 0) continue;
    (void)storage::Storage::wait(rig.store->setting("barrier"));
    rig.ctx.restart();
    if (rig.ctx.poll() > 0) continue;
    if (rig.clock.now() > limit || !rig.clock.advance()) break;
    rig.pass_time(0);
  }
  if (failure) std::rethrow_exception(failure);
  return done;
}

asio::awaitable<void> cancel_at(MonitorClock& clock, sync::CancellationToken token, double secs) {
  co_await clock.sleep_until(VirtualClock::kStart +
                             std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secs)));
  token.cancel();
}

// Runs `fn` at `secs` of virtual time.
asio::awaitable<void> at_time(MonitorClock& clock, double secs, std::function<void()> fn) {
  co_await clock.sleep_until(VirtualClock::kStart +
                             std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secs)));
  fn();
}

// Sets the stored process period the loop reads after each pass.
void set_process_secs(WorkRig& rig, std::uint64_t secs) {
  rig.run([&]() -> asio::awaitable<void> {
    auto guard = co_await rig.deps.shared->lock.write();
    rig.deps.shared->state.process_secs = secs;
  });
}

// Changes the stored process period at `secs` of virtual time.
asio::awaitable<void> change_period_at(WorkRig& rig, double when, std::uint64_t secs) {
  co_await rig.clock.sleep_until(VirtualClock::kStart +
                                 std::chrono::duration_cast<Duration>(std::chrono::duration<double>(when)));
  auto guard = co_await rig.deps.shared->lock.write();
  rig.deps.shared->state.process_secs = secs;
}

// Every run gets its row, whatever its score, so that rows holding no deltas are seen too.
void watch_everything(WorkRig& rig) {
  auto added = storage::Storage::wait(
      rig.store->add_watch(storage::WatchTarget{storage::WatchTarget::All{}}, rig.wall(), rig.wall() + 86'400));
  ASSERT_TRUE(added);
}

struct RatesCase {
  const char* name;
  std::uint64_t period;
  std::size_t first_branch;  // where the loop starts looking when several timers are due at once
  std::vector<std::pair<double, std::uint64_t>> changes;  // the stored period changes at these times
  double until;
};

// A one-core burner's rows on the real loop, store and sampler, on virtual time: whatever the
// period, its changes and which of two timers due together runs first, every row that holds
// deltas says exactly one core, and its score is the one that rate gives (one core of eight:
// 5 points). A row holding only the burner's first observation has no deltas and covers the
// store window.
TEST(StoreTick, EveryRowOfAOneCoreBurnerSaysOneCore) {
  const auto process_first = static_cast<std::size_t>(Branch::Process);
  const auto store_first = static_cast<std::size_t>(Branch::Store);
  const std::vector<RatesCase> cases{
      {"5 s, pass first at each tie", 5, process_first, {}, 185.5},
      {"5 s, store tick first at each tie", 5, store_first, {}, 185.5},
      {"1 s, store tick first", 1, store_first, {}, 95.5},
      {"7 s, no ties", 7, process_first, {}, 215.5},
      {"45 s, pass first", 45, process_first, {}, 365.5},
      {"45 s, store tick first", 45, store_first, {}, 365.5},
      {"60 s, pass first", 60, process_first, {}, 365.5},
      {"60 s, store tick first", 60, store_first, {}, 365.5},
      {"5 s, then 1 s and 5 s inside windows", 5, store_first, {{47.5, 1}, {101.5, 5}, {133.5, 7}}, 245.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkRig rig;
    set_process_secs(rig, c.period);
    watch_everything(rig);
    rig.pass_time(0);
    MonitorWork work(rig.deps, rig.sampler(), Scorer(), c.period, "boot-7", std::nullopt);
    auto task = [&]() -> asio::awaitable<void> {
      using namespace asio::experimental::awaitable_operators;
      const std::size_t first = c.first_branch;
      co_await (run_process_loop(rig.clock, rig.deps.token, c.period, work.loop_work(),
                                 [first](std::size_t) { return first; }) &&
                cancel_at(rig.clock, rig.deps.token, c.until));
    };
    for (const auto& [when, secs] : c.changes) {
      asio::co_spawn(rig.ctx, change_period_at(rig, when, secs), asio::detached);
    }
    ASSERT_TRUE(run_monitor_virtual(rig, task(), c.until));

    RawDb db(rig.dir.db());
    const std::string burner = "FROM process_snapshots WHERE name = 'yes'";
    const auto rated = std::stoi(db.one("SELECT COUNT(*) " + burner + " AND cpu_time_delta > 0"));
    EXPECT_GE(rated, 3);
    // Offenders listed as "seconds since start|cores|interval|score".
    EXPECT_EQ(db.rows("SELECT timestamp - " + std::to_string(kWallStart) +
                      ", cpu_time_delta / (interval_secs * 1e9), interval_secs, energy_score " + burner +
                      " AND cpu_time_delta > 0 AND (ABS(cpu_time_delta / (interval_secs * 1e9) - 1.0) > 1e-9 "
                      "OR energy_score != 5)"),
              std::vector<std::string>{});
    // At most one row without deltas: the earliest, holding only the first observation.
    const auto empty = db.rows("SELECT timestamp, interval_secs, energy_score " + burner + " AND cpu_time_delta = 0");
    ASSERT_LE(empty.size(), 1U);
    if (!empty.empty()) {
      EXPECT_EQ(empty[0], db.one("SELECT MIN(timestamp) " + burner) + "|30.0|0");
    }
    // Nothing the passes measured is lost: the rows hold every second after the baseline pass
    // up to the last pass before the last store tick.
    EXPECT_EQ(db.one("SELECT COUNT(*) " + burner + " AND interval_secs <= 0"), "0");
  }
}

// Runs the monitor sees for part of a window: one listed late (an old process, so its first
// reading is a baseline) and one listed in a single pass only. The first is stored at one core
// from its first full store window on; the second holds no deltas and covers the store window,
// never 0 seconds.
TEST(StoreTick, ARunSeenForPartOfAWindowCoversItsOwnSeconds) {
  WorkRig rig;
  watch_everything(rig);
  rig.pass_time(0);
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  auto task = [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (run_process_loop(rig.clock, rig.deps.token, 5, work.loop_work(), [](std::size_t) { return 1; }) &&
              cancel_at(rig.clock, rig.deps.token, 95.5));
  };
  auto spawn = [&rig](std::int32_t pid, const char* name, bool burns) {
    rig.processes->spawn(pid, 4, name, 2);
    if (burns) rig.burners.insert(pid);
    rig.pass_time(0);
  };
  asio::co_spawn(rig.ctx, at_time(rig.clock, 33, [&] { spawn(50, "late", true); }), asio::detached);
  asio::co_spawn(rig.ctx, at_time(rig.clock, 62, [&] { spawn(51, "once", false); }), asio::detached);
  asio::co_spawn(rig.ctx, at_time(rig.clock, 67, [&] { rig.processes->procs.erase(51); }), asio::detached);
  ASSERT_TRUE(run_monitor_virtual(rig, task(), 95.5));

  RawDb db(rig.dir.db());
  const std::string start = std::to_string(kWallStart);
  // First seen at 35 s (baseline), then rated at 40..60 s: 25 s of one core in the 60 s row.
  EXPECT_EQ(db.rows("SELECT timestamp - " + start + ", cpu_time_delta, interval_secs, energy_score "
                    "FROM process_snapshots WHERE name = 'late' ORDER BY timestamp"),
            (std::vector<std::string>{"60|25000000000|25.0|5", "90|30000000000|30.0|5"}));
  EXPECT_EQ(db.rows("SELECT timestamp - " + start + ", cpu_time_delta, interval_secs, energy_score "
                    "FROM process_snapshots WHERE name = 'once'"),
            std::vector<std::string>{"90|0|30.0|0"});
}

TEST(MonitorTask, RunsEachStepOnItsScheduleAndFlushesOnTheWayOut) {
  WorkRig rig;
  rig.pass_time(0);
  auto task = [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (run_monitor(rig.deps) && cancel_at(rig.clock, rig.deps.token, 65.5));
  };
  int passes_before = rig.processes->net_reads;
  ASSERT_TRUE(run_monitor_virtual(rig, task(), 65.5));
  RawDb db(rig.dir.db());
  // Passes at 5, 10, ..., 65 s read the network every 15 s (auto, nobody subscribed): 5 reads
  // of 13 passes, and the stop's last pass at 65.5 s one more; stores at 30 and 60 s, and the
  // final flush's at the stop.
  EXPECT_EQ(rig.processes->net_reads - passes_before, 6);
  EXPECT_EQ(rig.processes->readings_waited, 1);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM system_state"), "3");
  EXPECT_EQ(db.rows("SELECT DISTINCT timestamp - " + std::to_string(kWallStart) +
                    " FROM process_snapshots ORDER BY 1"),
            (std::vector<std::string>{"30", "60", "65"}));
  // Nothing is lost at the stop: the burner's rows hold its 60.5 s from the baseline pass to the
  // stop, the last ones (the stop's last pass too) stored by the final flush.
  EXPECT_EQ(db.one("SELECT SUM(cpu_time_delta) FROM process_snapshots WHERE name = 'yes'"), "60500000000");
  // Twelve breakdowns of 5 s each: the last one (65 s) only through the final flush.
  EXPECT_EQ(db.one("SELECT SUM(covered_secs) FROM cpu_minute"), "60.0");
  EXPECT_GE(rig.system->states, 60);  // the system tick ran beside the loop every second
  EXPECT_EQ(rig.system->sensor_reads, 13);
}

// A stop 25 s after a store tick: the final flush stores what the passes gathered since, as a
// store tick would, with the CPU minutes and the host traffic.
TEST(FinalFlush, StoresTheSamplesSinceTheLastStoreTick) {
  WorkRig rig;
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  for (int i = 0; i < 6; ++i) {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
  }
  rig.run([&] { return work.store_tick(); });
  for (int i = 0; i < 5; ++i) {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
  }
  work.host_traffic().add({{"curl", "93.184.216.34", {10, 20}}});
  log::Capture capture;
  rig.run([&] { return work.final_flush(); });

  RawDb db(rig.dir.db());
  EXPECT_EQ(db.rows("SELECT timestamp - " + std::to_string(kWallStart) +
                    ", cpu_time_delta, interval_secs FROM process_snapshots WHERE name = 'yes' ORDER BY timestamp"),
            (std::vector<std::string>{"30|25000000000|25.0", "55|25000000000|25.0"}));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM system_state"), "2");
  EXPECT_EQ(db.one("SELECT SUM(covered_secs) FROM cpu_minute"), "50.0");
  EXPECT_EQ(db.one("SELECT SUM(bytes_in) FROM host_traffic_5m"), "10");
  EXPECT_EQ(work.accumulator().size(), 0U);
  EXPECT_EQ(rig.state().collector.last_store_at, rig.wall());
  EXPECT_EQ(capture.count("did not answer"), 0U);
}

// Bytes of a run no pass has named wait for the read that tells its end; a stop has no such read
// and stores them all the same.
TEST(FinalFlush, StoresHostBytesStillWaitingForTheirRunsName) {
  WorkRig rig;
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  rig.pass_time(5);
  rig.run([&] { return work.process_tick(); });
  rig.processes->hosts[{99, "10.0.0.9"}] = {700, 30};
  const auto reads = rig.processes->host_reads;
  while (rig.processes->host_reads == reads) {  // up to the next network read: the row waits there
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
  }
  rig.processes->hosts.clear();
  EXPECT_EQ(work.host_traffic().size(), 0U) << "held for its run's name";

  rig.run([&] { return work.final_flush(); });
  RawDb db(rig.dir.db());
  EXPECT_EQ(db.one("SELECT SUM(bytes_in) || '|' || SUM(bytes_out) FROM host_traffic_5m"), "700|30");
}

// Without a subscriber the network is read every third pass. What both ends of a download moved
// after the last reading (a server that lives on, a client that started and ended since), and what
// that reading measured but later passes had not paid out yet, is read and stored at the stop,
// with its host rows; a reading that does not come in time is said.
TEST(FinalFlush, StoresTheNetworkBytesMovedSinceTheLastReading) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "not answered in time");
    WorkRig rig;
    watch_everything(rig);
    MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
    rig.processes->spawn(60, 3, "server", 1);
    rig.processes->net[60] = 0;
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });  // the baseline, with the first reading
    // 3 MB read at the next reading, paid out over the passes after it.
    rig.processes->net[60] = 3'000'000;
    const int reads = rig.processes->net_reads;
    while (rig.processes->net_reads == reads) {
      rig.pass_time(5);
      rig.run([&] { return work.process_tick(); });
    }
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
    ASSERT_EQ(rig.processes->net_reads, reads + 1) << "a pass after the reading reads nothing";

    // The download, as the feed tells it when it is asked: 5 MB from the server to a client
    // that ended before any pass read it.
    rig.processes->reading_answered = answered;
    rig.processes->on_reading = [&] {
      rig.processes->net[60] = 8'000'000;
      rig.processes->departed.push_back({61, 4, 60, "curl", 5'000'000});
      rig.processes->hosts[{60, "10.0.0.2"}] = {0, 5'000'000};
      rig.processes->hosts[{61, "10.0.0.1"}] = {5'000'000, 0};
    };
    rig.pass_time(2);
    log::Capture capture;
    rig.run([&] { return work.final_flush(); });
    EXPECT_EQ(rig.processes->readings_waited, 1);
    EXPECT_EQ(capture.count("The network reading asked for at the stop was not answered within 1 s"),
              answered ? 0U : 1U);

    // The counts as they stand are stored either way.
    RawDb db(rig.dir.db());
    EXPECT_EQ(db.one("SELECT SUM(net_io_delta) FROM process_snapshots WHERE pid = 60 AND name = 'server'"),
              "8000000");
    EXPECT_EQ(db.one("SELECT SUM(net_io_delta) FROM process_snapshots WHERE pid = 61 AND name = 'curl'"),
              "5000000");
    EXPECT_EQ(db.rows("SELECT process, remote_ip, bytes_in, bytes_out FROM host_traffic_5m ORDER BY process"),
              (std::vector<std::string>{"curl|10.0.0.1|5000000|0", "server|10.0.0.2|0|5000000"}));
  }
}

// A stop before the first pass has nothing to measure since: no reading is asked for, and no
// first observations are stored.
TEST(FinalFlush, AStopBeforeTheFirstPassTakesNoLastPass) {
  WorkRig rig;
  watch_everything(rig);
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  rig.pass_time(2);
  rig.run([&] { return work.final_flush(); });
  EXPECT_EQ(rig.processes->readings_waited, 0);
  EXPECT_EQ(rig.processes->net_reads, 0);
  RawDb db(rig.dir.db());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots"), "0");
}

// A store that does not answer holds the stop up for the bound only, on the monitor's clock: the
// flush then says what may be lost and ends. The write stays queued, and the database thread
// still makes it once it is free.
TEST(FinalFlush, GivesUpAStoreThatDoesNotAnswerAfterTheBound) {
  WorkRig rig;
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", std::nullopt);
  for (int i = 0; i < 3; ++i) {
    rig.pass_time(5);
    rig.run([&] { return work.process_tick(); });
  }
  work.host_traffic().add({{"curl", "93.184.216.34", {10, 20}}});
  std::promise<void> release;
  auto released = release.get_future().share();
  auto held = rig.store->call<storage::Done>(
      [released](storage::Connection&) -> Result<storage::Done, storage::StorageError> {
        released.wait();
        return storage::Done{};
      });
  log::Capture capture;
  const Instant stop = rig.clock.now();
  ASSERT_TRUE(testing::run_virtual(rig.ctx, rig.clock, work.final_flush(std::chrono::seconds(2)),
                                   stop + std::chrono::minutes(1)));
  EXPECT_EQ(rig.clock.now() - stop, std::chrono::seconds(2));
  EXPECT_EQ(capture.count("The store did not answer within 2 s of the stop; the samples since the last store "
                          "tick, the CPU minutes and the host traffic may not be stored"),
            1U);

  release.set_value();
  ASSERT_TRUE(storage::Storage::wait(std::move(held)));
  (void)storage::Storage::wait(rig.store->setting("barrier"));
  RawDb db(rig.dir.db());
  EXPECT_EQ(db.one("SELECT cpu_time_delta FROM process_snapshots WHERE name = 'yes'"), "10000000000");
}

TEST(MonitorTask, ASubscriberMakesThePassRunEverySecond) {
  WorkRig rig;
  rig.pass_time(0);
  auto rx = rig.deps.push.subscribe();
  auto task = [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (run_monitor(rig.deps) && cancel_at(rig.clock, rig.deps.token, 10.5));
  };
  ASSERT_TRUE(run_monitor_virtual(rig, task(), 10.5));
  EXPECT_EQ(rig.system->sensor_reads, 6);  // 5, 6, 7, 8, 9, 10 s
  EXPECT_EQ(rig.processes->net_reads, 7);  // every pass while subscribed, and the stop's last one
}

TEST(MonitorTask, APackageInstalledOverTheDaemonStopsItAtTheNextMaintenanceStep) {
  WorkRig rig;
  rig.pass_time(0);
  // The running daemon, installed in a temporary prefix.
  const auto bin = rig.dir.path() / "usr" / "bin";
  std::filesystem::create_directories(bin);
  const auto exe = bin / "ondacd";
  std::ofstream(exe) << "old build";
  const auto watch = SelfUpdateWatch::of_path(exe);
  ASSERT_TRUE(watch);
  MonitorWork work(rig.deps, rig.sampler(), Scorer(), 5, "boot-7", watch);

  // At 100 s the package manager unpacks the new build beside the old one and renames it over
  // it, keeping the packaged modification time: only the inode tells the files apart.
  auto install = [&]() -> asio::awaitable<void> {
    co_await rig.clock.sleep_until(VirtualClock::kStart + std::chrono::seconds(100));
    const auto staged = bin / "ondacd.dpkg-new";
    std::ofstream(staged) << "new build";
    std::filesystem::last_write_time(staged, std::filesystem::last_write_time(exe));
    std::filesystem::rename(staged, exe);
  };
  auto task = [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (run_process_loop(rig.clock, rig.deps.token, 5, work.loop_work()) && install());
  };
  // Nothing cancels the loop from outside: it ends on its own, at the maintenance step at 300 s.
  ASSERT_TRUE(run_monitor_virtual(rig, task(), 300));
  EXPECT_TRUE(rig.deps.token.is_cancelled());
  EXPECT_GE(rig.clock.secs_since_start(), 300.0);
  EXPECT_LT(rig.clock.secs_since_start(), 305.0);
  EXPECT_EQ(watch->replaced(), true);
}

}  // namespace
}  // namespace ondac::daemon::monitor::work_tests

namespace ondac::daemon::monitor::work_tests {
namespace {

// Takes every push each half second of virtual time, so that none is lost to the channel's
// capacity, with the time it was taken; `lagged` says whether any was lost after all.
asio::awaitable<void> watch_pushes(WorkRig& rig, sync::BroadcastReceiver<PushEvent>& rx,
                                   std::vector<std::pair<double, PushKind>>& seen, bool& lagged, double until) {
  for (double t = 0.5; t <= until; t += 0.5) {
    const Instant at = VirtualClock::kStart + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(t));
    co_await rig.clock.sleep_until(at);
    while (auto r = rx.try_recv()) {
      if (auto* e = std::get_if<PushEvent>(&*r)) {
        seen.emplace_back(t, e->kind());
      } else {
        lagged = true;
      }
    }
  }
}

// Switches network detail at `when` of virtual time, as SetNetworkDetail does.
asio::awaitable<void> set_detail_at(WorkRig& rig, double when, bool on) {
  const Instant at = VirtualClock::kStart + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(when));
  co_await rig.clock.sleep_until(at);
  auto guard = co_await rig.deps.shared->lock.write();
  rig.deps.shared->state.network_detail = on;
}

// With network detail off, a subscriber hears no ConnectionUpdate however long nothing changes,
// while the other pushes go on; turned on, the next scan pushes the table again, and from then on
// every scan period.
TEST(MonitorTask, NoConnectionUpdateWhileNetworkDetailIsOff) {
  WorkRig rig;
  rig.pass_time(0);
  int reads = 0;
  rig.deps.connections = each_scan([&](std::int32_t) -> platform::PlatformResult<std::vector<ConnectionInfo>> {
    ++reads;
    return std::vector<ConnectionInfo>{{"10.0.0.2", 443, 50000, NetProtocol::Tcp, TcpState::Established}};
  });
  rig.deps.shared->state.network_detail = false;  // as stored before the daemon started
  auto rx = rig.deps.push.subscribe();
  std::vector<std::pair<double, PushKind>> seen;
  bool lagged = false;
  auto task = [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (run_monitor(rig.deps) && watch_pushes(rig, rx, seen, lagged, 70.5) && set_detail_at(rig, 40.2, true) &&
              cancel_at(rig.clock, rig.deps.token, 70.5));
  };
  ASSERT_TRUE(run_monitor_virtual(rig, task(), 70.5));
  ASSERT_FALSE(lagged);

  std::vector<double> updates;
  std::size_t system_updates_while_off = 0;
  for (const auto& [t, kind] : seen) {
    if (kind == PushKind::ConnectionUpdate) updates.push_back(t);
    if (kind == PushKind::SystemStateUpdate && t <= 40.0) ++system_updates_while_off;
  }
  EXPECT_GE(system_updates_while_off, 35U);  // the daemon was busy, not stopped
  ASSERT_FALSE(updates.empty()) << "no ConnectionUpdate after network detail was turned on";
  // Nothing in the 40 s with detail off, not even a read of the connections.
  EXPECT_GT(updates.front(), 40.2);
  // The first scan comes within one scan period (10 s) after the pass that applies the switch.
  EXPECT_LE(updates.front(), 52.0);
  EXPECT_GE(updates.size(), 2U);  // and they go on
  EXPECT_EQ(static_cast<std::size_t>(reads) % 2, 0U);  // both processes read in every scan
  EXPECT_EQ(static_cast<std::size_t>(reads) / 2, updates.size());
}

}  // namespace
}  // namespace ondac::daemon::monitor::work_tests
