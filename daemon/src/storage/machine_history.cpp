/*
 * Turns stored battery, machine-state and process rows into histories with one point per time
 * bucket, doing the grouping in SQL. The `Storage` methods at the end hand `call` a lambda that
 * takes a Connection, runs the matching `machine_history` function and lifts its result into the
 * reply. Those functions share one shape: prepare a statement, bind width and range, then step
 * through the buckets in ascending order and build a point from each row. The `detail` helpers
 * decide how odd widths, NULLs and averages become field values. Only `resources` reads two
 * tables, choosing between them by row age relative to `now`.
 */
#include "storage/machine_history.hpp"

#include <algorithm>

#include "storage/mod.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

namespace ondac::storage {
namespace machine_history {
namespace detail {

// The width is a divisor in the SQL, where dividing by 0 gives NULL and would put all rows into
// one NULL group. So 0 becomes 1, 300 stays 300, and larger values stop at the biggest integer
// SQLite can hold.
std::uint64_t bucket_width(std::uint64_t bucket) {
  return std::clamp<std::uint64_t>(bucket, 1, INT64_MAX);
}

// For columns the schema lets be NULL. AVG skips NULLs, so the average is NULL only when no row of
// the bucket had a value, and that reads as 0.
std::uint64_t truncated_or_zero(const Statement& q, int column) {
  return q.opt_truncated(column).value_or(0);
}

// Averages of columns every tick writes; NULL there is a broken row and fails the call.
std::uint64_t truncated(const Statement& q, int column) {
  auto v = q.opt_truncated(column);
  if (!v) throw_error(SQLITE_MISMATCH, "column " + std::to_string(column) + " holds NULL");
  return *v;
}

// Stored thermal states: -1 Unknown, 0 Nominal ... 3 Critical. The maximum is read, so one known
// reading outweighs unknown ones.
ThermalState thermal_from_stored(std::int64_t v) {
  // This test has to come before the switch: a stored -1 would otherwise reach the default branch
  // and read as Critical.
  if (v < 0) return ThermalState::Unknown;
  switch (v) {
    case 0:
      return ThermalState::Nominal;
    case 1:
      return ThermalState::Fair;
    case 2:
      return ThermalState::Serious;
    default:
      return ThermalState::Critical;
  }
}

}  // namespace detail

// Rows are filtered by their own timestamp but labelled by bucket start, so the first point can
// lie before `since`: timestamp 1000 with width 300 gives 1000 / 300 * 300 = 900.
Result<std::vector<BatteryHistoryPoint>, SqliteError> battery(Connection& c, std::uint64_t since,
                                                              std::uint64_t until,
                                                              std::uint64_t bucket) {
  return guarded<std::vector<BatteryHistoryPoint>>([&] {
    // The cast to REAL avoids integer division: 40 of 80 gives 50.0, where integers would give 0.
    // A `max_capacity` of 0 is divided as 1, since a division by 0 would be NULL. One charging row
    // marks the whole bucket as charging.
    auto q = c.prepare(
        "SELECT (timestamp / ?1) * ?1 AS b, AVG(CAST(current_capacity AS REAL) / CASE WHEN "
        "max_capacity = 0 THEN 1 ELSE max_capacity END * 100.0), AVG(amperage), MAX(is_charging) "
        "FROM battery_events WHERE timestamp >= ?2 AND timestamp <= ?3 GROUP BY b ORDER BY b");
    q.bind_uint_clamped(1, detail::bucket_width(bucket))
        .bind_uint_clamped(2, since)
        .bind_uint_clamped(3, until);
    std::vector<BatteryHistoryPoint> out;
    while (q.step()) {
      out.push_back(BatteryHistoryPoint{q.integer<std::uint64_t>(0), q.real(1), q.real(2),
                                        q.boolean(3)});
    }
    return out;
  });
}

Result<std::vector<SystemState>, SqliteError> system_state(Connection& c, std::uint64_t since,
                                                           std::uint64_t until,
                                                           std::uint64_t bucket) {
  return guarded<std::vector<SystemState>>([&] {
    auto q = c.prepare(
        "SELECT (timestamp / ?1) * ?1 AS b, AVG(total_ram), AVG(available_ram), AVG(swap_used), "
        "AVG(swap_total), AVG(load_avg_1), AVG(load_avg_5), AVG(load_avg_15), MAX(thermal_state), "
        "AVG(active_ram), AVG(wired_ram), AVG(compressed_ram), AVG(purgeable_ram), AVG(cpu_temp), "
        "AVG(gpu_utilization) FROM system_state WHERE timestamp >= ?2 AND timestamp <= ?3 "
        "GROUP BY b ORDER BY b");
    q.bind_uint_clamped(1, detail::bucket_width(bucket))
        .bind_uint_clamped(2, since)
        .bind_uint_clamped(3, until);
    std::vector<SystemState> out;
    while (q.step()) {
      SystemState s;
      s.timestamp = q.integer<std::uint64_t>(0);
      // These four columns are NOT NULL in the schema, hence the strict reader; the memory
      // breakdown further down is nullable and uses the lenient one.
      s.total_ram = detail::truncated(q, 1);
      s.available_ram = detail::truncated(q, 2);
      s.swap_used = detail::truncated(q, 3);
      s.swap_total = detail::truncated(q, 4);
      s.load_avg = {q.real(5), q.real(6), q.real(7)};
      s.thermal_state = detail::thermal_from_stored(q.integer<std::int64_t>(8));
      s.active_ram = detail::truncated_or_zero(q, 9);
      s.wired_ram = detail::truncated_or_zero(q, 10);
      s.compressed_ram = detail::truncated_or_zero(q, 11);
      s.purgeable_ram = detail::truncated_or_zero(q, 12);
      // Temperature and GPU use stay empty when the bucket has no reading, so that a missing
      // sensor is not shown as 0.
      s.cpu_temp_celsius = q.opt_real(13);
      if (auto g = q.opt_real(14)) s.gpu_utilization = static_cast<float>(*g);
      out.push_back(std::move(s));
    }
    return out;
  });
}

// The inner queries first add up all processes of one timestamp or five-minute bucket; the outer
// one sums the flows and averages memory and score by weight. A raw timestamp weighs 30 and an
// aggregated bucket 300, so memory sums of 100 and 200 average to (100 * 30 + 200 * 300) / 330,
// about 190.9.
Result<std::vector<SystemResourcePoint>, SqliteError> resources(Connection& c,
                                                                std::uint64_t since,
                                                                std::uint64_t until,
                                                                std::uint64_t bucket,
                                                                std::uint64_t now) {
  return guarded<std::vector<SystemResourcePoint>>([&] {
    // Sums in floating point (TOTAL): an integer SUM fails the whole query past 2^63, and the
    // results are reals anyway.
    auto q = c.prepare(
        "SELECT (ts / ?1) * ?1 AS b, TOTAL(cpu), TOTAL(disk_read), TOTAL(disk_write), TOTAL(net), "
        "1.0 * SUM(mem * w) / SUM(w), 1.0 * SUM(score * w) / SUM(w), MAX(res) FROM ("
        "SELECT timestamp AS ts, TOTAL(cpu_time_delta) AS cpu, TOTAL(disk_read_delta) AS "
        "disk_read, TOTAL(disk_write_delta) AS disk_write, TOTAL(net_io_delta) AS net, "
        "TOTAL(mem_resident) AS mem, TOTAL(energy_score) AS score, ?1 AS res, ?6 AS w "
        "FROM process_snapshots WHERE timestamp >= ?2 AND timestamp <= ?3 AND timestamp >= ?4 "
        "GROUP BY timestamp "
        "UNION ALL SELECT bucket, TOTAL(sum_cpu_delta), TOTAL(sum_disk_read_delta), "
        "TOTAL(sum_disk_write_delta), TOTAL(sum_net_io_delta), TOTAL(avg_mem_resident), "
        "TOTAL(avg_score), 300, 300 FROM process_snapshots_5m WHERE bucket + 300 > ?2 "
        "AND bucket <= ?3 AND bucket >= ?5 AND bucket < ?4 GROUP BY bucket"
        ") GROUP BY b ORDER BY b");
    const auto width = detail::bucket_width(bucket);
    // ?4 divides the tables: raw rows need a timestamp at or after it, aggregated buckets must
    // start before it. An aggregated bucket counts if it overlaps the range: with `since` 1000,
    // bucket 900 ends at 1200 and is kept, bucket 600 ends at 900 and is not.
    q.bind_uint_clamped(1, width)
        .bind_uint_clamped(2, since)
        .bind_uint_clamped(3, until)
        .bind_uint_clamped(4, tiers::raw_from(now))
        .bind_uint_clamped(5, tiers::agg5m_from(now))
        .bind_int(6, 30);
    std::vector<SystemResourcePoint> out;
    while (q.step()) {
      SystemResourcePoint p;
      p.timestamp = q.integer<std::uint64_t>(0);
      p.total_cpu_ns = q.opt_real(1).value_or(0);
      p.total_disk_read = q.opt_real(2).value_or(0);
      p.total_disk_write = q.opt_real(3).value_or(0);
      p.total_net_io = q.opt_real(4).value_or(0);
      p.monitored_mem_avg = q.opt_real(5).value_or(0);
      p.monitored_score_avg = q.opt_real(6).value_or(0);
      // An aggregated bucket cannot be split, so a width of 60 reports 300 wherever such a bucket
      // took part and 60 elsewhere; a width of 3600 stays 3600.
      p.resolution_secs = std::max(q.integer<std::uint64_t>(7), width);
      out.push_back(p);
    }
    return out;
  });
}

}  // namespace machine_history

Reply<std::vector<BatteryHistoryPoint>> Storage::get_battery_history(std::uint64_t since,
                                                                    std::uint64_t until,
                                                                    std::uint64_t bucket) {
  return call<std::vector<BatteryHistoryPoint>>([=](Connection& c) {
    return lift(machine_history::battery(c, since, until, bucket));
  });
}

Reply<std::vector<SystemState>> Storage::get_system_state_history(std::uint64_t since,
                                                                 std::uint64_t until,
                                                                 std::uint64_t bucket) {
  return call<std::vector<SystemState>>([=](Connection& c) {
    return lift(machine_history::system_state(c, since, until, bucket));
  });
}

// `now` decides which table answers for which part of the range, so the same range can come back
// coarser when asked with a later `now`.
Reply<std::vector<SystemResourcePoint>> Storage::get_system_resource_history(
    std::uint64_t since, std::uint64_t until, std::uint64_t bucket, std::uint64_t now) {
  return call<std::vector<SystemResourcePoint>>([=](Connection& c) {
    return lift(machine_history::resources(c, since, until, bucket, now));
  });
}

}  // namespace ondac::storage
