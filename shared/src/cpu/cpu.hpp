#pragma once
// Who used the CPU, counted in cores: the machine's load of one tick, the breakdown by application
// over the last observation and over a history window, and the naming of an application from the
// path of one of its executables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondac {
class JsonSink;
}

namespace ondac::cpu {

// The machine's CPU load over one system tick.
struct MachineLoad {
  double interval_secs = 0;
  std::uint32_t cores = 0;         // logical cores
  double busy_cores = 0;           // cores' worth of busy time
  std::vector<double> core_loads;  // one per logical core
  bool operator==(const MachineLoad&) const = default;
};

struct AppCpu {
  std::string name;
  double cores = 0;
  std::uint32_t processes = 0;
  bool operator==(const AppCpu&) const = default;
};

// CPU use over the last observation. busy_cores is the sum of the apps' cores, other_cores and
// no_row_cores.
struct CpuBreakdown {
  std::uint64_t observed_at = 0;
  double interval_secs = 0;
  std::uint32_t cores = 0;
  double busy_cores = 0;         // from the kernel's CPU ticks
  std::vector<AppCpu> apps;      // busiest first
  double other_cores = 0;        // everything not listed in apps
  std::uint32_t other_apps = 0;  // applications not listed in apps
  double no_row_cores = 0;       // busy time that no sampled process accounts for
  bool operator==(const CpuBreakdown&) const = default;
};

struct AppCpuHistory {
  std::string name;
  double cores = 0;  // mean over the window's covered seconds
  double peak_cores = 0;
  std::uint64_t peak_at = 0;
  bool operator==(const AppCpuHistory&) const = default;
};

// CPU use over a window, from the per-minute history; means are over covered_secs.
struct CpuHistory {
  std::uint64_t since = 0;
  std::uint64_t until = 0;
  double covered_secs = 0;
  std::uint32_t cores = 0;
  double busy_cores = 0;
  double peak_busy_cores = 0;
  std::optional<std::uint64_t> peak_busy_at;  // null when the window holds no minute
  std::vector<AppCpuHistory> apps;            // busiest first
  double other_cores = 0;
  double no_row_cores = 0;
  bool operator==(const CpuHistory&) const = default;
};

// The application bundle that holds an executable, by the bundle's file name without ".app"; a
// view into `path`. None unless the bundle lies where applications are installed: a loose bundle
// in Downloads is not an application of this machine, and grouping by it would split one program
// into many names.
std::optional<std::string_view> app_name(std::string_view path);

// Whether `folder` (ending in "/") may hold application bundles: /Applications/,
// /System/Applications/, /System/Library/CoreServices/ or a user's Applications folder, each
// directly or one folder below.
bool is_app_root(std::string_view folder);

void write_json(JsonSink& s, const MachineLoad& v);
void write_json(JsonSink& s, const AppCpu& v);
void write_json(JsonSink& s, const CpuBreakdown& v);
void write_json(JsonSink& s, const AppCpuHistory& v);
void write_json(JsonSink& s, const CpuHistory& v);

}  // namespace ondac::cpu
