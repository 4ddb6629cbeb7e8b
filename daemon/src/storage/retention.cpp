/*
 * Folds raw process rows into five-minute rows and deletes history past its keeping time. Each of
 * the two jobs runs in one transaction that also updates the running totals through `totals`, so
 * rows and totals change together or not at all. The `Storage` methods hand the same work to the
 * free functions through `call`. A raw row has to be folded before a cleanup whose raw cut-off
 * lies above it, because the fold reads the raw table and a row deleted earlier would be missing
 * from the five-minute tier.
 */
#include "storage/retention.hpp"

#include "storage/mod.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"
#include "storage/totals.hpp"

namespace ondac::storage {

// The raw and five-minute cut-offs come from the same `tiers` functions that the history queries
// use to choose a tier, so a change there moves reading and deleting together. The initialisers
// are positional: the three equal values fill `week`, `host_traffic` and `cpu_minutes`, so
// reordering the struct's fields would silently swap cut-offs.
CleanupCutoffs CleanupCutoffs::at(std::uint64_t now) {
  const std::uint64_t week = tiers::saturating_sub(now, tiers::kWeekSecs);
  return CleanupCutoffs{tiers::raw_from(now), tiers::agg5m_from(now), week, week, week, now};
}

namespace retention {
namespace detail {

// A sum that never fails: SQLite's SUM raises "integer overflow" past 2^63, and since every run
// recomputes every group still in the raw table, one huge counter would stop the downsampling of
// the whole day. TOTAL sums in floating point (the five-minute columns are real anyway); the
// count keeps SUM's NULL for a group without values.
#define ONDAC_RETENTION_SUM(col) "CASE WHEN COUNT(" col ") > 0 THEN TOTAL(" col ") END"

// The select list must stay in the order of the insert's column list, since values are matched by
// position. The integer division puts timestamp 1234 into bucket 1200. Several rows of a group can
// share a timestamp: two processes of 100 and 300 bytes in one tick give avg_mem_resident 200,
// sample_count 2, ticks 1 and mem_per_tick 400. One row without interval_secs makes covered_secs
// NULL for its whole group, as a partial sum would understate the time covered.
constexpr const char* kDownsample =
    "INSERT OR IGNORE INTO process_snapshots_5m (bucket, name, session, project, agent, "
    "started_by, class, avg_score, max_score, avg_mem_resident, sum_cpu_delta, "
    "sum_disk_read_delta, sum_disk_write_delta, sum_net_io_delta, sum_gpu_time_delta, "
    "sum_wakeups_interrupt, sum_wakeups_pkg_idle, sum_pageins_delta, sum_logical_writes_delta, "
    "sum_child_user_time_ns, sum_child_system_time_ns, sum_child_pageins, "
    "sum_child_interrupt_wkups, sum_child_pkg_idle_wkups, sum_child_elapsed_ns, "
    "sum_qos_default_ns, sum_qos_maintenance_ns, sum_qos_background_ns, sum_qos_utility_ns, "
    "sum_qos_legacy_ns, sum_qos_user_initiated_ns, sum_qos_user_interactive_ns, "
    "sum_task_context_switches, sum_task_faults, sum_task_cow_faults, sum_task_syscalls_mach, "
    "sum_task_syscalls_unix, sum_task_messages_sent, sum_task_messages_received, "
    "sum_cores_performance_ns, sum_cores_efficiency_ns, sum_instructions, sum_cycles, "
    "sum_energy_nj, max_interval_peak_footprint, max_running_threads, max_priority, "
    "max_mem_resident, max_phys_footprint, max_peak_footprint, max_virtual_mem, max_thread_count, "
    "covered_secs, sample_count, ticks, mem_per_tick) "
    "SELECT (timestamp / 300) * 300, name, session, project, agent, started_by, MAX(class), "
    "AVG(energy_score), MAX(energy_score), AVG(mem_resident), "
    ONDAC_RETENTION_SUM("cpu_time_delta") ", "
    ONDAC_RETENTION_SUM("disk_read_delta") ", "
    ONDAC_RETENTION_SUM("disk_write_delta") ", "
    ONDAC_RETENTION_SUM("net_io_delta") ", "
    ONDAC_RETENTION_SUM("gpu_time_delta") ", "
    ONDAC_RETENTION_SUM("wakeups_interrupt") ", "
    ONDAC_RETENTION_SUM("wakeups_pkg_idle") ", "
    ONDAC_RETENTION_SUM("pageins_delta") ", "
    ONDAC_RETENTION_SUM("logical_writes_delta") ", "
    ONDAC_RETENTION_SUM("child_user_time_ns") ", "
    ONDAC_RETENTION_SUM("child_system_time_ns") ", "
    ONDAC_RETENTION_SUM("child_pageins") ", "
    ONDAC_RETENTION_SUM("child_interrupt_wkups") ", "
    ONDAC_RETENTION_SUM("child_pkg_idle_wkups") ", "
    ONDAC_RETENTION_SUM("child_elapsed_ns") ", "
    ONDAC_RETENTION_SUM("qos_default_ns") ", "
    ONDAC_RETENTION_SUM("qos_maintenance_ns") ", "
    ONDAC_RETENTION_SUM("qos_background_ns") ", "
    ONDAC_RETENTION_SUM("qos_utility_ns") ", "
    ONDAC_RETENTION_SUM("qos_legacy_ns") ", "
    ONDAC_RETENTION_SUM("qos_user_initiated_ns") ", "
    ONDAC_RETENTION_SUM("qos_user_interactive_ns") ", "
    ONDAC_RETENTION_SUM("task_context_switches") ", "
    ONDAC_RETENTION_SUM("task_faults") ", "
    ONDAC_RETENTION_SUM("task_cow_faults") ", "
    ONDAC_RETENTION_SUM("task_syscalls_mach") ", "
    ONDAC_RETENTION_SUM("task_syscalls_unix") ", "
    ONDAC_RETENTION_SUM("task_messages_sent") ", "
    ONDAC_RETENTION_SUM("task_messages_received") ", "
    ONDAC_RETENTION_SUM("cores_performance_ns") ", "
    ONDAC_RETENTION_SUM("cores_efficiency_ns") ", "
    ONDAC_RETENTION_SUM("instructions") ", "
    ONDAC_RETENTION_SUM("cycles") ", "
    ONDAC_RETENTION_SUM("energy_nj") ", "
    "MAX(interval_peak_footprint), MAX(running_threads), MAX(priority), MAX(mem_resident), "
    "MAX(phys_footprint), MAX(peak_footprint), MAX(virtual_mem), MAX(thread_count), "
    "CASE WHEN SUM(interval_secs IS NULL) > 0 THEN NULL ELSE TOTAL(interval_secs) END, "
    "COUNT(*), COUNT(DISTINCT timestamp), "
    "CASE WHEN COUNT(mem_resident) > 0 THEN TOTAL(mem_resident) / COUNT(DISTINCT timestamp) END "
    "FROM process_snapshots AS r WHERE timestamp < ?1 "
    // A group whose row exists would be ignored by the insert anyway; skipping its raw rows
    // before aggregating keeps the result and spares the fold of the whole day every run.
    "AND NOT EXISTS (SELECT 1 FROM process_snapshots_5m AS f WHERE f.bucket = "
    "(r.timestamp / 300) * 300 AND f.name = r.name AND f.session = r.session "
    "AND f.project = r.project AND f.agent = r.agent AND f.started_by = r.started_by) "
    "GROUP BY (timestamp / 300) * 300, name, session, project, agent, started_by";

#undef ONDAC_RETENTION_SUM

}  // namespace detail

// At `now` 1000 the last complete bucket is 600 to 900, so the result is 600 and that bucket waits
// for a later run. The result must lie on a bucket boundary: a cut inside a bucket would store a
// row from part of its samples, and the rest would be ignored later because the group already has
// its row.
std::uint64_t downsample_before(std::uint64_t now) {
  return tiers::floor_bucket(tiers::saturating_sub(now, tiers::kBucketSecs));
}

// Running it again with the same `before` adds no second row for a group, so a repeated run is
// harmless and returns just the groups that were new. An error before the commit leaves neither
// new rows nor changed totals.
Result<std::uint64_t, SqliteError> downsample(Connection& c, std::uint64_t before) {
  return guarded<std::uint64_t>([&] {
    Transaction tx(c);
    // Read before the insert, so that it marks the rows that were already there; read afterwards
    // it would include those added by this run.
    const std::int64_t last_id = totals::last_five_minute_id(c);
    c.prepare(detail::kDownsample).bind_uint_clamped(1, before).run();
    // SQLite's change count belongs to the latest insert, update or delete, so it is saved before
    // the totals step can run statements of its own. Ignored rows are not counted.
    const auto added = static_cast<std::uint64_t>(c.changes());
    totals::after_downsample(c, last_id, before);
    tx.commit();
    return added;
  });
}

// The deletions and the vacuum are two separate guarded steps: the first commits before the second
// starts, so a failing vacuum cannot roll the deletions back.
Result<CleanupCounts, SqliteError> cleanup(Connection& c, const CleanupCutoffs& cutoffs) {
  auto deleted = guarded<CleanupCounts>([&] {
    Transaction tx(c);
    // Each statement takes its cut-off as parameter 1. The count matters for the three tables
    // reported in `CleanupCounts`; for the others it is dropped.
    const auto remove = [&](const char* sql, std::uint64_t cutoff) {
      c.prepare(sql).bind_uint_clamped(1, cutoff).run();
      return static_cast<std::uint64_t>(c.changes());
    };
    CleanupCounts counts;
    counts.raw_rows = remove("DELETE FROM process_snapshots WHERE timestamp < ?1", cutoffs.raw);
    remove("DELETE FROM process_snapshots_5m WHERE bucket < ?1", cutoffs.five_minute);
    counts.battery_rows = remove("DELETE FROM battery_events WHERE timestamp < ?1", cutoffs.week);
    counts.system_rows = remove("DELETE FROM system_state WHERE timestamp < ?1", cutoffs.week);
    remove("DELETE FROM host_traffic_5m WHERE bucket < ?1", cutoffs.host_traffic);
    remove("DELETE FROM cpu_minute WHERE minute < ?1", cutoffs.cpu_minutes);
    remove("DELETE FROM cpu_minute_apps WHERE minute < ?1", cutoffs.cpu_minutes);
    remove("DELETE FROM action_log WHERE at < ?1", cutoffs.week);
    remove("DELETE FROM watches WHERE expires_at <= ?1", cutoffs.now);
    // Must stay inside the transaction and get the same cut-offs as the two process tables above,
    // or the totals would describe a different set of rows than the tables hold.
    totals::after_cleanup(c, cutoffs.raw, cutoffs.five_minute);
    tx.commit();
    return counts;
  });
  // After a failed deletion nothing was committed, so there are no newly freed pages to give back.
  if (!deleted) return deleted;
  auto vacuumed = guarded<std::monostate>([&] {
    c.exec("PRAGMA incremental_vacuum(500)");
    return std::monostate{};
  });
  // The caller gets the error in place of the counts, so a failure here does not mean that the
  // rows are still present.
  if (!vacuumed) return Failure{std::move(vacuumed).error()};
  return deleted;
}

}  // namespace retention

Reply<std::uint64_t> Storage::downsample(std::uint64_t before) {
  return call<std::uint64_t>(
      [before](Connection& c) { return lift(retention::downsample(c, before)); });
}

Reply<CleanupCounts> Storage::cleanup(CleanupCutoffs cutoffs) {
  return call<CleanupCounts>(
      [cutoffs](Connection& c) { return lift(retention::cleanup(c, cutoffs)); });
}

}  // namespace ondac::storage
