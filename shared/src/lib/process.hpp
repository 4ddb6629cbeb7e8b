#pragma once
// One process at one observation, its rating and score, and the counter groups with their
// interval arithmetic.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/enum_names.hpp"

namespace ondac {

class JsonSink;

enum class ProcessClass : std::uint8_t { Foreground, Visible, Background, System, Developer };
template <>
struct EnumNames<ProcessClass> {
  static constexpr std::array<std::string_view, 5> names{"Foreground", "Visible", "Background",
                                                         "System", "Developer"};
};

// How a group of values was obtained this pass.
enum class MetricStatus : std::uint8_t { Measured, Baseline, Unavailable, Unsupported, Estimated };
template <>
struct EnumNames<MetricStatus> {
  static constexpr std::array<std::string_view, 5> names{"measured", "baseline", "unavailable",
                                                         "unsupported", "estimated"};
};

enum class Signing : std::uint8_t { Apple, Developer, Signed, AdHoc, Unsigned };
template <>
struct EnumNames<Signing> {
  static constexpr std::array<std::string_view, 5> names{"apple", "developer", "signed", "ad_hoc",
                                                         "unsigned"};
};

// Ordered best to worst; processes are sorted worst first by this order.
enum class Level : std::uint8_t { Normal, Warning, Critical };
template <>
struct EnumNames<Level> {
  static constexpr std::array<std::string_view, 3> names{"Normal", "Warning", "Critical"};
};

enum class Resource : std::uint8_t { Cpu, Memory, Disk, Energy, Wakeups, Network };
template <>
struct EnumNames<Resource> {
  static constexpr std::array<std::string_view, 6> names{"cpu",    "memory",  "disk",
                                                         "energy", "wakeups", "network"};
};

// CPU time of the interval by quality-of-service class, nanoseconds.
struct QosCpuTimes {
  std::uint64_t default_ns = 0;
  std::uint64_t maintenance_ns = 0;
  std::uint64_t background_ns = 0;
  std::uint64_t utility_ns = 0;
  std::uint64_t legacy_ns = 0;
  std::uint64_t user_initiated_ns = 0;
  std::uint64_t user_interactive_ns = 0;

  static QosCpuTimes delta_from(const QosCpuTimes& newer, const QosCpuTimes& older);
  static QosCpuTimes plus(const QosCpuTimes& a, const QosCpuTimes& b);
  bool operator==(const QosCpuTimes&) const = default;
};

// CPU time of the interval by core kind, nanoseconds.
struct CoreSplit {
  std::uint64_t performance_ns = 0;
  std::uint64_t efficiency_ns = 0;

  static CoreSplit delta_from(const CoreSplit& newer, const CoreSplit& older);
  static CoreSplit plus(const CoreSplit& a, const CoreSplit& b);
  bool operator==(const CoreSplit&) const = default;
};

struct Wakeups {
  std::uint64_t interrupt = 0;
  std::uint64_t pkg_idle = 0;

  static Wakeups delta_from(const Wakeups& newer, const Wakeups& older);
  static Wakeups plus(const Wakeups& a, const Wakeups& b);
  bool operator==(const Wakeups&) const = default;
};

// Usage of the process's reaped children.
struct ChildUsage {
  std::uint64_t user_time_ns = 0;
  std::uint64_t system_time_ns = 0;
  std::uint64_t pageins = 0;
  std::uint64_t interrupt_wkups = 0;
  std::uint64_t pkg_idle_wkups = 0;
  std::uint64_t elapsed_ns = 0;

  static ChildUsage delta_from(const ChildUsage& newer, const ChildUsage& older);
  static ChildUsage plus(const ChildUsage& a, const ChildUsage& b);
  bool operator==(const ChildUsage&) const = default;
};

// Kernel task counters. Each holds a counter that is 32 bits wide in the kernel and may wrap, so
// differences are taken modulo 2^32.
struct TaskCounters {
  std::uint64_t context_switches = 0;
  std::uint64_t faults = 0;
  std::uint64_t cow_faults = 0;
  std::uint64_t syscalls_mach = 0;
  std::uint64_t syscalls_unix = 0;
  std::uint64_t messages_sent = 0;
  std::uint64_t messages_received = 0;

  static TaskCounters delta_from(const TaskCounters& newer, const TaskCounters& older);
  static TaskCounters plus(const TaskCounters& a, const TaskCounters& b);
  bool operator==(const TaskCounters&) const = default;
};

struct MetricStatuses {
  MetricStatus task = MetricStatus::Measured;
  MetricStatus gpu = MetricStatus::Measured;
  MetricStatus network = MetricStatus::Measured;
  MetricStatus cores = MetricStatus::Measured;
  bool operator==(const MetricStatuses&) const = default;
};

// Owner and code signature; each member is left out of JSON when unknown.
struct CodeIdentity {
  std::optional<std::uint32_t> uid;
  std::optional<Signing> signing;
  std::optional<std::string> team_id;
  bool operator==(const CodeIdentity&) const = default;
};

// Per-second rates of a sample, keyed by rate name (sorted, as they are written).
using ProcessRates = std::map<std::string, double, std::less<>>;

struct ProcessSample {
  std::int32_t pid = 0;
  std::string name;
  ProcessClass process_class = ProcessClass::Background;  // "class" on the wire
  std::uint64_t cpu_time_delta = 0;
  std::uint64_t disk_read_delta = 0;
  std::uint64_t disk_write_delta = 0;
  std::uint64_t net_io_delta = 0;
  std::uint64_t mem_resident = 0;
  std::uint64_t start_time = 0;  // start stamp in absolute-time units; with pid names one run
  std::uint64_t virtual_mem = 0;
  std::uint32_t thread_count = 0;
  std::int32_t ppid = 0;
  std::string command;
  std::uint64_t phys_footprint = 0;
  std::uint64_t peak_footprint = 0;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  std::uint64_t energy_nj = 0;
  std::uint64_t gpu_time_delta = 0;
  QosCpuTimes qos;
  std::optional<CoreSplit> cores;
  Wakeups wakeups;
  ChildUsage child;
  std::uint64_t exited_child_cpu_delta = 0;
  std::uint64_t pageins_delta = 0;
  std::uint64_t logical_writes_delta = 0;
  std::uint64_t interval_max_phys_footprint = 0;
  TaskCounters task;
  std::uint32_t running_threads = 0;
  std::int32_t priority = 0;
  bool slowed = false;
  bool paused = false;
  MetricStatuses status;
  std::uint64_t observed_at = 0;
  double interval_secs = 0.0;
  double read_span_secs = 0.0;
  std::optional<CodeIdentity> identity;  // left out of JSON when absent

  // None when interval_secs is not above 0. Counters are divided by read_span_secs when it is
  // above 0, else by interval_secs; GPU and network time by interval_secs.
  static std::optional<ProcessRates> rates(const ProcessSample& sample);
};

struct EnergyScore {
  std::uint8_t total = 0;  // impact score, 0 to 100
  float cpu_component = 0;
  float gpu_component = 0;
  float io_component = 0;
  float net_component = 0;
  float mem_component = 0;
  float energy_component = 0;
};

struct ResourceReading {
  Resource resource = Resource::Cpu;
  double value = 0;  // in the resource's unit (cpu %, bytes, bytes/s, watts, wake-ups/s)
  Level level = Level::Normal;
};

struct Severity {
  Level level = Level::Normal;
  std::optional<Resource> dominant;
  std::vector<ResourceReading> readings;
};

struct ScoredProcess {
  ProcessSample sample;
  EnergyScore score;
  Severity severity;
};

void write_json(JsonSink& s, const QosCpuTimes& v);
void write_json(JsonSink& s, const CoreSplit& v);
void write_json(JsonSink& s, const Wakeups& v);
void write_json(JsonSink& s, const ChildUsage& v);
void write_json(JsonSink& s, const TaskCounters& v);
void write_json(JsonSink& s, const MetricStatuses& v);
void write_json(JsonSink& s, const CodeIdentity& v);
void write_json(JsonSink& s, const ProcessSample& v);
void write_json(JsonSink& s, const EnergyScore& v);
void write_json(JsonSink& s, const ResourceReading& v);
void write_json(JsonSink& s, const Severity& v);
// Without `rates`: the form of notification lines and the base of process replies.
void write_json(JsonSink& s, const ScoredProcess& v);

// A process as the process replies carry it: the record plus `rates` (null when there are none).
void write_json_with_rates(JsonSink& s, const ScoredProcess& v);

}  // namespace ondac
