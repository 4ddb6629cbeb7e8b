/*
 * Keeps the list of watches, each asking for the history of one process name, one process run or
 * everything until it expires, and reports what they have recorded. The functions in `watches`
 * work on a connection, and `guarded` turns a thrown `SqliteError` into a failed result. The
 * `Storage` methods at the end wrap them in closures passed to `call`. `add` and `row_to_watch`
 * must agree on how a target is spread over the table's columns, and `list` and `add` both start
 * from the active watches only.
 */
#include "storage/watches.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "lib/json_sink.hpp"
#include "storage/mod.hpp"
#include "storage/sqlite.hpp"

namespace ondac::storage {

// ---- records ----------------------------------------------------------------------------------

Result<std::monostate, WatchError> WatchTarget::validate() const {
  if (const auto* g = std::get_if<Group>(&target)) {
    // The limit counts bytes, not characters, so a name with multi-byte characters reaches it
    // sooner.
    if (g->name.empty() || g->name.size() > kMaxNameBytes) {
      return Failure{WatchError::invalid(fmt::format("name must be 1 to {} bytes", kMaxNameBytes))};
    }
  } else if (const auto* i = std::get_if<Instance>(&target)) {
    if (i->pid < 1) return Failure{WatchError::invalid("pid must be positive")};
    // The value is stored in a signed 64-bit SQLite integer, so 2^63 is the first start time
    // refused.
    if (!std::in_range<std::int64_t>(i->start_time)) {
      return Failure{WatchError::invalid("start_time is beyond the supported range")};
    }
  }
  return std::monostate{};
}

// The `kind` member tells a reader which other members to expect; a target for everything carries
// no more than that.
void write_json(JsonSink& s, const WatchTarget& v) {
  s.begin_object();
  if (const auto* g = std::get_if<WatchTarget::Group>(&v.target)) {
    member(s, "kind", "group");
    member(s, "name", g->name);
  } else if (const auto* i = std::get_if<WatchTarget::Instance>(&v.target)) {
    member(s, "kind", "instance");
    member(s, "boot_session", i->boot_session);
    member(s, "pid", i->pid);
    member(s, "start_time", i->start_time);
  } else {
    member(s, "kind", "all");
  }
  s.end_object();
}

void write_json(JsonSink& s, const Watch& v) {
  s.begin_object();
  member(s, "id", v.id);
  member(s, "target", v.target);
  member(s, "created_at", v.created_at);
  member(s, "expires_at", v.expires_at);
  s.end_object();
}

// The watch's own members are written inline beside the figures, not as a nested object.
void write_json(JsonSink& s, const WatchSummary& v) {
  s.begin_object();
  member(s, "id", v.watch.id);
  member(s, "target", v.watch.target);
  member(s, "created_at", v.watch.created_at);
  member(s, "expires_at", v.watch.expires_at);
  member(s, "samples", v.samples);
  member(s, "first_sample_at", v.first_sample_at);
  member(s, "last_sample_at", v.last_sample_at);
  member(s, "bytes", v.bytes);
  s.end_object();
}

void write_json(JsonSink& s, const RecordingCost& v) {
  s.begin_object();
  member(s, "bytes_per_hour", v.bytes_per_hour);
  member(s, "bytes_per_row", v.bytes_per_row);
  member(s, "processes", v.processes);
  member(s, "rows_per_hour", v.rows_per_hour);
  member(s, "ticks_per_hour", v.ticks_per_hour);
  s.end_object();
}

std::string WatchError::message() const {
  switch (kind_) {
    case Kind::Storage:
      // An error of this kind must carry its storage error, which supplies the text.
      return storage_->message();
    case Kind::Invalid:
      return message_;
    case Kind::TooMany:
      return fmt::format("{} watches are already active", watches::kMaxActive);
  }
  return message_;
}

namespace watches {
namespace {

// `row_to_watch` reads these columns by position, so the order here and the indexes there must
// change together. A watch whose `expires_at` equals the given time is no longer active.
constexpr std::string_view kActive =
    "SELECT id, name, pid, start_time, boot_session, created_at, expires_at, all_processes "
    "FROM watches WHERE expires_at > ?1 ORDER BY id";

// Rounds to the nearest whole number, saturating at the ends of the unsigned 64-bit range.
std::uint64_t round_saturating(double x) {
  // Written as a negation so that NaN gives 0 as well.
  if (!(x > 0)) return 0;
  const double r = std::round(x);
  // Converting a double of 2^64 or more to the integer type is undefined, so the limit is tested
  // before the cast.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

// Throws on a database error, so callers run it inside `guarded`. `add` also needs it inside its
// own transaction.
std::vector<Watch> read_active(Connection& c, std::uint64_t now) {
  auto q = c.cached(kActive);
  q.bind_uint(1, now);
  std::vector<Watch> out;
  while (q.step()) out.push_back(row_to_watch(q));
  return out;
}

}  // namespace

RecordingCost recording_cost(std::uint64_t processes, std::optional<double> bytes_per_row) {
  RecordingCost cost;
  cost.processes = processes;
  cost.ticks_per_hour = kTicksPerHour;
  cost.rows_per_hour = saturating_mul(processes, kTicksPerHour);
  cost.bytes_per_row = bytes_per_row;
  if (bytes_per_row) {
    // Computed in floating point from the unrounded row size and rounded once at the end. When the
    // row size is unknown, the hourly bytes stay unset instead of becoming 0.
    cost.bytes_per_hour = round_saturating(*bytes_per_row * static_cast<double>(processes) *
                                           static_cast<double>(kTicksPerHour));
  }
  return cost;
}

// A stored pid marks an instance, then the flag marks everything, and what is left is a group. The
// name is read only in that last case, as it is NULL for the other two.
Watch row_to_watch(const Statement& row) {
  Watch w;
  if (!row.is_null(2)) {
    w.target = WatchTarget::instance(row.integer<std::int32_t>(2),
                                     row.integer<std::uint64_t>(3), row.text(4));
  } else if (row.boolean(7)) {
    w.target = WatchTarget::all();
  } else {
    w.target = WatchTarget::group(row.text(1));
  }
  w.id = row.integer<std::int64_t>(0);
  w.created_at = row.integer<std::uint64_t>(5);
  w.expires_at = row.integer<std::uint64_t>(6);
  return w;
}

Result<std::vector<Watch>, SqliteError> active_watches(Connection& c, std::uint64_t now) {
  return guarded<std::vector<Watch>>([&] { return read_active(c, now); });
}

// Adds a watch, or extends the active one with the same target. Reading and writing share one
// transaction, so the duplicate check and the limit hold for the state that is written to. An
// expired watch is not found here, so its target gets a new row with a new creation time.
Result<Watch, WatchError> add(Connection& c, const WatchTarget& target, std::uint64_t now,
                              std::uint64_t expires_at) {
  std::optional<Watch> result;
  bool too_many = false;
  auto done = guarded<std::monostate>([&] {
    Transaction tx(c);
    auto active = read_active(c, now);
    for (auto& w : active) {
      // The search comes before the limit check, so an existing watch can be extended even when
      // the list is full. An expiry of 500 stays 500 when 400 is asked for and becomes 900 when
      // 900 is.
      if (w.target != target) continue;
      // An extension never shortens a watch.
      c.prepare("UPDATE watches SET expires_at = MAX(expires_at, ?2) WHERE id = ?1")
          .bind_int(1, w.id)
          .bind_uint(2, expires_at)
          .run();
      w.expires_at = std::max(w.expires_at, expires_at);
      result = std::move(w);
      break;
    }
    if (!result) {
      if (active.size() >= kMaxActive) {
        // Reaching the limit is no database error, so it leaves the closure through a flag and
        // becomes its own failure below.
        too_many = true;
        return std::monostate{};  // nothing written; the guard rolls the empty transaction back
      }
      auto insert = c.prepare(
          "INSERT INTO watches (name, pid, start_time, boot_session, created_at, expires_at, "
          "all_processes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      // Columns that do not belong to the target's kind must be NULL, because `row_to_watch` tells
      // the kinds apart by that.
      insert.bind_null(1).bind_null(2).bind_null(3).bind_null(4);
      bool all = false;
      if (const auto* g = std::get_if<WatchTarget::Group>(&target.target)) {
        insert.bind_text(1, g->name);
      } else if (const auto* i = std::get_if<WatchTarget::Instance>(&target.target)) {
        insert.bind_int(2, i->pid).bind_uint(3, i->start_time).bind_text(4, i->boot_session);
      } else {
        all = true;
      }
      insert.bind_uint(5, now).bind_uint(6, expires_at).bind_int(7, all ? 1 : 0).run();
      result = Watch{c.last_insert_rowid(), target, now, expires_at};
    }
    tx.commit();
    return std::monostate{};
  });
  if (!done) return Failure{WatchError(StorageError::sqlite(std::move(done).error()))};
  if (too_many) return Failure{WatchError::too_many()};
  // Set on every path that gets here: either a watch was extended or a new one was inserted.
  return std::move(*result);
}

Result<bool, SqliteError> remove(Connection& c, std::int64_t id) {
  return guarded<bool>([&] {
    c.prepare("DELETE FROM watches WHERE id = ?1").bind_int(1, id).run();
    // False means that no watch had this id.
    return c.changes() > 0;
  });
}

Result<std::vector<WatchSummary>, SqliteError> list(Connection& c, std::uint64_t now,
                                                    RowSizeCache& cache,
                                                    std::chrono::steady_clock::time_point instant) {
  return guarded<std::vector<WatchSummary>>([&] {
    // A NULL parameter switches its condition off, so one statement serves all kinds: a group
    // binds the name, an instance binds the other three, and a watch on everything binds none.
    // Rows older than the watch are not counted.
    auto count = c.prepare(
        "SELECT COUNT(*), MIN(timestamp), MAX(timestamp) FROM process_snapshots "
        "WHERE timestamp >= ?1 AND (?2 IS NULL OR name IS ?2) AND (?3 IS NULL OR pid IS ?3) "
        "AND (?4 IS NULL OR start_time IS ?4) AND (?5 IS NULL OR boot_session IS ?5)");
    std::vector<WatchSummary> out;
    bool row_bytes_asked = false;
    std::optional<double> row_bytes;
    for (auto& w : read_active(c, now)) {
      WatchSummary summary{std::move(w), 0, std::nullopt, std::nullopt, std::nullopt};
      count.reset();
      count.bind_uint(1, summary.watch.created_at);
      // Resetting a SQLite statement keeps its bindings. Without these NULLs, a group listed after
      // an instance would still be filtered by that instance's pid.
      count.bind_null(2).bind_null(3).bind_null(4).bind_null(5);
      const auto& t = summary.watch.target.target;
      if (const auto* g = std::get_if<WatchTarget::Group>(&t)) {
        count.bind_text(2, g->name);
      } else if (const auto* i = std::get_if<WatchTarget::Instance>(&t)) {
        count.bind_int(3, i->pid).bind_uint(4, i->start_time).bind_text(5, i->boot_session);
      }
      if (count.step()) {
        summary.samples = count.integer<std::uint64_t>(0);
        // With no matching rows both times stay unset.
        if (summary.samples > 0) {
          summary.first_sample_at = count.opt_integer<std::uint64_t>(1);
          summary.last_sample_at = count.opt_integer<std::uint64_t>(2);
        }
      }
      if (std::holds_alternative<WatchTarget::All>(t)) {
        // A failed measurement is not cached, so this flag keeps a listing with several such
        // watches from repeating it. If the size is unknown, `bytes` stays unset.
        if (!row_bytes_asked) {
          row_bytes_asked = true;
          row_bytes = cached_row_bytes(c, cache, instant);
        }
        if (row_bytes) {
          summary.bytes = round_saturating(*row_bytes * static_cast<double>(summary.samples));
        }
      }
      out.push_back(std::move(summary));
    }
    return out;
  });
}

// Divides the pages of the table and its indexes by the row count: 4096000 bytes over 10000 rows
// give 409.6. An empty table gives no figure, which also avoids dividing by zero. A SQLite build
// without `dbstat` ends in the catch below.
std::optional<double> measured_row_bytes(Connection& c) {
  try {
    std::int64_t rows = 0;
    {
      auto q = c.prepare("SELECT COUNT(*) FROM process_snapshots");
      if (!q.step()) return std::nullopt;
      rows = q.integer<std::int64_t>(0);
    }
    if (rows <= 0) return std::nullopt;
    auto q = c.prepare(
        "SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name IN "
        "(SELECT name FROM sqlite_master WHERE tbl_name = 'process_snapshots')");
    if (!q.step()) return std::nullopt;
    const double bytes = q.real(0);
    if (bytes < 1) return std::nullopt;
    return bytes / static_cast<double>(rows);
  } catch (const SqliteError&) {
    return std::nullopt;  // a failed measurement only leaves the size unknown
  }
}

std::optional<double> cached_row_bytes(Connection& c, RowSizeCache& cache,
                                       std::chrono::steady_clock::time_point instant) {
  // Held during the measurement too, so concurrent callers wait for one result instead of each
  // scanning the database.
  std::lock_guard lock(cache.mutex);
  if (cache.measured && instant - cache.measured->first < kRowSizeMaxAge) {
    return cache.measured->second;
  }
  auto measured = measured_row_bytes(c);
  // Only a success is stored; after a failure the next call measures again.
  if (measured) cache.measured = std::pair{instant, *measured};
  return measured;
}

}  // namespace watches

// ---- operations -------------------------------------------------------------------------------

Reply<Watch, WatchError> Storage::add_watch(WatchTarget target, std::uint64_t now,
                                            std::uint64_t expires_at) {
  // The closure owns its copy of the target, so it does not depend on the caller's argument
  // staying alive.
  return call<Watch, WatchError>([target = std::move(target), now, expires_at](Connection& c) {
    return watches::add(c, target, now, expires_at);
  });
}

Reply<bool> Storage::remove_watch(std::int64_t id) {
  return call<bool>([id](Connection& c) { return lift(watches::remove(c, id)); });
}

Reply<std::vector<Watch>> Storage::active_watches(std::uint64_t now) {
  return call<std::vector<Watch>>(
      [now](Connection& c) { return lift(watches::active_watches(c, now)); });
}

Reply<std::vector<WatchSummary>> Storage::list_watches(std::uint64_t now) {
  // Captures the cache itself rather than `this`, so listings share one measurement. The clock is
  // read when the closure runs, not when it is created.
  return call<std::vector<WatchSummary>>([now, cache = row_size_](Connection& c) {
    return lift(watches::list(c, now, *cache, std::chrono::steady_clock::now()));
  });
}

Reply<std::optional<double>> Storage::bytes_per_snapshot_row() {
  // Measures afresh on each call, without the cache. A failed measurement arrives as an empty
  // value, not as an error.
  return call<std::optional<double>>([](Connection& c) -> Result<std::optional<double>, StorageError> {
    return watches::measured_row_bytes(c);
  });
}

}  // namespace ondac::storage
