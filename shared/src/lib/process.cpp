/*
 * Turns pairs of counter readings into interval differences, adds such groups together, derives
 * per-second rates and writes the process records as JSON. The delta_from and plus functions go
 * field by field through a few small helpers: task counters are differenced modulo 2^32, while the
 * other groups are floored at zero. ProcessSample::rates divides the deltas already stored in a
 * sample by elapsed seconds, and write_json_with_rates calls it at the moment of writing, so rates
 * are not kept in the record. Each write_json opens one object on the sink, passes its members in
 * order and closes it again.
 */
#include "lib/process.hpp"

#include <limits>

#include "lib/json_sink.hpp"
#include "lib/saturating.hpp"

namespace ondac {

namespace {

// A counter that went backwards counts as no progress. With a plain subtraction, 100 against an
// earlier 130 would wrap to 18446744073709551586; here it gives 0, while 130 against 100 gives 30.
constexpr std::uint64_t floored(std::uint64_t newer, std::uint64_t older) {
  return newer >= older ? newer - older : 0;
}

// Sums go through saturating_add because a plain unsigned + would wrap to a small total on
// overflow.
constexpr std::uint64_t capped(std::uint64_t a, std::uint64_t b) { return saturating_add(a, b); }

// The kernel counter is 32 bits wide: the difference is taken in 32 bits and zero-extended.
constexpr std::uint64_t wrapped32(std::uint64_t newer, std::uint64_t older) {
  // Both operands are cut to their low 32 bits before subtracting, so a wrap between readings
  // cancels out: 5 after 4294967290 gives 11. This holds only while a counter moves by less than
  // 2^32 between the two readings.
  return static_cast<std::uint32_t>(static_cast<std::uint32_t>(newer) -
                                    static_cast<std::uint32_t>(older));
}

}  // namespace

// The result is built by position, and the fields share one type, so swapping two lines here would
// still compile and silently mix up the classes. The order must follow the declaration of the
// struct; the same goes for the other delta_from and plus functions.
QosCpuTimes QosCpuTimes::delta_from(const QosCpuTimes& n, const QosCpuTimes& o) {
  return {floored(n.default_ns, o.default_ns),
          floored(n.maintenance_ns, o.maintenance_ns),
          floored(n.background_ns, o.background_ns),
          floored(n.utility_ns, o.utility_ns),
          floored(n.legacy_ns, o.legacy_ns),
          floored(n.user_initiated_ns, o.user_initiated_ns),
          floored(n.user_interactive_ns, o.user_interactive_ns)};
}

QosCpuTimes QosCpuTimes::plus(const QosCpuTimes& a, const QosCpuTimes& b) {
  return {capped(a.default_ns, b.default_ns),
          capped(a.maintenance_ns, b.maintenance_ns),
          capped(a.background_ns, b.background_ns),
          capped(a.utility_ns, b.utility_ns),
          capped(a.legacy_ns, b.legacy_ns),
          capped(a.user_initiated_ns, b.user_initiated_ns),
          capped(a.user_interactive_ns, b.user_interactive_ns)};
}

// Each field is floored on its own, so a drop in one does not eat into the other: {500, 20}
// against {400, 50} gives {100, 0}.
CoreSplit CoreSplit::delta_from(const CoreSplit& n, const CoreSplit& o) {
  return {floored(n.performance_ns, o.performance_ns), floored(n.efficiency_ns, o.efficiency_ns)};
}

CoreSplit CoreSplit::plus(const CoreSplit& a, const CoreSplit& b) {
  return {capped(a.performance_ns, b.performance_ns), capped(a.efficiency_ns, b.efficiency_ns)};
}

Wakeups Wakeups::delta_from(const Wakeups& n, const Wakeups& o) {
  return {floored(n.interrupt, o.interrupt), floored(n.pkg_idle, o.pkg_idle)};
}

Wakeups Wakeups::plus(const Wakeups& a, const Wakeups& b) {
  return {capped(a.interrupt, b.interrupt), capped(a.pkg_idle, b.pkg_idle)};
}

ChildUsage ChildUsage::delta_from(const ChildUsage& n, const ChildUsage& o) {
  return {floored(n.user_time_ns, o.user_time_ns),
          floored(n.system_time_ns, o.system_time_ns),
          floored(n.pageins, o.pageins),
          floored(n.interrupt_wkups, o.interrupt_wkups),
          floored(n.pkg_idle_wkups, o.pkg_idle_wkups),
          floored(n.elapsed_ns, o.elapsed_ns)};
}

// elapsed_ns is added like the rest, so the merged value is a total over both groups, not the
// longer of the two.
ChildUsage ChildUsage::plus(const ChildUsage& a, const ChildUsage& b) {
  return {capped(a.user_time_ns, b.user_time_ns),
          capped(a.system_time_ns, b.system_time_ns),
          capped(a.pageins, b.pageins),
          capped(a.interrupt_wkups, b.interrupt_wkups),
          capped(a.pkg_idle_wkups, b.pkg_idle_wkups),
          capped(a.elapsed_ns, b.elapsed_ns)};
}

// The argument order matters more here than in the floored groups: swapped readings give a large
// wrapped difference instead of 0. Each result is below 2^32.
TaskCounters TaskCounters::delta_from(const TaskCounters& n, const TaskCounters& o) {
  return {wrapped32(n.context_switches, o.context_switches),
          wrapped32(n.faults, o.faults),
          wrapped32(n.cow_faults, o.cow_faults),
          wrapped32(n.syscalls_mach, o.syscalls_mach),
          wrapped32(n.syscalls_unix, o.syscalls_unix),
          wrapped32(n.messages_sent, o.messages_sent),
          wrapped32(n.messages_received, o.messages_received)};
}

// Deltas are added in the full 64 bits, not modulo 2^32: two deltas of 3000000000 give 6000000000.
// Such a sum is no longer a kernel reading, and passing it to delta_from would drop its high half.
TaskCounters TaskCounters::plus(const TaskCounters& a, const TaskCounters& b) {
  return {capped(a.context_switches, b.context_switches),
          capped(a.faults, b.faults),
          capped(a.cow_faults, b.cow_faults),
          capped(a.syscalls_mach, b.syscalls_mach),
          capped(a.syscalls_unix, b.syscalls_unix),
          capped(a.messages_sent, b.messages_sent),
          capped(a.messages_received, b.messages_received)};
}

// Deltas are taken as they stand, with no second sample needed. For example, a cpu_time_delta of
// 3000000000 with a read_span_secs of 2.0 gives 1500000000 per second, whatever positive
// interval_secs is.
std::optional<ProcessRates> ProcessSample::rates(const ProcessSample& s) {
  // Written as a negated comparison so that NaN is refused too; `interval_secs <= 0.0` would let
  // it through. It also guards the GPU and network divisions below, which use interval_secs
  // directly.
  if (!(s.interval_secs > 0.0)) return std::nullopt;
  // A zero, negative or NaN span fails the comparison and falls back to the interval, which is
  // known to be above 0 here.
  const double span = s.read_span_secs > 0.0 ? s.read_span_secs : s.interval_secs;
  auto per = [](std::uint64_t count, double secs) { return static_cast<double>(count) / secs; };

  ProcessRates r;
  r.emplace("cpu_time_ns_per_sec", per(s.cpu_time_delta, span));
  r.emplace("exited_child_cpu_ns_per_sec", per(s.exited_child_cpu_delta, span));
  r.emplace("disk_read_bytes_per_sec", per(s.disk_read_delta, span));
  r.emplace("disk_write_bytes_per_sec", per(s.disk_write_delta, span));
  r.emplace("logical_write_bytes_per_sec", per(s.logical_writes_delta, span));
  r.emplace("instructions_per_sec", per(s.instructions, span));
  r.emplace("cycles_per_sec", per(s.cycles, span));
  r.emplace("energy_nj_per_sec", per(s.energy_nj, span));
  // A rate that was not measured is left out rather than reported as 0. Page-ins and wake-ups
  // depend on the task status as well, although they are stored outside TaskCounters. Baseline and
  // Estimated count as not measured here.
  if (s.status.task == MetricStatus::Measured) {
    r.emplace("pageins_per_sec", per(s.pageins_delta, span));
    r.emplace("wakeups_interrupt_per_sec", per(s.wakeups.interrupt, span));
    r.emplace("wakeups_pkg_idle_per_sec", per(s.wakeups.pkg_idle, span));
    r.emplace("context_switches_per_sec", per(s.task.context_switches, span));
    r.emplace("faults_per_sec", per(s.task.faults, span));
    r.emplace("cow_faults_per_sec", per(s.task.cow_faults, span));
    r.emplace("syscalls_mach_per_sec", per(s.task.syscalls_mach, span));
    r.emplace("syscalls_unix_per_sec", per(s.task.syscalls_unix, span));
    r.emplace("messages_sent_per_sec", per(s.task.messages_sent, span));
    r.emplace("messages_received_per_sec", per(s.task.messages_received, span));
  }
  // GPU and network each have their own status, so either can be missing while the task rates are
  // present.
  if (s.status.gpu == MetricStatus::Measured) {
    r.emplace("gpu_time_ns_per_sec", per(s.gpu_time_delta, s.interval_secs));
  }
  if (s.status.network == MetricStatus::Measured) {
    r.emplace("net_io_bytes_per_sec", per(s.net_io_delta, s.interval_secs));
  }
  return r;
}

void write_json(JsonSink& s, const QosCpuTimes& v) {
  s.begin_object();
  member(s, "default_ns", v.default_ns);
  member(s, "maintenance_ns", v.maintenance_ns);
  member(s, "background_ns", v.background_ns);
  member(s, "utility_ns", v.utility_ns);
  member(s, "legacy_ns", v.legacy_ns);
  member(s, "user_initiated_ns", v.user_initiated_ns);
  member(s, "user_interactive_ns", v.user_interactive_ns);
  s.end_object();
}

void write_json(JsonSink& s, const CoreSplit& v) {
  s.begin_object();
  member(s, "performance_ns", v.performance_ns);
  member(s, "efficiency_ns", v.efficiency_ns);
  s.end_object();
}

void write_json(JsonSink& s, const Wakeups& v) {
  s.begin_object();
  member(s, "interrupt", v.interrupt);
  member(s, "pkg_idle", v.pkg_idle);
  s.end_object();
}

void write_json(JsonSink& s, const ChildUsage& v) {
  s.begin_object();
  member(s, "user_time_ns", v.user_time_ns);
  member(s, "system_time_ns", v.system_time_ns);
  member(s, "pageins", v.pageins);
  member(s, "interrupt_wkups", v.interrupt_wkups);
  member(s, "pkg_idle_wkups", v.pkg_idle_wkups);
  member(s, "elapsed_ns", v.elapsed_ns);
  s.end_object();
}

void write_json(JsonSink& s, const TaskCounters& v) {
  s.begin_object();
  member(s, "context_switches", v.context_switches);
  member(s, "faults", v.faults);
  member(s, "cow_faults", v.cow_faults);
  member(s, "syscalls_mach", v.syscalls_mach);
  member(s, "syscalls_unix", v.syscalls_unix);
  member(s, "messages_sent", v.messages_sent);
  member(s, "messages_received", v.messages_received);
  s.end_object();
}

// The raw deltas in a sample are written whatever these statuses say, so a reader needs them to
// tell a measured 0 from a value that was not obtained.
void write_json(JsonSink& s, const MetricStatuses& v) {
  s.begin_object();
  member(s, "task", v.task);
  member(s, "gpu", v.gpu);
  member(s, "network", v.network);
  member(s, "cores", v.cores);
  s.end_object();
}

// With all three members unknown this still writes an empty object, which differs from a sample
// without any identity, where the key itself is left out.
void write_json(JsonSink& s, const CodeIdentity& v) {
  s.begin_object();
  member_if(s, "uid", v.uid);
  member_if(s, "signing", v.signing);
  member_if(s, "team_id", v.team_id);
  s.end_object();
}

// Keys match the field names except "class", a reserved word in C++ and therefore held in
// process_class. A new field of the struct reaches the JSON only once a line is added here.
void write_json(JsonSink& s, const ProcessSample& v) {
  s.begin_object();
  member(s, "pid", v.pid);
  member(s, "name", v.name);
  member(s, "class", v.process_class);
  member(s, "cpu_time_delta", v.cpu_time_delta);
  member(s, "disk_read_delta", v.disk_read_delta);
  member(s, "disk_write_delta", v.disk_write_delta);
  member(s, "net_io_delta", v.net_io_delta);
  member(s, "mem_resident", v.mem_resident);
  member(s, "start_time", v.start_time);
  member(s, "virtual_mem", v.virtual_mem);
  member(s, "thread_count", v.thread_count);
  member(s, "ppid", v.ppid);
  member(s, "command", v.command);
  member(s, "phys_footprint", v.phys_footprint);
  member(s, "peak_footprint", v.peak_footprint);
  member(s, "instructions", v.instructions);
  member(s, "cycles", v.cycles);
  member(s, "energy_nj", v.energy_nj);
  member(s, "gpu_time_delta", v.gpu_time_delta);
  member(s, "qos", v.qos);
  // cores is optional like identity but goes through member, not member_if.
  member(s, "cores", v.cores);
  member(s, "wakeups", v.wakeups);
  member(s, "child", v.child);
  member(s, "exited_child_cpu_delta", v.exited_child_cpu_delta);
  member(s, "pageins_delta", v.pageins_delta);
  member(s, "logical_writes_delta", v.logical_writes_delta);
  member(s, "interval_max_phys_footprint", v.interval_max_phys_footprint);
  member(s, "task", v.task);
  member(s, "running_threads", v.running_threads);
  member(s, "priority", v.priority);
  member(s, "slowed", v.slowed);
  member(s, "paused", v.paused);
  member(s, "status", v.status);
  member(s, "observed_at", v.observed_at);
  member(s, "interval_secs", v.interval_secs);
  member(s, "read_span_secs", v.read_span_secs);
  member_if(s, "identity", v.identity);
  s.end_object();
}

void write_json(JsonSink& s, const EnergyScore& v) {
  s.begin_object();
  member(s, "total", v.total);
  member(s, "cpu_component", v.cpu_component);
  member(s, "gpu_component", v.gpu_component);
  member(s, "io_component", v.io_component);
  member(s, "net_component", v.net_component);
  member(s, "mem_component", v.mem_component);
  member(s, "energy_component", v.energy_component);
  s.end_object();
}

void write_json(JsonSink& s, const ResourceReading& v) {
  s.begin_object();
  member(s, "resource", v.resource);
  member(s, "value", v.value);
  member(s, "level", v.level);
  s.end_object();
}

void write_json(JsonSink& s, const Severity& v) {
  s.begin_object();
  member(s, "level", v.level);
  member(s, "dominant", v.dominant);
  member(s, "readings", v.readings);
  s.end_object();
}

namespace {

// Writes members only, without braces, so the caller must have an object open. Both forms of a
// scored process use it, which keeps their common part identical.
void scored_members(JsonSink& s, const ScoredProcess& v) {
  member(s, "sample", v.sample);
  member(s, "score", v.score);
  member(s, "severity", v.severity);
}

// Writes a value only; the caller must have written its key first. Missing rates become null, and
// a present map is never empty, because rates always fills in the eight ungated entries.
void write_rates(JsonSink& s, const std::optional<ProcessRates>& rates) {
  if (!rates) {
    s.null();
    return;
  }
  s.begin_object();
  // The map iterates in key order, so the output order is alphabetical and does not follow the
  // emplace calls in rates.
  for (const auto& [name, value] : *rates) member(s, name, value);
  s.end_object();
}

}  // namespace

void write_json(JsonSink& s, const ScoredProcess& v) {
  s.begin_object();
  scored_members(s, v);
  s.end_object();
}

// Puts "rates" ahead of the shared members, inside the same object. The rates are computed from
// v.sample on each call, so they match the deltas written beside them.
void write_json_with_rates(JsonSink& s, const ScoredProcess& v) {
  s.begin_object();
  s.key("rates");
  write_rates(s, ProcessSample::rates(v.sample));
  scored_members(s, v);
  s.end_object();
}

}  // namespace ondac
