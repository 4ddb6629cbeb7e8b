// The store tick, CPU minutes and host traffic: what is selected, how a process becomes a row,
// and that a failing write leaves nothing of itself and everything stored before.

#include <limits>
#include <string>

#include "history_support.hpp"
#include "storage/sqlite.hpp"

namespace ondac::storage {
namespace {

using test::ok;
using test::open_store;
using test::proc;
using test::RawDb;
using test::TempDir;
using test::tick_at;

// Checks what a stored tick, CPU minute or traffic batch leaves in the database. Two tests call
// tick::selected and host_traffic::canonical_address directly. The others hand their input to the
// StoreTest fixture's store, wait for the reply, then read the tables over a RawDb connection of
// their own, so a row is judged as SQLite holds it and not as the store reports it. RawDb joins
// columns with '|' and spells out NULL, which is why expected rows are single strings. Failures
// are provoked with triggers created over that second connection.
class TickWrites : public test::StoreTest {};

// One process, make with pid 42 and start time 1000, is tried against the reasons for storing it.
// Score 0 alone is not enough, but a single further reason is, be it a significant application or
// a matching watch.
TEST(TickSelection, ScoreSignificantAppOrWatch) {
  const std::set<std::string, std::less<>> significant{"Editor"};
  const std::optional<std::string> boot = "boot-1";
  const auto watch = [](WatchTarget t) { return Watch{1, std::move(t), 0, 100}; };
  struct Case {
    const char* what;
    std::uint8_t score;
    const char* app_key;
    std::vector<Watch> watches;
    std::optional<std::string> boot;
    bool stored;
  };
  // The rejected rows differ from an accepted one in a single input, so a failure points at the
  // comparison that broke. An instance watch names a run by pid, start time and boot:
  // 42/1000/boot-1 matches, while start time 999, boot-0 or an unknown current boot does not. A
  // pid alone would not do, because the system hands it out again after its process has ended.
  const Case cases[] = {
      {"score above 0", 1, "other", {}, boot, true},
      {"score 0, nothing else", 0, "other", {}, boot, false},
      {"score 0, significant application", 0, "Editor", {}, boot, true},
      {"significant set compares exactly", 0, "editor", {}, boot, false},
      {"whole-system watch", 0, "other", {watch(WatchTarget::all())}, boot, true},
      {"group watch on the name", 0, "other", {watch(WatchTarget::group("make"))}, boot, true},
      {"group watch differing in case", 0, "other", {watch(WatchTarget::group("Make"))}, boot,
       false},
      {"instance watch on the run", 0, "other",
       {watch(WatchTarget::instance(42, 1000, "boot-1"))}, boot, true},
      {"instance watch, other start time", 0, "other",
       {watch(WatchTarget::instance(42, 999, "boot-1"))}, boot, false},
      {"instance watch, other boot", 0, "other",
       {watch(WatchTarget::instance(42, 1000, "boot-0"))}, boot, false},
      {"instance watch, boot unknown", 0, "other",
       {watch(WatchTarget::instance(42, 1000, "boot-1"))}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto p = proc("make", 42, c.score, 1000);
    p.app_key = c.app_key;
    EXPECT_EQ(tick::selected(p, significant, c.watches, c.boot), c.stored) << c.what;
  }
  // Scored 0 over the tick but above 0 in one of its passes: stored, as the live list showed it.
  auto live = proc("make", 42, 0, 1000);
  live.scored_live = true;
  EXPECT_TRUE(tick::selected(live, significant, {}, boot));
}

// The score 0 process named watched gets in through the group watch, idle has no reason and is
// dropped. Reading by id shows insertion order: b-busy stays ahead of a-busy, so a store that
// sorted by name or score would fail here.
TEST_F(TickWrites, StoresOnlySelectedProcessesInListOrderWithTheirLabels) {
  ok(store_->add_watch(WatchTarget::group("watched"), 0, 10'000));
  auto t = tick_at(5000, {proc("b-busy", 2, 30), proc("idle", 3, 0), proc("watched", 4, 0),
                          proc("a-busy", 5, 10, 77)});
  // Labels are looked up by pid and start time together. The process a-busy has pid 5 and start
  // 77, so it takes this label; the next one, for start 78, belongs to another run of the same pid
  // and must appear nowhere.
  t.labels[{5, 77}] = SessionLabel{"cargo", "/src/x", "Agent", "Terminal"};
  t.labels[{5, 78}] = SessionLabel{"wrong-run", "", "", ""};
  ok(store_->store_tick_at(std::move(t)));

  RawDb db(dir_.db());
  EXPECT_EQ(db.rows("SELECT name, session, project, agent, started_by FROM process_snapshots "
                    "ORDER BY id"),
            (std::vector<std::string>{"b-busy||||", "watched||||",
                                      "a-busy|cargo|/src/x|Agent|Terminal"}));
}

// A tick that carries the watches it was labelled by is stored by those, not by the database's
// of the moment of the write: a watch made in between counts from the next tick, and one ended
// in between still keeps this tick's rows (which have their labels).
TEST_F(TickWrites, ATickCarryingItsWatchesIsChosenByThem) {
  // This watch stays active in the database through all three cases, so a row for in-database
  // shows that the database's watches were consulted.
  ok(store_->add_watch(WatchTarget::group("in-database"), 0, 10'000));
  const auto carried = [](std::vector<Watch> w) { return std::optional<std::vector<Watch>>(std::move(w)); };
  const struct {
    const char* what;
    std::optional<std::vector<Watch>> watches;
    // An empty list and an absent one differ: std::nullopt falls back to the database's watches,
    // while an engaged but empty vector means that no watch applies, leaving just the process with
    // a score.
    std::vector<std::string> rows;
  } cases[] = {
      {"none carried: the database's", std::nullopt, {"busy", "in-database"}},
      {"none active when read", carried({}), {"busy"}},
      {"one of its own", carried({Watch{9, WatchTarget::group("carried"), 0, 10'000}}), {"busy", "carried"}},
  };
  std::uint64_t at = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = tick_at(at, {proc("busy", 2, 30), proc("in-database", 3, 0), proc("carried", 4, 0)});
    t.watches = c.watches;
    ok(store_->store_tick_at(std::move(t)));
    RawDb db(dir_.db());
    EXPECT_EQ(db.rows("SELECT name FROM process_snapshots WHERE timestamp = " + std::to_string(at) + " ORDER BY id"),
              c.rows);
    // A separate timestamp per case lets the query above pick out that case's rows, since the
    // three cases share one store.
    at += 30;
  }
}

// Follows one process into its row, with values chosen so that swapped columns show up. CPU time
// adds the exited children, 5'000'000'000 + 2'000'000'000 = 7000000000, and disk I/O is the sum
// 100 + 20 = 120 beside its two parts. The saturated network counter does not fit SQLite's signed
// 64-bit integer and is stored as the largest one, 9223372036854775807.
TEST_F(TickWrites, ProcessRowMapping) {
  auto p = proc("worker", 42, 55, 123456);
  auto& s = p.process.sample;
  s.process_class = ProcessClass::Developer;
  s.cpu_time_delta = 5'000'000'000;
  s.exited_child_cpu_delta = 2'000'000'000;
  s.disk_read_delta = 100;
  s.disk_write_delta = 20;
  s.net_io_delta = std::numeric_limits<std::uint64_t>::max();  // a saturated counter
  s.mem_resident = 4096;
  s.ppid = 1;
  s.gpu_time_delta = 9;
  // The value 9 set just before must not reach the table: the status decides whether a measurement
  // exists, and without one the column is NULL. The task status below does the same for its whole
  // group, running_threads and priority included.
  s.status.gpu = MetricStatus::Unsupported;
  s.task.faults = 11;
  s.running_threads = 3;
  s.priority = -5;
  s.status.task = MetricStatus::Unavailable;
  s.qos.utility_ns = 13;
  s.child.elapsed_ns = 17;
  s.interval_max_phys_footprint = 19;
  auto t = tick_at(5000, {p}, 29.5);
  t.boot_session.reset();
  ok(store_->store_tick_at(std::move(t)));

  RawDb db(dir_.db());
  EXPECT_EQ(db.one("SELECT timestamp, pid, start_time, boot_session, class, energy_score, "
                   "cpu_time_delta, disk_io_delta, disk_read_delta, disk_write_delta, "
                   "net_io_delta, mem_resident, ppid, command, interval_secs, gpu_time_delta, "
                   "qos_utility_ns, child_elapsed_ns, interval_peak_footprint, "
                   "cores_performance_ns, cores_efficiency_ns FROM process_snapshots"),
            "5000|42|123456|NULL|4|55|7000000000|120|100|20|9223372036854775807|4096|1|"
            "/usr/bin/worker|29.5|NULL|13|17|19|NULL|NULL");
  // Unmeasured task counters are unknown, not zero.
  EXPECT_EQ(db.one("SELECT task_context_switches, task_faults, task_cow_faults, "
                   "task_syscalls_mach, task_syscalls_unix, task_messages_sent, "
                   "task_messages_received, running_threads, priority FROM process_snapshots"),
            "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
}

// The counterpart of the NULLs above: the same groups with their statuses left as proc sets them
// are stored with their values, including a negative priority and both halves of the core split.
TEST_F(TickWrites, MeasuredGroupsAreStored) {
  auto p = proc("worker", 42, 55);
  auto& s = p.process.sample;
  s.gpu_time_delta = 9;
  s.task.faults = 11;
  s.task.messages_received = 12;
  s.running_threads = 3;
  s.priority = -5;
  s.cores = CoreSplit{7, 8};
  ok(store_->store_tick_at(tick_at(5000, {p})));
  RawDb db(dir_.db());
  EXPECT_EQ(db.one("SELECT boot_session, gpu_time_delta, task_faults, task_messages_received, "
                   "running_threads, priority, cores_performance_ns, cores_efficiency_ns "
                   "FROM process_snapshots"),
            "boot-1|9|11|12|3|-5|7|8");
}

// The only process has score 0, so the tick has no process rows, yet the battery and system rows
// must still be written. Their readings carry times of their own, 4990 and 4995 against the tick's
// 5000, and those are what the rows must show. An unknown thermal state is stored as -1, whereas a
// missing temperature is NULL.
TEST_F(TickWrites, BatteryAndSystemRowsAreWrittenEvenWithoutProcesses) {
  auto t = tick_at(5000, {proc("idle", 3, 0)});
  t.battery = BatteryState{80, 100, 12000, -1500, true, true, std::nullopt, 300, 4990};
  t.system.total_ram = 16;
  t.system.load_avg = {1.5, 2.5, 3.5};
  t.system.thermal_state = ThermalState::Unknown;
  t.system.gpu_utilization = 0.25f;
  t.system.timestamp = 4995;
  ok(store_->store_tick_at(std::move(t)));

  RawDb db(dir_.db());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots"), "0");
  EXPECT_EQ(db.rows("SELECT timestamp, current_capacity, max_capacity, voltage, amperage, "
                    "is_charging, temperature FROM battery_events"),
            (std::vector<std::string>{"4990|80|100|12000|-1500|1|NULL"}));
  EXPECT_EQ(db.rows("SELECT timestamp, total_ram, load_avg_1, load_avg_5, load_avg_15, "
                    "thermal_state, cpu_temp, gpu_utilization FROM system_state"),
            (std::vector<std::string>{"4995|16|1.5|2.5|3.5|-1|NULL|0.25"}));
}

TEST_F(TickWrites, AMachineWithoutABatteryStoresNoBatteryRows) {
  // The state's battery as start-up leaves it when there is none: never read, timestamp 0.
  for (const std::uint64_t now : {5000u, 5030u}) {
    auto t = tick_at(now, {proc("busy", 3, 10)});
    t.battery = BatteryState{};
    // A temperature is set on purpose: it must not be enough to make the never-read battery count
    // as a reading.
    t.battery.temperature = 0.0;
    ok(store_->store_tick_at(std::move(t)));
  }
  RawDb db(dir_.db());
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM battery_events"), "0");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM system_state"), "2");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots"), "2");
}

// A tick is one unit: if its last insert fails, the inserts before it are undone too. The trigger
// fires for timestamp 2000 alone, so the ticks at 1000 and 3000 pass through the same store
// untouched.
TEST_F(TickWrites, AFailingTickLeavesNothingOfItselfAndKeepsEarlierTicks) {
  ok(store_->store_tick_at(tick_at(1000, {proc("kept", 1, 10)})));
  RawDb db(dir_.db());
  // The system row is written last: its failure must take the process and battery rows with it.
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON system_state WHEN NEW.timestamp = 2000 "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = Storage::wait(store_->store_tick_at(tick_at(2000, {proc("lost", 2, 10)})));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "sqlite error: refused");
  EXPECT_EQ(db.rows("SELECT name, timestamp FROM process_snapshots"),
            (std::vector<std::string>{"kept|1000"}));
  // The one battery row left is that of the tick at 1000; the failed tick had already inserted its
  // own when the system row was refused.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM battery_events"), "1");
  // The store carries on with the next tick.
  ok(store_->store_tick_at(tick_at(3000, {proc("next", 3, 10)})));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM process_snapshots"), "2");
}

// Writes the same minute twice and expects a merge instead of a second row. Covered seconds add
// up, 30 + 30 = 60, as do busy core seconds, 40 + 20 = 60. Peaks take the larger value: the
// system's 2.5 comes from the first write and Editor's 2.0 from the second, so neither keeping the
// first nor the last would pass. Shell is absent from the second write and keeps its row.
TEST_F(TickWrites, CpuMinutesAddUpAndKeepPeaks) {
  CpuMinute m{600, 8, 30, 40, 2.5, 4, 1, {{"Editor", {10, 1.5}}, {"Shell", {5, 0.5}}}};
  ok(store_->store_cpu_minutes({m}));
  CpuMinute again{600, 16, 30, 20, 1.0, 2, 3, {{"Editor", {6, 2.0}}}};
  ok(store_->store_cpu_minutes({again}));

  RawDb db(dir_.db());
  EXPECT_EQ(db.one("SELECT minute, cores, covered_secs, busy_core_secs, peak_busy_cores, "
                   "other_core_secs, no_row_core_secs FROM cpu_minute"),
            "600|16|60.0|60.0|2.5|6.0|4.0");
  EXPECT_EQ(db.rows("SELECT app, core_secs, peak_cores FROM cpu_minute_apps ORDER BY app"),
            (std::vector<std::string>{"Editor|16.0|2.0", "Shell|5.0|0.5"}));
}

// The minute at 60 is sound and comes first in the batch, but the refusal for the minute at 120
// must remove it as well. Both tables are checked because a minute and its applications are
// separate rows.
TEST_F(TickWrites, AFailingCpuMinuteBatchStoresNoneOfIt) {
  RawDb db(dir_.db());
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON cpu_minute_apps WHEN NEW.app = 'bad' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  CpuMinute first{60, 8, 60, 1, 1, 1, 0, {{"good", {1, 1}}}};
  CpuMinute second{120, 8, 60, 1, 1, 1, 0, {{"bad", {1, 1}}}};
  EXPECT_FALSE(Storage::wait(store_->store_cpu_minutes({first, second})));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM cpu_minute"), "0");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM cpu_minute_apps"), "0");
}

// One address must have one spelling, or its traffic would be split over several rows. Zero runs
// are shortened and hex digits lowered, an IPv4-mapped address keeps its dotted part, and text
// that does not parse comes back unchanged.
TEST(HostTrafficAddress, StandardTextForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:DB8::A", "2001:db8::a"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"not an address", "not an address"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(host_traffic::canonical_address(in), out) << in;
}

TEST_F(TickWrites, HostTrafficAddsPerBucketAndClampsToTheSignedRange) {
  const auto big = std::numeric_limits<std::uint64_t>::max();
  ok(store_->store_host_traffic({{"curl", "2001:db8::1", 10, 20}, {"curl", "10.0.0.1", big, 1}},
                                3000));
  ok(store_->store_host_traffic(
      {{"curl", "2001:0db8::0001", 5, 6}, {"curl", "10.0.0.1", 9, 9'223'372'036'854'775'800}},
      3000));
  ok(store_->store_host_traffic({{"curl", "2001:db8::1", 1, 1}}, 3300));

  RawDb db(dir_.db());
  EXPECT_EQ(db.rows("SELECT bucket, process, remote_ip, bytes_in, bytes_out FROM host_traffic_5m "
                    "ORDER BY bucket, remote_ip"),
            (std::vector<std::string>{"3000|curl|10.0.0.1|9223372036854775807|9223372036854775801",
                                      "3000|curl|2001:db8::1|15|26", "3300|curl|2001:db8::1|1|1"}));
}

}  // namespace
}  // namespace ondac::storage
