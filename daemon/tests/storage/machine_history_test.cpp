// Battery, machine-state and resource histories: bucket rules and the values read back.

#include <string>

#include "history_support.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

namespace ondac::storage {
namespace {

using test::ok;
using test::open_store;
using test::proc;
using test::RawDb;
using test::TempDir;
using test::tick_at;
using test::with_cpu;

class MachineHistory : public test::StoreTest {};

TEST_F(MachineHistory, BatteryBuckets) {
  RawDb db(dir_.db());
  db.exec("INSERT INTO battery_events (timestamp, current_capacity, max_capacity, voltage, "
          "amperage, is_charging) VALUES (600, 50, 100, 1, -100, 1), (630, 70, 100, 1, 300, 0), "
          "(900, 5, 0, 1, 0, 0), (1300, 1, 1, 1, 1, 0)");
  const auto ps = ok(store_->get_battery_history(600, 1200, 300));
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0], (BatteryHistoryPoint{600, 60.0, 100.0, true}));
  // A maximum capacity of 0 counts as 1 instead of dividing by zero.
  EXPECT_EQ(ps[1], (BatteryHistoryPoint{900, 500.0, 0.0, false}));
  EXPECT_TRUE(ok(store_->get_battery_history(2000, 3000, 300)).empty());
}

TEST_F(MachineHistory, SystemStateBuckets) {
  RawDb db(dir_.db());
  db.exec("INSERT INTO system_state (timestamp, total_ram, available_ram, swap_used, swap_total, "
          "load_avg_1, load_avg_5, load_avg_15, thermal_state, active_ram, cpu_temp, "
          "gpu_utilization) VALUES "
          "(600, 100, 10, 0, 0, 1, 2, 3, 0, NULL, 40, NULL), "
          "(610, 100, 21, 0, 0, 3, 4, 5, -1, NULL, 50, 0.5), "
          "(620, 100, 30, 0, 0, 2, 3, 4, 2, NULL, NULL, NULL), "
          "(900, 8, 8, 1, 2, 0, 0, 0, -1, 7, NULL, NULL)");
  const auto ps = ok(store_->get_system_state_history(0, 1000, 300));
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].timestamp, 600u);
  EXPECT_EQ(ps[0].available_ram, 20u);  // mean 20.33 truncated
  EXPECT_EQ(ps[0].load_avg, (std::array<double, 3>{2, 3, 4}));
  EXPECT_EQ(ps[0].thermal_state, ThermalState::Serious);  // Nominal, Unknown, Serious
  EXPECT_EQ(ps[0].active_ram, 0u);                        // never recorded
  EXPECT_EQ(ps[0].cpu_temp_celsius, 45.0);
  EXPECT_EQ(ps[0].gpu_utilization, 0.5f);
  EXPECT_EQ(ps[0].memory_pressure_level, std::nullopt);
  EXPECT_EQ(ps[1].thermal_state, ThermalState::Unknown);  // only unknown readings
  EXPECT_EQ(ps[1].active_ram, 7u);
  EXPECT_EQ(ps[1].cpu_temp_celsius, std::nullopt);
  EXPECT_EQ(ps[1].gpu_utilization, std::nullopt);
}

TEST_F(MachineHistory, ResourcesFromBothTiers) {
  constexpr std::uint64_t now = 1'000'000;
  constexpr std::uint64_t raw_from = tiers::raw_from(now);
  // Two processes at each of two ticks just after the raw line, one tick just before it; the
  // downsampling folds all of them, so a reader of both tiers would count the recent ones twice.
  for (std::uint64_t t : {raw_from - 30, raw_from, raw_from + 30}) {
    auto a = with_cpu(proc("a", 1, 10), 100);
    a.process.sample.mem_resident = t < raw_from ? 7000 : 1000;
    a.process.sample.net_io_delta = 1;
    auto b = with_cpu(proc("b", 2, 30), 200);
    b.process.sample.mem_resident = 3000;
    ok(store_->store_tick_at(tick_at(t, {a, b})));
  }
  ok(store_->downsample(raw_from + 300));

  const auto ps = ok(store_->get_system_resource_history(raw_from - 300, now, 1800, now));
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].timestamp, raw_from / 1800 * 1800);
  EXPECT_EQ(ps[0].resolution_secs, 1800u);
  EXPECT_EQ(ps[0].total_cpu_ns, 900.0);
  EXPECT_EQ(ps[0].total_net_io, 3.0);
  // Time-weighted: the five-minute rows (memory 10000 together) weigh 300, each tick (4000) 30.
  EXPECT_DOUBLE_EQ(ps[0].monitored_mem_avg, (10000.0 * 300 + 4000.0 * 60) / 360);
  EXPECT_DOUBLE_EQ(ps[0].monitored_score_avg, 40.0);

  const auto recent = ok(store_->get_system_resource_history(raw_from, raw_from + 60, 30, now));
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].resolution_secs, 30u);
  EXPECT_EQ(recent[1].total_cpu_ns, 300.0);

  // A tick whose rows all lack CPU time reads 0.
  RawDb db(dir_.db());
  db.exec("UPDATE process_snapshots SET cpu_time_delta = NULL WHERE timestamp = " +
          std::to_string(raw_from + 30));
  const auto nulls = ok(store_->get_system_resource_history(raw_from + 30, raw_from + 30, 30, now));
  ASSERT_EQ(nulls.size(), 1u);
  EXPECT_EQ(nulls[0].total_cpu_ns, 0.0);
  EXPECT_TRUE(ok(store_->get_system_resource_history(0, 1000, 30, now)).empty());
}

}  // namespace
}  // namespace ondac::storage
