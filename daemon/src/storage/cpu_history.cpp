/*
 * Adds CPU figures to per-minute rows and reads them back as means over a range. `store_minutes`
 * accumulates, `totals` sums the rows, and `into_means` divides by the covered seconds. Between
 * the last two, the mean fields of `CpuHistory` hold core-seconds, not cores, so a result of
 * `totals` is not ready to show.
 */
#include "storage/cpu_history.hpp"

#include "storage/mod.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"

#include <algorithm>

namespace ondac::storage {
namespace cpu_history {

Result<std::monostate, SqliteError> store_minutes(Connection& c,
                                                  const std::vector<CpuMinute>& minutes) {
  return guarded<std::monostate>([&] {
    // The batch and its app rows are committed together. The upserts add, so sending a half-stored
    // batch again would count its first minutes twice.
    Transaction tx(c);
    // A minute that already has a row grows: parts covering 20 and 40 seconds give 60. Peaks keep
    // the higher value, and `cores` takes the latest.
    auto minute = c.cached(
        "INSERT INTO cpu_minute (minute, cores, covered_secs, busy_core_secs, peak_busy_cores, "
        "other_core_secs, no_row_core_secs) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT (minute) DO UPDATE SET cores = excluded.cores, "
        "covered_secs = covered_secs + excluded.covered_secs, "
        "busy_core_secs = busy_core_secs + excluded.busy_core_secs, "
        "peak_busy_cores = MAX(peak_busy_cores, excluded.peak_busy_cores), "
        "other_core_secs = other_core_secs + excluded.other_core_secs, "
        "no_row_core_secs = no_row_core_secs + excluded.no_row_core_secs");
    auto app = c.cached(
        "INSERT INTO cpu_minute_apps (minute, app, core_secs, peak_cores) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (minute, app) DO UPDATE SET core_secs = core_secs + excluded.core_secs, "
        "peak_cores = MAX(peak_cores, excluded.peak_cores)");
    for (const auto& m : minutes) {
      // The statement is reused for each minute, and SQLite accepts new bindings only after a
      // reset.
      minute.reset();
      minute.bind_uint_clamped(1, m.minute)
          .bind_int(2, m.cores)
          .bind_real(3, m.covered_secs)
          .bind_real(4, m.busy_core_secs)
          .bind_real(5, m.peak_busy_cores)
          .bind_real(6, m.other_core_secs)
          .bind_real(7, m.no_row_core_secs)
          .run();
      for (const auto& [name, use] : m.apps) {  // the map is in name order
        app.reset();
        app.bind_uint_clamped(1, m.minute)
            .bind_text(2, name)
            .bind_real(3, use.core_secs)
            .bind_real(4, use.peak_cores)
            .run();
      }
    }
    tx.commit();
    return std::monostate{};
  });
}

Result<cpu::CpuHistory, SqliteError> totals(Connection& c, std::uint64_t since,
                                            std::uint64_t until, std::uint64_t now) {
  return guarded<cpu::CpuHistory>([&] {
    cpu::CpuHistory h;
    // The start is moved up to at most `kWeekSecs` before `now`, and the result carries the moved
    // start.
    h.since = std::max(since, tiers::saturating_sub(now, tiers::kWeekSecs));
    h.until = until;
    // A minute counts whole when any part of it lies in the range.
    const auto bind_range = [&](Statement& q) {
      // With a start of 90 and an end of 120, the minute at 60 counts (60 + 60 > 90), as does the
      // one at 120; the minute at 0 does not.
      q.bind_int(1, 60).bind_uint_clamped(2, h.since).bind_uint_clamped(3, until);
    };
    auto sums = c.prepare(
        "SELECT COALESCE(MAX(cores), 0), COALESCE(SUM(covered_secs), 0), "
        "COALESCE(SUM(busy_core_secs), 0), COALESCE(SUM(other_core_secs), 0), "
        "COALESCE(SUM(no_row_core_secs), 0) FROM cpu_minute WHERE minute + ?1 > ?2 "
        "AND minute <= ?3");
    bind_range(sums);
    if (!sums.step()) return h;
    h.cores = sums.integer<std::uint32_t>(0);
    h.covered_secs = sums.real(1);
    h.busy_cores = sums.real(2);
    h.other_cores = sums.real(3);
    h.no_row_cores = sums.real(4);
    // Without covered time the peak and the apps stay empty; `into_means` makes the same test
    // before it divides.
    if (!(h.covered_secs > 0)) return h;

    // Of equal peaks the earliest minute is reported.
    auto peak = c.prepare(
        "SELECT peak_busy_cores, minute FROM cpu_minute WHERE minute + ?1 > ?2 AND minute <= ?3 "
        "ORDER BY peak_busy_cores DESC, minute ASC LIMIT 1");
    bind_range(peak);
    if (peak.step()) {
      h.peak_busy_cores = peak.real(0);
      h.peak_busy_at = peak.integer<std::uint64_t>(1);
    }
    // The bare `minute` comes from the row holding MAX(peak_cores).
    auto apps = c.cached(
        "SELECT app, SUM(core_secs) AS cs, MAX(peak_cores), minute FROM cpu_minute_apps "
        "WHERE minute + ?1 > ?2 AND minute <= ?3 GROUP BY app ORDER BY cs DESC, app ASC");
    // `into_means` relies on this query's order: it keeps the first apps and folds the rest, so
    // the largest must come first.
    bind_range(apps);
    while (apps.step()) {
      h.apps.push_back(cpu::AppCpuHistory{apps.text(0), apps.real(1), apps.real(2),
                                          apps.integer<std::uint64_t>(3)});
    }
    return h;
  });
}

cpu::CpuHistory into_means(cpu::CpuHistory h, std::size_t top_n) {
  if (!(h.covered_secs > 0)) return h;
  if (h.apps.size() > top_n) {
    // Folding comes before the division, while both sides are core-seconds. With 100 covered
    // seconds, apps of 50, 30 and 20, others at 10 and `top_n` 2, the others become 30, and the
    // means are 0.5, 0.3 and 0.3 cores.
    for (std::size_t i = top_n; i < h.apps.size(); ++i) h.other_cores += h.apps[i].cores;
    h.apps.resize(top_n);
  }
  h.busy_cores /= h.covered_secs;
  h.other_cores /= h.covered_secs;
  h.no_row_cores /= h.covered_secs;
  for (auto& app : h.apps) app.cores /= h.covered_secs;
  return h;
}

}  // namespace cpu_history

Reply<Done> Storage::store_cpu_minutes(std::vector<CpuMinute> minutes) {
  return call<Done>([minutes = std::move(minutes)](Connection& c) {
    return lift(cpu_history::store_minutes(c, minutes));
  });
}

Reply<cpu::CpuHistory> Storage::get_cpu_history(std::uint64_t since, std::uint64_t until,
                                               std::uint32_t top_n, std::uint64_t now) {
  // The totals are read on the database thread; the means are taken from them as they arrive.
  auto [tx, rx] = sync::oneshot<Result<cpu::CpuHistory, StorageError>>();
  call<cpu::CpuHistory>([=](Connection& c) {
    return lift(cpu_history::totals(c, since, until, now));
  }).on_ready([sender = std::make_shared<decltype(tx)>(std::move(tx)), top_n](auto reply) {
    auto r = settle<cpu::CpuHistory, StorageError>(std::move(reply));
    // Only a successful result is converted; an error is sent on as it is, so the receiver gets an
    // answer either way.
    if (r) r = cpu_history::into_means(std::move(r).value(), top_n);
    sender->send(std::move(r));
  });
  return std::move(rx);
}

}  // namespace ondac::storage
