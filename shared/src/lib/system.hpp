#pragma once
// The machine-wide records: the state of the machine and of its battery, the rows that history
// queries return, and the history windows that clients name in requests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/cpu.hpp"
#include "lib/enum_names.hpp"

namespace ondac {

class JsonSink;

enum class ThermalState : std::uint8_t { Nominal, Fair, Serious, Critical, Unknown };
template <>
struct EnumNames<ThermalState> {
  static constexpr std::array<std::string_view, 5> names{"Nominal", "Fair", "Serious", "Critical",
                                                         "Unknown"};
};

// Facts about the host beside the machine state. On the wire its members stand in the SystemState
// object itself, after `cpu`, not in an object of their own.
struct HostState {
  std::optional<std::uint32_t> logical_cores;
  std::optional<std::uint64_t> boot_time;  // Unix seconds
  std::optional<std::uint64_t> disk_free;  // bytes of the data volume
  std::optional<std::uint64_t> disk_total;
  std::optional<double> net_in_per_sec;  // bytes per second over all interfaces
  std::optional<double> net_out_per_sec;
  bool operator==(const HostState&) const = default;
};

// The machine at one system tick. The value-initialised state (timestamp 0, every reading absent,
// Nominal) stands for "not read yet".
struct SystemState {
  std::uint64_t total_ram = 0;
  std::uint64_t available_ram = 0;
  std::uint64_t swap_used = 0;
  std::uint64_t swap_total = 0;
  std::array<double, 3> load_avg{};  // 1, 5 and 15 minutes
  ThermalState thermal_state = ThermalState::Nominal;
  std::uint64_t timestamp = 0;  // Unix seconds
  std::uint64_t active_ram = 0;
  std::uint64_t wired_ram = 0;
  std::uint64_t compressed_ram = 0;
  std::uint64_t purgeable_ram = 0;
  std::optional<double> cpu_temp_celsius;             // hottest CPU sensor
  std::optional<float> gpu_utilization;               // fraction from 0 to 1
  std::optional<std::uint8_t> memory_pressure_level;  // the kernel's level as read: 1, 2 or 4
  std::optional<ondac::cpu::MachineLoad> cpu;         // per-core load of the last system tick
  HostState host;
  bool operator==(const SystemState&) const = default;
};

struct BatteryState {
  std::uint32_t current_capacity = 0;  // in the unit of max_capacity
  std::uint32_t max_capacity = 0;
  std::uint32_t voltage = 0;  // millivolts
  std::int32_t amperage = 0;  // milliamperes; positive while charging or full
  bool is_charging = false;
  bool external_connected = false;
  std::optional<double> temperature;  // degrees Celsius
  std::uint32_t cycle_count = 0;
  std::uint64_t timestamp = 0;  // Unix seconds; 0 until the battery was read
  bool operator==(const BatteryState&) const = default;
};

// One counter metric of a history bucket.
struct CounterTotal {
  std::optional<std::uint64_t> total;
  std::optional<double> per_sec;
  bool operator==(const CounterTotal&) const = default;
};

// Maps of a history bucket, ordered by metric name as they are written.
using CounterTotals = std::map<std::string, CounterTotal, std::less<>>;
using GaugeMaxima = std::map<std::string, std::optional<std::uint64_t>, std::less<>>;

// One bucket of a process history.
struct HistoryPoint {
  std::uint64_t timestamp = 0;  // bucket start, Unix seconds
  std::uint64_t resolution_secs = 0;
  double avg_score = 0;
  std::uint64_t max_score = 0;
  std::optional<std::uint64_t> cpu_ns;
  std::optional<std::uint64_t> io_bytes;  // disk bytes read and written
  std::optional<double> covered_secs;     // seconds of the bucket that samples cover
  std::optional<double> cpu_ns_per_sec;
  std::optional<double> io_bytes_per_sec;
  std::optional<double> mem_resident;  // bytes
  CounterTotals counters;
  GaugeMaxima gauges;  // highest value in the bucket, null when none
  bool operator==(const HistoryPoint&) const = default;
};

enum class HistoryGrouping : std::uint8_t { ByName, ByInstance };
template <>
struct EnumNames<HistoryGrouping> {
  static constexpr std::array<std::string_view, 2> names{"by_name", "by_instance"};
};

// One run of a process across reboots: pid and start stamp name a run only within one boot.
struct ProcessInstance {
  std::optional<std::string> boot_session;
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;  // as ProcessSample::start_time
  bool operator==(const ProcessInstance&) const = default;
};

struct ProcessHistory {
  std::string name;
  HistoryGrouping grouping = HistoryGrouping::ByName;
  std::optional<ProcessInstance> instance;  // the run of a by_instance history; left out otherwise
  std::vector<HistoryPoint> points;
  bool operator==(const ProcessHistory&) const = default;
};

struct ProcessInstanceSummary {
  std::optional<ProcessInstance> instance;  // null for rows stored before runs were recorded
  std::int32_t pid = 0;
  std::string name;
  std::uint64_t first_seen = 0;  // Unix seconds
  std::uint64_t last_seen = 0;
  std::uint64_t samples = 0;  // stored rows
  bool operator==(const ProcessInstanceSummary&) const = default;
};

struct TopAtEntry {
  std::string name;
  double value = 0;  // in the metric's unit
  bool operator==(const TopAtEntry&) const = default;
};

// One point of a time series, written as the pair [time, value].
struct SeriesPoint {
  std::uint64_t time = 0;  // Unix seconds
  double value = 0;
  bool operator==(const SeriesPoint&) const = default;
};

struct TopConsumerSeries {
  std::string name;
  std::vector<SeriesPoint> points;
  double cores = 0;
  double memory_bytes = 0;
  bool operator==(const TopConsumerSeries&) const = default;
};

struct ClassBreakdown {
  std::string process_class;  // "class" on the wire: the process class name
  double total_score = 0;
  std::uint64_t process_count = 0;
  double energy_watts = 0;
  bool operator==(const ClassBreakdown&) const = default;
};

// Totals of the stored processes in one bucket.
struct SystemResourcePoint {
  std::uint64_t timestamp = 0;  // bucket start, Unix seconds
  std::uint64_t resolution_secs = 0;
  double total_cpu_ns = 0;
  double total_disk_read = 0;
  double total_disk_write = 0;
  double total_net_io = 0;
  double monitored_mem_avg = 0;
  double monitored_score_avg = 0;
  bool operator==(const SystemResourcePoint&) const = default;
};

struct BatteryHistoryPoint {
  std::uint64_t timestamp = 0;  // Unix seconds
  double capacity_pct = 0;
  double amperage = 0;
  bool is_charging = false;
  bool operator==(const BatteryHistoryPoint&) const = default;
};

// The history window a client asks for; value-initialised it is the default, LastHour. Read from
// its name with enum_from_name, exact and case-sensitive.
enum class TimeWindow : std::uint8_t { LastHour, Last6Hours, Last24Hours, Last7Days };
template <>
struct EnumNames<TimeWindow> {
  static constexpr std::array<std::string_view, 4> names{"LastHour", "Last6Hours", "Last24Hours",
                                                         "Last7Days"};
};

// Length of the window, seconds.
std::uint64_t span_secs(TimeWindow window);
// Bucket length of history series over the window, seconds.
std::uint64_t bucket_secs(TimeWindow window);
// The window ending at `now` begins its span earlier, but never before the epoch.
std::uint64_t window_start(TimeWindow window, std::uint64_t now);

void write_json(JsonSink& s, const SystemState& v);
void write_json(JsonSink& s, const BatteryState& v);
void write_json(JsonSink& s, const CounterTotal& v);
void write_json(JsonSink& s, const HistoryPoint& v);
void write_json(JsonSink& s, const ProcessInstance& v);
void write_json(JsonSink& s, const ProcessHistory& v);
void write_json(JsonSink& s, const ProcessInstanceSummary& v);
void write_json(JsonSink& s, const TopAtEntry& v);
void write_json(JsonSink& s, const SeriesPoint& v);
void write_json(JsonSink& s, const TopConsumerSeries& v);
void write_json(JsonSink& s, const ClassBreakdown& v);
void write_json(JsonSink& s, const SystemResourcePoint& v);
void write_json(JsonSink& s, const BatteryHistoryPoint& v);

}  // namespace ondac
