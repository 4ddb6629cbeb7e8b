#pragma once
// The app's records of what the daemon sends: decode-only twins of the daemon's JSON records.
// Read with decode<T>() (ondara/model/wire/decode.hpp); fields are named after their JSON keys.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/enum_names.hpp"

namespace ondara::model {

// A rating of a process or a machine condition, ordered by rank.
enum class Level : std::uint8_t { Normal, Warning, Critical };

enum class ThermalState : std::uint8_t { Nominal, Fair, Serious, Critical, Unknown };

// How a process's code is signed.
enum class Signing : std::uint8_t { Apple, Developer, Signed, AdHoc, Unsigned };

enum class NetProtocol : std::uint8_t { Tcp, Udp };

// Where an address is: a private or reserved one, or a public one.
enum class GeoScope : std::uint8_t { Local, Public };

enum class TcpState : std::uint8_t {
  Closed, Listen, SynSent, SynReceived, Established, CloseWait, FinWait1, Closing, LastAck,
  FinWait2, TimeWait
};

}  // namespace ondara::model

namespace ondac {
template <>
struct EnumNames<ondara::model::Level> {
  static constexpr std::array<std::string_view, 3> names{"Normal", "Warning", "Critical"};
};
template <>
struct EnumNames<ondara::model::ThermalState> {
  static constexpr std::array<std::string_view, 5> names{"Nominal", "Fair", "Serious", "Critical",
                                                         "Unknown"};
};
template <>
struct EnumNames<ondara::model::Signing> {
  static constexpr std::array<std::string_view, 5> names{"apple", "developer", "signed", "ad_hoc",
                                                         "unsigned"};
};
template <>
struct EnumNames<ondara::model::NetProtocol> {
  static constexpr std::array<std::string_view, 2> names{"Tcp", "Udp"};
};
template <>
struct EnumNames<ondara::model::GeoScope> {
  static constexpr std::array<std::string_view, 2> names{"local", "public"};
};
template <>
struct EnumNames<ondara::model::TcpState> {
  static constexpr std::array<std::string_view, 11> names{
      "Closed", "Listen", "SynSent", "SynReceived", "Established", "CloseWait",
      "FinWait1", "Closing", "LastAck", "FinWait2", "TimeWait"};
};
}  // namespace ondac

namespace ondara::model {

// ---- processes ----

struct CodeIdentity {
  std::optional<std::uint32_t> uid;
  std::optional<Signing> signing;
  std::optional<std::string> team_id;
  bool operator==(const CodeIdentity&) const = default;
};

// How far two groups of a sample's metrics can be trusted: "measured" or another word.
struct SampleStatus {
  std::optional<std::string> task;
  std::optional<std::string> network;
  bool operator==(const SampleStatus&) const = default;
};

struct ProcessLifecycle {
  std::uint64_t first_seen = 0;
  std::uint64_t last_seen = 0;
  std::uint64_t peak_rss = 0;
  std::optional<std::uint64_t> peak_phys_footprint;
  bool alive = false;
  std::int32_t last_pid = 0;
  bool operator==(const ProcessLifecycle&) const = default;
};

struct WakeupCounts {
  std::uint64_t interrupt = 0;
  std::uint64_t pkg_idle = 0;
  bool operator==(const WakeupCounts&) const = default;
};

struct ProcessSample {
  std::int32_t pid = 0;
  std::string name;
  std::string process_class;  // "class" on the wire
  std::optional<std::int32_t> ppid;
  std::optional<std::string> command;
  std::uint64_t cpu_time_delta = 0;
  std::optional<std::uint64_t> exited_child_cpu_delta;
  std::uint64_t disk_read_delta = 0;
  std::uint64_t disk_write_delta = 0;
  std::uint64_t net_io_delta = 0;
  std::uint64_t mem_resident = 0;
  std::optional<std::uint64_t> phys_footprint;
  std::optional<std::uint64_t> peak_footprint;
  std::optional<std::uint64_t> instructions;
  std::optional<std::uint64_t> cycles;
  std::optional<std::uint64_t> energy_nj;
  std::uint64_t start_time = 0;
  std::uint64_t virtual_mem = 0;
  std::uint32_t thread_count = 0;
  std::optional<ProcessLifecycle> lifecycle;
  std::optional<double> interval_secs;
  std::optional<std::uint64_t> pageins_delta;
  std::optional<WakeupCounts> wakeups;
  std::optional<SampleStatus> status;
  std::optional<CodeIdentity> identity;
  std::optional<bool> slowed;
  std::optional<bool> paused;
  bool operator==(const ProcessSample&) const = default;
};

struct EnergyScore {
  std::uint8_t total = 0;
  float cpu_component = 0;
  float gpu_component = 0;
  float io_component = 0;
  float net_component = 0;
  float mem_component = 0;
  std::optional<float> energy_component;
  bool operator==(const EnergyScore&) const = default;
};

struct ResourceReading {
  std::string resource;  // "cpu", "memory", "disk", "energy", "wakeups", "network" or another
  double value = 0;
  Level level = Level::Normal;
  bool operator==(const ResourceReading&) const = default;
};

struct ProcessSeverity {
  Level level = Level::Normal;
  std::optional<std::string> dominant;
  std::vector<ResourceReading> readings;
  bool operator==(const ProcessSeverity&) const = default;
};

struct ScoredProcess {
  ProcessSample sample;
  EnergyScore score;
  std::optional<ProcessSeverity> severity;  // absent: the process is not rated
  bool operator==(const ScoredProcess&) const = default;
};

struct ProcessView {
  struct Counts {
    std::int64_t total = 0, normal = 0, warning = 0, critical = 0;
    std::int64_t apple = 0, third_party = 0, ad_hoc = 0, unsigned_ = 0;  // "unsigned"
    bool operator==(const Counts&) const = default;
  };
  struct Sums {
    double disk_bytes_per_sec = 0;
    double net_bytes_per_sec = 0;
    double watts = 0;
    bool operator==(const Sums&) const = default;
  };
  struct DisplayName {
    std::string name;
    std::string display;
    bool operator==(const DisplayName&) const = default;
  };
  std::uint64_t observed_at = 0;
  std::int64_t total = 0;
  std::int64_t matching = 0;
  Counts counts;
  Sums sums;
  std::vector<ScoredProcess> rows;
  std::vector<ScoredProcess> extra;
  std::vector<DisplayName> names;
  bool operator==(const ProcessView&) const = default;
};

// ---- machine ----

struct MachineLoad {
  double interval_secs = 0;
  std::int64_t cores = 0;
  double busy_cores = 0;
  std::vector<double> core_loads;
  bool operator==(const MachineLoad&) const = default;
};

struct SystemState {
  std::uint64_t total_ram = 0;
  std::uint64_t available_ram = 0;
  std::optional<std::uint64_t> active_ram;
  std::optional<std::uint64_t> wired_ram;
  std::optional<std::uint64_t> compressed_ram;
  std::optional<std::uint64_t> purgeable_ram;
  std::uint64_t swap_used = 0;
  std::uint64_t swap_total = 0;
  std::vector<double> load_avg;
  ThermalState thermal_state = ThermalState::Nominal;
  std::optional<double> cpu_temp_celsius;
  std::optional<double> gpu_utilization;  // busy fraction from 0 to 1
  std::optional<std::int64_t> memory_pressure_level;
  std::optional<std::int64_t> logical_cores;
  std::optional<std::uint64_t> boot_time;
  std::optional<std::uint64_t> disk_free;
  std::optional<std::uint64_t> disk_total;
  std::optional<double> net_in_per_sec;
  std::optional<double> net_out_per_sec;
  std::optional<MachineLoad> cpu;
  std::uint64_t timestamp = 0;
  bool operator==(const SystemState&) const = default;
};

struct BatteryState {
  std::uint32_t current_capacity = 0;
  std::uint32_t max_capacity = 0;
  std::uint32_t voltage = 0;   // millivolts
  std::int32_t amperage = 0;   // milliamperes, negative while discharging
  bool is_charging = false;
  bool external_connected = false;
  std::optional<double> temperature;
  std::uint32_t cycle_count = 0;
  std::uint64_t timestamp = 0;  // 0: the daemon has no battery reading
  // Whether this is a reading: a daemon on a machine without a battery sends a placeholder with
  // timestamp 0.
  bool has_reading() const { return timestamp != 0; }
  bool operator==(const BatteryState&) const = default;
};

struct CpuBreakdown {
  struct App {
    std::string name;
    double cores = 0;
    std::int64_t processes = 0;
    bool operator==(const App&) const = default;
  };
  std::uint64_t observed_at = 0;
  double interval_secs = 0;
  std::int64_t cores = 0;
  double busy_cores = 0;
  std::vector<App> apps;
  double other_cores = 0;
  std::int64_t other_apps = 0;
  double no_row_cores = 0;
  bool operator==(const CpuBreakdown&) const = default;
};

// ---- network ----

struct ConnectionSnapshot {
  std::int32_t pid = 0;
  std::string process_name;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  NetProtocol protocol = NetProtocol::Tcp;
  TcpState state = TcpState::Closed;
  bool operator==(const ConnectionSnapshot&) const = default;
};

struct ConnectionScan {
  std::optional<std::uint64_t> observed_at;
  std::optional<std::uint32_t> pids_scanned;
  std::optional<std::uint32_t> pids_failed;
  std::vector<ConnectionSnapshot> connections;
  bool operator==(const ConnectionScan&) const = default;
};

struct NewNetworkAlert {
  std::uint64_t at = 0;
  std::string process;
  std::uint32_t asn = 0;
  std::optional<std::string> org;
  bool operator==(const NewNetworkAlert&) const = default;
};

// What the daemon's geo-IP data says about an address; every field may be missing.
struct GeoPlace {
  using Scope = GeoScope;
  std::optional<Scope> scope;
  std::optional<std::string> country;
  std::optional<std::uint32_t> asn;
  std::optional<std::string> org;
  bool cdn = false;  // null or missing: false
  bool operator==(const GeoPlace&) const = default;
};

// Bytes one process exchanged with one address; the place's keys stand in the row itself.
struct HostTraffic {
  std::string process;
  std::string remote_ip;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  GeoPlace place;
  bool operator==(const HostTraffic&) const = default;

  std::string id() const { return process + "|" + remote_ip; }
  double total() const;  // in double: the sum of two counters may pass 64 bits
  std::string traffic_label() const;  // "↓ 10 B  ↑ 5 B"
};

// ---- diagnose ----

struct EchoReply {
  std::string from;
  double rtt_ms = 0;
  std::int64_t icmp_type = 0;
  std::int64_t icmp_code = 0;
  bool operator==(const EchoReply&) const = default;
};

struct DiagnoseEvent {
  std::string event;
  std::uint64_t run = 0;
  std::optional<std::string> target;
  std::optional<std::string> ip;
  std::optional<std::string> interface;
  std::optional<std::int64_t> ttl;
  std::optional<std::int64_t> probe;
  std::optional<EchoReply> reply;
  std::optional<std::int64_t> seq;
  std::optional<double> rtt_ms;
  std::optional<std::string> reason;
  std::optional<std::string> error;
  bool operator==(const DiagnoseEvent&) const = default;
};

// ---- processes left behind by agents, builds ----

struct LeftBehindProcess {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string name;
  std::string command;
  std::string agent;
  std::int32_t agent_pid = 0;
  double cpu_pct_of_core = 0;
  std::uint64_t footprint_bytes = 0;
  bool operator==(const LeftBehindProcess&) const = default;
};

struct ParallelBuild {
  std::int32_t pid = 0;
  std::string name;
  std::optional<std::string> cwd;
  std::int64_t compilers = 0;
  std::uint64_t active_secs = 0;
  bool operator==(const ParallelBuild&) const = default;
};

struct ParallelBuildsWarning {
  std::uint64_t since = 0;
  std::vector<ParallelBuild> builds;
  bool operator==(const ParallelBuildsWarning&) const = default;
};

// ---- status ----

struct NetworkHealth {
  std::string state;  // "ok", "unavailable", "broken" or any other word the daemon uses
  std::optional<std::string> reason;
  std::optional<std::uint64_t> since;
  bool is_ok() const { return state == "ok"; }
  bool operator==(const NetworkHealth&) const = default;
};

struct ProcessAlert {
  std::string name;
  Level level = Level::Normal;
  std::optional<ResourceReading> dominant;
  bool operator==(const ProcessAlert&) const = default;
};

struct Sampling {
  std::uint64_t process_secs = 0;
  std::uint64_t system_secs = 0;
  std::uint64_t diagnostic_secs = 0;
  bool operator==(const Sampling&) const = default;
};

// The store the daemon found damaged at its start and moved aside, starting a new one.
struct DamagedStore {
  std::string reason;
  std::string kept_as;  // the old file's new path
  std::uint64_t at = 0;  // seconds since the epoch
  bool operator==(const DamagedStore&) const = default;
};

struct StatusResponse {
  struct Collector {
    std::optional<NetworkHealth> network;
    bool operator==(const Collector&) const = default;
  };
  std::optional<std::string> version;
  // A placeholder (timestamp 0) from a daemon on a machine without one: see has_reading().
  std::optional<BatteryState> battery;
  std::int64_t process_count = 0;
  std::uint64_t uptime_secs = 0;
  std::optional<bool> privileged;
  std::optional<std::map<std::string, double>> severity_factors;
  std::optional<Collector> collector;
  std::optional<NewNetworkAlert> last_new_network;
  std::optional<ParallelBuildsWarning> parallel_builds;
  std::optional<std::vector<ProcessAlert>> process_alerts;
  std::optional<double> disk_io_bytes_per_sec;
  std::optional<Sampling> sampling;
  std::optional<DamagedStore> damaged_store;  // sent only when there was one
  bool operator==(const StatusResponse&) const = default;
};

}  // namespace ondara::model
