/*
 * Writes the machine-wide records as JSON and gives the span and bucket length of each history
 * window. Each write_json overload opens one object or array on the caller's sink, writes its
 * members and closes it; records nest when a member's own overload runs, as from a ProcessHistory
 * to its points and on to their counters. Keys appear in call order, and an absent optional
 * becomes null unless member_if leaves it out. The window functions read one constant table and
 * keep no state.
 */
#include "lib/system.hpp"

#include "lib/json_sink.hpp"

namespace ondac {

namespace {

// Both lengths are in seconds, and each span is a whole multiple of its bucket: 3600 / 30 gives
// 120 buckets for LastHour, 604800 / 1800 gives 336 for Last7Days.
struct WindowLengths {
  std::uint64_t span;
  std::uint64_t bucket;
};

// Indexed by TimeWindow.
constexpr std::array<WindowLengths, 4> kWindows{{
    {3600, 30},
    {21600, 120},
    {86400, 300},
    {604800, 1800},
}};
// Stops the build when a window name is added without enlarging the table. Only the sizes are
// compared: rows in the wrong order still pass, and a row left out would read as zeros.
static_assert(kWindows.size() == EnumNames<TimeWindow>::names.size());

// Serves both counters and gauges. The map iterates in name order, so keys come out sorted, and an
// empty map gives an empty object.
template <class V>
void put_map(JsonSink& s, const std::map<std::string, V, std::less<>>& items) {
  s.begin_object();
  for (const auto& [name, value] : items) member(s, name, value);
  s.end_object();
}

}  // namespace

std::uint64_t span_secs(TimeWindow window) {
  return kWindows[static_cast<std::size_t>(window)].span;
}

std::uint64_t bucket_secs(TimeWindow window) {
  return kWindows[static_cast<std::size_t>(window)].bucket;
}

std::uint64_t window_start(TimeWindow window, std::uint64_t now) {
  const std::uint64_t span = span_secs(window);
  // Compared before subtracting because the values are unsigned: for LastHour, now = 5000 gives
  // 1400, while now = 3000 gives 0 instead of wrapping to a huge number.
  return now > span ? now - span : 0;
}

void write_json(JsonSink& s, const SystemState& v) {
  s.begin_object();
  member(s, "total_ram", v.total_ram);
  member(s, "available_ram", v.available_ram);
  member(s, "swap_used", v.swap_used);
  member(s, "swap_total", v.swap_total);
  member(s, "load_avg", v.load_avg);
  member(s, "thermal_state", v.thermal_state);
  member(s, "timestamp", v.timestamp);
  member(s, "active_ram", v.active_ram);
  member(s, "wired_ram", v.wired_ram);
  member(s, "compressed_ram", v.compressed_ram);
  member(s, "purgeable_ram", v.purgeable_ram);
  member(s, "cpu_temp_celsius", v.cpu_temp_celsius);
  member(s, "gpu_utilization", v.gpu_utilization);
  member(s, "memory_pressure_level", v.memory_pressure_level);
  member(s, "cpu", v.cpu);
  // The host members go straight into this object, so their keys must differ from those above, and
  // a new HostState field needs its own line here.
  member(s, "logical_cores", v.host.logical_cores);
  member(s, "boot_time", v.host.boot_time);
  member(s, "disk_free", v.host.disk_free);
  member(s, "disk_total", v.host.disk_total);
  member(s, "net_in_per_sec", v.host.net_in_per_sec);
  member(s, "net_out_per_sec", v.host.net_out_per_sec);
  s.end_object();
}

void write_json(JsonSink& s, const BatteryState& v) {
  s.begin_object();
  member(s, "current_capacity", v.current_capacity);
  member(s, "max_capacity", v.max_capacity);
  member(s, "voltage", v.voltage);
  member(s, "amperage", v.amperage);
  member(s, "is_charging", v.is_charging);
  member(s, "external_connected", v.external_connected);
  member(s, "temperature", v.temperature);
  member(s, "cycle_count", v.cycle_count);
  member(s, "timestamp", v.timestamp);
  s.end_object();
}

void write_json(JsonSink& s, const CounterTotal& v) {
  s.begin_object();
  member(s, "total", v.total);
  member(s, "per_sec", v.per_sec);
  s.end_object();
}

void write_json(JsonSink& s, const HistoryPoint& v) {
  s.begin_object();
  member(s, "timestamp", v.timestamp);
  member(s, "resolution_secs", v.resolution_secs);
  member(s, "avg_score", v.avg_score);
  member(s, "max_score", v.max_score);
  member(s, "cpu_ns", v.cpu_ns);
  member(s, "io_bytes", v.io_bytes);
  member(s, "covered_secs", v.covered_secs);
  member(s, "cpu_ns_per_sec", v.cpu_ns_per_sec);
  member(s, "io_bytes_per_sec", v.io_bytes_per_sec);
  member(s, "mem_resident", v.mem_resident);
  s.key("counters");
  put_map(s, v.counters);
  s.key("gauges");
  put_map(s, v.gauges);
  s.end_object();
}

void write_json(JsonSink& s, const ProcessInstance& v) {
  s.begin_object();
  member(s, "boot_session", v.boot_session);
  member(s, "pid", v.pid);
  member(s, "start_time", v.start_time);
  s.end_object();
}

void write_json(JsonSink& s, const ProcessHistory& v) {
  s.begin_object();
  member(s, "name", v.name);
  member(s, "grouping", v.grouping);
  // For a by_name history the key is missing altogether, not null.
  member_if(s, "instance", v.instance);
  member(s, "points", v.points);
  s.end_object();
}

void write_json(JsonSink& s, const ProcessInstanceSummary& v) {
  s.begin_object();
  member(s, "instance", v.instance);
  // Also stands outside instance, so a row whose instance is null still carries its pid.
  member(s, "pid", v.pid);
  member(s, "name", v.name);
  member(s, "first_seen", v.first_seen);
  member(s, "last_seen", v.last_seen);
  member(s, "samples", v.samples);
  s.end_object();
}

void write_json(JsonSink& s, const TopAtEntry& v) {
  s.begin_object();
  member(s, "name", v.name);
  member(s, "value", v.value);
  s.end_object();
}

// Position alone tells the two values apart: time 1700000000 with value 2.5 becomes
// [1700000000,2.5], so swapping the puts would change the format.
void write_json(JsonSink& s, const SeriesPoint& v) {
  s.begin_array();
  put(s, v.time);
  put(s, v.value);
  s.end_array();
}

void write_json(JsonSink& s, const TopConsumerSeries& v) {
  s.begin_object();
  member(s, "name", v.name);
  member(s, "points", v.points);
  member(s, "cores", v.cores);
  member(s, "memory_bytes", v.memory_bytes);
  s.end_object();
}

void write_json(JsonSink& s, const ClassBreakdown& v) {
  s.begin_object();
  member(s, "class", v.process_class);
  member(s, "total_score", v.total_score);
  member(s, "process_count", v.process_count);
  member(s, "energy_watts", v.energy_watts);
  s.end_object();
}

void write_json(JsonSink& s, const SystemResourcePoint& v) {
  s.begin_object();
  member(s, "timestamp", v.timestamp);
  member(s, "resolution_secs", v.resolution_secs);
  member(s, "total_cpu_ns", v.total_cpu_ns);
  member(s, "total_disk_read", v.total_disk_read);
  member(s, "total_disk_write", v.total_disk_write);
  member(s, "total_net_io", v.total_net_io);
  member(s, "monitored_mem_avg", v.monitored_mem_avg);
  member(s, "monitored_score_avg", v.monitored_score_avg);
  s.end_object();
}

void write_json(JsonSink& s, const BatteryHistoryPoint& v) {
  s.begin_object();
  member(s, "timestamp", v.timestamp);
  member(s, "capacity_pct", v.capacity_pct);
  member(s, "amperage", v.amperage);
  member(s, "is_charging", v.is_charging);
  s.end_object();
}

}  // namespace ondac
