/*
 * Saves one tick of process, battery and system readings. The store function picks the processes
 * that get a row, turns each into a SnapshotRow, and then in a single transaction inserts those
 * rows, runs the totals step and adds the battery and system rows, so a failed write undoes the
 * whole tick. Snapshot values are bound by position, so kSnapshotColumns and bind_row must follow
 * the same order. A SnapshotRow points into the StoreTick, which must therefore stay in place
 * until the inserts are done. The Storage methods at the end run store in a closure that owns the
 * tick.
 */
#include "storage/tick.hpp"

#include <array>
#include <string_view>

#include "storage/mod.hpp"
#include "storage/sqlite.hpp"
#include "storage/totals.hpp"

namespace ondac::storage {

// Keeps the addresses of process and boot_session, so neither may be a temporary. Labels stay at
// their defaults until in_session fills them.
SnapshotRow SnapshotRow::from(const ScoredProcess& process, std::uint64_t timestamp,
                              const std::optional<std::string>& boot_session,
                              double covered_secs) {
  return SnapshotRow{&process, {}, &boot_session, timestamp, covered_secs};
}

double SnapshotRow::covered(const TickProcess& p, const StoreTick& tick) {
  // The process's own span wins when it is above 0: with 4 for the process and 10 for the tick the
  // result is 4, with 0 and 10 it is 10.
  return p.covered_secs > 0 ? p.covered_secs : tick.covered_secs;
}

SnapshotRow SnapshotRow::in_session(SnapshotRow row, const SessionLabels& labels) {
  const auto& s = row.process->sample;
  // The start time is part of the key because the system reuses pids; a process without an entry
  // keeps its labels unchanged.
  if (auto it = labels.find({s.pid, s.start_time}); it != labels.end()) row.labels = it->second;
  return row;
}

namespace tick {
namespace detail {

// Column order of the insert; the parameters are bound by position in this order.
constexpr std::array<std::string_view, 57> kSnapshotColumns{
    "timestamp",
    "pid",
    "start_time",
    "boot_session",
    "session",
    "project",
    "agent",
    "started_by",
    "name",
    "class",
    "energy_score",
    "cpu_time_delta",
    "disk_io_delta",
    "disk_read_delta",
    "disk_write_delta",
    "net_io_delta",
    "mem_resident",
    "thread_count",
    "virtual_mem",
    "ppid",
    "command",
    "phys_footprint",
    "peak_footprint",
    "instructions",
    "cycles",
    "energy_nj",
    "interval_secs",
    "gpu_time_delta",
    "wakeups_interrupt",
    "wakeups_pkg_idle",
    "pageins_delta",
    "logical_writes_delta",
    "child_user_time_ns",
    "child_system_time_ns",
    "child_pageins",
    "child_interrupt_wkups",
    "child_pkg_idle_wkups",
    "child_elapsed_ns",
    "qos_default_ns",
    "qos_maintenance_ns",
    "qos_background_ns",
    "qos_utility_ns",
    "qos_legacy_ns",
    "qos_user_initiated_ns",
    "qos_user_interactive_ns",
    "task_context_switches",
    "task_faults",
    "task_cow_faults",
    "task_syscalls_mach",
    "task_syscalls_unix",
    "task_messages_sent",
    "task_messages_received",
    "cores_performance_ns",
    "cores_efficiency_ns",
    "interval_peak_footprint",
    "running_threads",
    "priority",
};

const std::string& snapshot_insert_sql() {
  // Built on the first call and then shared, so Connection::cached finds the same text each time.
  // SQLite numbers new parameter names from left to right, which makes :timestamp parameter 1 and
  // :pid parameter 2, as positional binding needs.
  static const std::string sql = [] {
    std::string columns, values;
    for (const auto c : kSnapshotColumns) {
      if (!columns.empty()) {
        columns += ", ";
        values += ", ";
      }
      columns += c;
      values += ':';
      values += c;
    }
    return "INSERT INTO process_snapshots (" + columns + ") VALUES (" + values + ")";
  }();
  return sql;
}

// A sum past the end stays at UINT64_MAX instead of wrapping to a small number; Binder::u then
// stores it as the largest signed 64-bit integer.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return UINT64_MAX;
  return out;
}

// Binds parameters in column order.
class Binder {
 public:
  explicit Binder(Statement& s) : s_(s) {}
  void u(std::uint64_t v) { s_.bind_uint_clamped(next(), v); }
  void i(std::int64_t v) { s_.bind_int(next(), v); }
  void real(double v) { s_.bind_real(next(), v); }
  void text(std::string_view v) { s_.bind_text(next(), v); }
  void opt_text(const std::optional<std::string>& v) { s_.bind_opt_text(next(), v); }
  void null() { s_.bind_null(next()); }
  // NULL marks a metric that was not measured, which keeps it apart from a measured 0.
  void u_if(bool known, std::uint64_t v) { known ? u(v) : null(); }
  int count() const { return index_; }

 private:
  // A field without a value must still take its index through null(); skipping it would shift the
  // later values by one column.
  int next() { return ++index_; }
  Statement& s_;
  int index_ = 0;
};

void bind_row(Statement& q, const SnapshotRow& row) {
  const auto& s = row.process->sample;
  const bool task = s.status.task == MetricStatus::Measured;
  Binder b(q);
  b.u(row.timestamp);
  b.i(s.pid);
  b.u(s.start_time);
  b.opt_text(*row.boot_session);
  b.text(row.labels.session);
  b.text(row.labels.project);
  b.text(row.labels.agent);
  b.text(row.labels.started_by);
  b.text(s.name);
  // The class is stored as its enumerator's number, so renumbering the enum would change what
  // existing rows mean.
  b.i(static_cast<std::int64_t>(s.process_class));
  b.i(row.process->score.total);
  // The children's CPU is part of what the process cost over the tick.
  b.u(saturating_add(s.cpu_time_delta, s.exited_child_cpu_delta));
  // A read delta of 3 and a write delta of 4 store 7 here, then 3 and 4 in the next two columns.
  b.u(saturating_add(s.disk_read_delta, s.disk_write_delta));
  b.u(s.disk_read_delta);
  b.u(s.disk_write_delta);
  b.u(s.net_io_delta);
  b.u(s.mem_resident);
  b.u(s.thread_count);
  b.u(s.virtual_mem);
  b.i(s.ppid);
  b.text(s.command);
  b.u(s.phys_footprint);
  b.u(s.peak_footprint);
  b.u(s.instructions);
  b.u(s.cycles);
  b.u(s.energy_nj);
  b.real(row.interval_secs);
  b.u_if(s.status.gpu == MetricStatus::Measured, s.gpu_time_delta);
  b.u(s.wakeups.interrupt);
  b.u(s.wakeups.pkg_idle);
  b.u(s.pageins_delta);
  b.u(s.logical_writes_delta);
  b.u(s.child.user_time_ns);
  b.u(s.child.system_time_ns);
  b.u(s.child.pageins);
  b.u(s.child.interrupt_wkups);
  b.u(s.child.pkg_idle_wkups);
  b.u(s.child.elapsed_ns);
  b.u(s.qos.default_ns);
  b.u(s.qos.maintenance_ns);
  b.u(s.qos.background_ns);
  b.u(s.qos.utility_ns);
  b.u(s.qos.legacy_ns);
  b.u(s.qos.user_initiated_ns);
  b.u(s.qos.user_interactive_ns);
  b.u_if(task, s.task.context_switches);
  b.u_if(task, s.task.faults);
  b.u_if(task, s.task.cow_faults);
  b.u_if(task, s.task.syscalls_mach);
  b.u_if(task, s.task.syscalls_unix);
  b.u_if(task, s.task.messages_sent);
  b.u_if(task, s.task.messages_received);
  // The argument is evaluated before u_if looks at the flag, so the inner test is needed to avoid
  // dereferencing an empty optional; its 0 is not stored.
  b.u_if(s.cores.has_value(), s.cores ? s.cores->performance_ns : 0);
  b.u_if(s.cores.has_value(), s.cores ? s.cores->efficiency_ns : 0);
  b.u(s.interval_max_phys_footprint);
  b.u_if(task, s.running_threads);
  if (task) {
    b.i(s.priority);
  } else {
    b.null();
  }
}

// These numbers end up in the database, so a state must keep its number. Leaving out a default
// case lets the compiler warn about an unhandled state; the last return covers values outside the
// enum.
std::int64_t thermal_number(ThermalState t) {
  switch (t) {
    case ThermalState::Nominal:
      return 0;
    case ThermalState::Fair:
      return 1;
    case ThermalState::Serious:
      return 2;
    case ThermalState::Critical:
      return 3;
    case ThermalState::Unknown:
      return -1;
  }
  return -1;
}

void insert_battery(Connection& c, const BatteryState& b) {
  auto q = c.cached(
      "INSERT INTO battery_events (timestamp, current_capacity, max_capacity, voltage, amperage, "
      "is_charging, temperature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  q.bind_uint_clamped(1, b.timestamp)
      .bind_int(2, b.current_capacity)
      .bind_int(3, b.max_capacity)
      .bind_int(4, b.voltage)
      .bind_int(5, b.amperage)
      .bind_int(6, b.is_charging ? 1 : 0);
  if (b.temperature) {
    q.bind_real(7, *b.temperature);
  } else {
    q.bind_null(7);
  }
  q.run();
}

void insert_system(Connection& c, const SystemState& s) {
  auto q = c.cached(
      "INSERT INTO system_state (timestamp, total_ram, available_ram, swap_used, swap_total, "
      "load_avg_1, load_avg_5, load_avg_15, thermal_state, active_ram, wired_ram, compressed_ram, "
      "purgeable_ram, cpu_temp, gpu_utilization) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  q.bind_uint_clamped(1, s.timestamp)
      .bind_uint_clamped(2, s.total_ram)
      .bind_uint_clamped(3, s.available_ram)
      .bind_uint_clamped(4, s.swap_used)
      .bind_uint_clamped(5, s.swap_total)
      .bind_real(6, s.load_avg[0])
      .bind_real(7, s.load_avg[1])
      .bind_real(8, s.load_avg[2])
      .bind_int(9, thermal_number(s.thermal_state))
      .bind_uint_clamped(10, s.active_ram)
      .bind_uint_clamped(11, s.wired_ram)
      .bind_uint_clamped(12, s.compressed_ram)
      .bind_uint_clamped(13, s.purgeable_ram);
  if (s.cpu_temp_celsius) {
    q.bind_real(14, *s.cpu_temp_celsius);
  } else {
    q.bind_null(14);
  }
  if (s.gpu_utilization) {
    q.bind_real(15, static_cast<double>(*s.gpu_utilization));
  } else {
    q.bind_null(15);
  }
  q.run();
}

}  // namespace detail

// One matching watch is enough, and an empty list matches nothing. An instance needs pid, start
// time and boot session to agree, so a reused pid does not match, and without a known boot session
// no instance watch can match.
bool watched(const ProcessSample& sample, const std::vector<Watch>& watches,
             const std::optional<std::string>& boot_session) {
  for (const auto& w : watches) {
    if (std::holds_alternative<WatchTarget::All>(w.target.target)) return true;
    if (const auto* g = std::get_if<WatchTarget::Group>(&w.target.target)) {
      if (g->name == sample.name) return true;
    } else if (const auto* i = std::get_if<WatchTarget::Instance>(&w.target.target)) {
      if (boot_session && i->pid == sample.pid && i->start_time == sample.start_time &&
          i->boot_session == *boot_session) {
        return true;
      }
    }
  }
  return false;
}

bool selected(const ScoredProcess& process, std::string_view app_key, bool scored_live,
              const std::set<std::string, std::less<>>& significant_apps, const std::vector<Watch>& watches,
              const std::optional<std::string>& boot_session) {
  // Any one reason is enough. The watch test may walk the whole list, so it comes last and runs
  // only when the others say no.
  return process.score.total != 0 || scored_live || significant_apps.contains(app_key) ||
         watched(process.sample, watches, boot_session);
}

bool selected(const TickProcess& p, const std::set<std::string, std::less<>>& significant_apps,
              const std::vector<Watch>& watches, const std::optional<std::string>& boot_session) {
  return selected(p.process, p.app_key, p.scored_live, significant_apps, watches, boot_session);
}

// Opens no transaction of its own; without one held by the caller, a failure midway would leave
// the earlier rows in place.
void insert_snapshots(Connection& c, const std::vector<SnapshotRow>& rows) {
  auto q = c.cached(detail::snapshot_insert_sql());
  for (const auto& row : rows) {
    // SQLite refuses to bind on a statement that has been stepped and not reset, so the second row
    // would fail without this.
    q.reset();
    detail::bind_row(q, row);
    q.run();
  }
}

Result<std::monostate, SqliteError> store(Connection& c, const StoreTick& tick) {
  std::vector<Watch> read_now;
  // A list supplied with the tick is used as it is, even when empty. Otherwise the active watches
  // are read, and a failure there returns before the transaction starts.
  if (!tick.watches) {
    auto active = watches::active_watches(c, tick.now);
    if (!active) return Failure{std::move(active).error()};
    read_now = std::move(active).value();
  }
  const std::vector<Watch>& watches = tick.watches ? *tick.watches : read_now;
  std::vector<SnapshotRow> rows;
  for (const auto& p : tick.processes) {
    if (!selected(p, tick.significant_apps, watches, tick.boot_session)) continue;
    rows.push_back(SnapshotRow::in_session(
        SnapshotRow::from(p.process, tick.now, tick.boot_session, SnapshotRow::covered(p, tick)),
        tick.labels));
  }
  return guarded<std::monostate>([&] {
    Transaction tx(c);
    insert_snapshots(c, rows);
    // Runs after the inserts and inside the transaction, so changes it makes through c are kept or
    // undone together with the new rows.
    totals::after_tick(c, tick.now);
    // A battery never read (timestamp 0: the machine has none, or its first reading failed)
    // has no row: history then answers with no battery points rather than an empty battery.
    if (tick.battery.timestamp != 0) detail::insert_battery(c, tick.battery);
    // Written even when no process was selected. This row carries its own timestamp, while process
    // rows use tick.now.
    detail::insert_system(c, tick.system);
    tx.commit();
    return std::monostate{};
  });
}

}  // namespace tick

Reply<Done> Storage::store_tick_at(StoreTick tick) {
  return call<Done>([tick = std::move(tick)](Connection& c) { return lift(tick::store(c, tick)); });
}

// The lambda is mutable so the list can be moved out, which must wait until store has returned
// because its rows point into it. The caller gets the tick's full list, including processes not
// selected for a row; on failure it gets only the error.
Reply<std::vector<TickProcess>> Storage::store_tick_returning_list(StoreTick tick) {
  return call<std::vector<TickProcess>>(
      [tick = std::move(tick)](Connection& c) mutable -> Result<std::vector<TickProcess>, StorageError> {
        auto stored = lift(tick::store(c, tick));
        if (!stored) return Failure{std::move(stored).error()};
        return std::move(tick.processes);
      });
}

}  // namespace ondac::storage
