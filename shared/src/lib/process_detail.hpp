#pragma once
// What is read about one live process on request, its threads and open descriptors, and the raw
// counter reading of a process that samples are built from.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/enum_names.hpp"
#include "lib/process.hpp"

namespace ondac {

class JsonSink;

enum class ThreadRunState : std::uint8_t {
  Running,
  Stopped,
  Waiting,
  Uninterruptible,
  Halted,
  Unknown
};
template <>
struct EnumNames<ThreadRunState> {
  static constexpr std::array<std::string_view, 6> names{"Running",         "Stopped", "Waiting",
                                                         "Uninterruptible", "Halted",  "Unknown"};
};

enum class ThreadQosBand : std::uint8_t {
  UserInteractive,
  UserInitiated,
  Default,
  Utility,
  Background,
  Unspecified
};
template <>
struct EnumNames<ThreadQosBand> {
  static constexpr std::array<std::string_view, 6> names{
      "UserInteractive", "UserInitiated", "Default", "Utility", "Background", "Unspecified"};
};

// One thread of one live process.
struct ThreadSample {
  std::uint64_t tid = 0;
  std::string name;  // may be empty
  std::uint64_t user_time_ns = 0;
  std::uint64_t system_time_ns = 0;
  double cpu_usage_pct = 0;  // per cent of one core at the moment of reading
  ThreadRunState run_state = ThreadRunState::Unknown;
  ThreadQosBand qos_band = ThreadQosBand::Unspecified;
  std::int32_t base_priority = 0;
  std::int32_t current_priority = 0;
  std::int32_t sleep_time_secs = 0;
  bool idle = false;
  bool operator==(const ThreadSample&) const = default;
};

enum class OpenFileKind : std::uint8_t { File, Socket, Pipe, Other };
template <>
struct EnumNames<OpenFileKind> {
  static constexpr std::array<std::string_view, 4> names{"file", "socket", "pipe", "other"};
};

// One open descriptor of a process.
struct OpenFile {
  std::int32_t fd = 0;
  OpenFileKind kind = OpenFileKind::Other;
  std::string description;  // a file's path, a socket's endpoints
  bool operator==(const OpenFile&) const = default;
};

// One reading of one process's own counters, cumulative since the process started. The sampler
// keeps one per run (pid, start_abstime) and builds a ProcessSample from the difference of two.
// Never written to JSON.
struct RUsageInfo {
  std::string path;  // executable path; empty when unreadable
  std::string name;  // empty when unreadable
  bool kernel_thread = false;  // a thread of the kernel itself, with no program of its own
  std::uint64_t user_time_ns = 0;
  std::uint64_t system_time_ns = 0;
  // What the process read from and wrote to disk, with what its reaped children did: Linux adds
  // a child's whole I/O to its parent's counters when the parent waits for it.
  std::uint64_t disk_read_bytes = 0;
  std::uint64_t disk_write_bytes = 0;
  // The reaped children's part of the two counters above, where the platform tells it apart
  // (`reaped_disk_known`); otherwise it is in them unseen.
  bool reaped_disk_known = false;
  std::uint64_t reaped_disk_read_bytes = 0;
  std::uint64_t reaped_disk_write_bytes = 0;
  std::uint64_t net_bytes = 0;  // received plus sent; the sampler fills it in
  std::uint64_t mem_resident = 0;
  // Start stamp in the platform's absolute-time units (clock ticks since boot on Linux); with the
  // pid it names one run.
  std::uint64_t start_abstime = 0;
  // Unix time of the start, whole seconds; absent when the boot time could not be read.
  std::optional<std::uint64_t> unix_start_time;
  // The desktop application the process was started as (its systemd scope or slice on Linux);
  // absent when it belongs to none. In-process only, like the whole record.
  std::optional<std::string> app_scope;
  std::uint64_t virtual_mem = 0;
  std::uint64_t phys_footprint = 0;
  std::uint64_t peak_footprint = 0;  // lifetime maximum
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  std::uint64_t energy_nj = 0;
  std::uint64_t gpu_time_ns = 0;  // the sampler fills it in
  QosCpuTimes qos;
  Wakeups wakeups;
  ChildUsage child;
  std::uint64_t pageins = 0;
  std::uint64_t logical_writes = 0;  // bytes
  std::uint64_t interval_max_phys_footprint = 0;
  TaskCounters task;  // all 0 when task_unavailable
  std::uint32_t thread_count = 0;
  std::int32_t ppid = 0;
  std::uint32_t running_threads = 0;
  std::int32_t priority = 0;
  // The three flags become the task, gpu and network statuses of the sample.
  bool task_unavailable = false;
  bool gpu_unavailable = false;
  bool net_unavailable = false;
  bool slowed = false;  // put into the background state from outside
  bool paused = false;  // stopped
  bool operator==(const RUsageInfo&) const = default;
};

void write_json(JsonSink& s, const ThreadSample& v);
void write_json(JsonSink& s, const OpenFile& v);

}  // namespace ondac
