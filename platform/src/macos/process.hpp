#pragma once
// The process provider: which processes exist, what each has consumed, its threads, descriptors
// and GPU time, the machine's processor ticks, and the per-process traffic figures of the feed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "macos/pid_table.hpp"
#include "sys/gpu.hpp"
#include "sys/host.hpp"
#include "sys/proc.hpp"
#include "sys/roots.hpp"
#include "traits.hpp"

namespace ondac::sys::bpf {
class TaskExitEvents;
}

namespace ondac::platform {

// Absolute time (the unit of start stamps) to nanoseconds: value × numerator ÷ denominator.
struct Timebase {
  std::uint64_t numerator = 1;
  std::uint64_t denominator = 1;
};

// This machine's timebase, read once: start stamps are clock ticks, so (10^9, CLK_TCK) reduced.
Timebase timebase();

// 128-bit intermediate, truncating division, saturating at 2^64 − 1.
std::uint64_t abstime_to_ns(std::uint64_t value, Timebase base);
std::uint64_t abstime_to_ns(std::uint64_t value);

namespace process {

// The errno mapping of a per-process failure text: only errno 3 (or the words) is not found, only
// errno 1 (or the words) is not permitted; anything else is System with the pid and the text.
PlatformError classify_error(std::int32_t pid, std::string_view text);

// The name shown for a process: the kernel's short name, or the executable's base name when the
// short name was cut at 15 bytes and the base name starts with it.
std::string display_name(std::string_view comm, std::string_view executable_path);
// The same name written into `out`, whose storage is reused.
void display_name_into(std::string& out, std::string_view comm, std::string_view executable_path);

}  // namespace process

// The per-process traffic measurement behind the provider's five network operations.
class NetStats {
 public:
  virtual ~NetStats() = default;
  virtual PlatformResult<std::map<std::int32_t, std::uint64_t>> bytes_by_pid() = 0;
  virtual void start_query() = 0;
  // Starts a query and waits at most `timeout` for its answer: true once its counts are in.
  virtual bool read_now(std::chrono::nanoseconds timeout) {
    (void)timeout;
    start_query();
    return false;
  }
  virtual PlatformResult<std::map<PidAddress, HostBytes>> take_host_bytes() = 0;
  virtual void set_host_detail(bool on) = 0;
  virtual NetHealth health() = 0;
  // Whether connections that open and close between two reads are counted.
  virtual bool counts_closed_connections() const { return false; }
  // The runs that ended since the last call, with their bytes and names (`net_take_departed`).
  virtual std::vector<DepartedRun> take_departed() { return {}; }
  // The runs seen taking UDP ports and owning no TCP socket (`net_uncounted_runs`).
  virtual std::vector<UncountedRun> uncounted_runs() { return {}; }
};

// A started measurement, or the text of why it could not start.
using NetStatsStart = Result<std::shared_ptr<NetStats>, std::string>;

// Starts this build's traffic measurement.
NetStatsStart start_net_stats();

// What names one executable of one run: a reused pid or an exec changes it.
struct ExecutableIdentity {
  std::uint64_t start_abstime = 0;
  std::string short_name;
  sys::ExecutableId executable_id{};
  bool operator==(const ExecutableIdentity&) const = default;
};

// Executable path per live process, read once per run and executable.
class ExecutablePaths {
 public:
  // The stored path when the entry's identity equals `identity`.
  std::optional<std::string> lookup(std::int32_t pid, const ExecutableIdentity& identity) const;
  // The same without copying: the stored path, or null.
  const std::string* find(std::int32_t pid, std::uint64_t start_abstime, std::string_view short_name,
                          const sys::ExecutableId& executable_id) const;
  void store(std::int32_t pid, ExecutableIdentity identity, std::string path);
  // A link the kernel refused to show (another user's process, or one whose memory is barred from
  // us): it stays refused for this run, executable and owner, so that the passes do not ask again
  // every time. True when `pid`'s link under this identity and owner was refused and is not yet
  // due to be asked again: every kAskRefusedEvery-th look asks once more, for the reader's own
  // rights may have changed.
  bool refused(std::int32_t pid, std::uint64_t start_abstime, std::string_view short_name,
               const sys::ExecutableId& executable_id, std::optional<std::uint32_t> owner);
  void store_refused(std::int32_t pid, ExecutableIdentity identity, std::optional<std::uint32_t> owner);
  static constexpr std::uint32_t kAskRefusedEvery = 60;
  void retain_live(const std::set<std::int32_t>& pids);
  void retain_sorted(const std::vector<std::int32_t>& ascending);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    ExecutableIdentity identity;
    std::string path;
    bool refused = false;
    std::optional<std::uint32_t> owner;  // the effective user when the link was refused
    std::uint32_t looks = 0;             // of a refused link since it was last asked
    // Whether the entry was made for this run and executable.
    bool names(std::uint64_t start_abstime, std::string_view short_name, const sys::ExecutableId& executable_id) const {
      return identity.start_abstime == start_abstime && identity.short_name == short_name &&
             sys::same_executable(identity.executable_id, executable_id);
    }
  };
  PidTable<Entry> entries_;
};

// The full name each run was known by, kept for the run's life: a pass that cannot read the
// executable (its link refused, or the run exiting) names the run as the passes before did, so
// that its history, watches and sessions stay under one name.
class RunNames {
 public:
  // The name of the run of `pid` started at `start_abstime` under the short name `comm` into `out`,
  // from what this pass read of its executable (`executable`: its path or its file name, empty
  // when neither could be read): the executable's base name where the short name is cut from it;
  // else, with nothing of the executable read, the name the run was last known by under this
  // short name; else the short name. Whatever was read names a run as a first reading does, so
  // that a restart does not change the name of a live process.
  void name_into(std::string& out, std::int32_t pid, std::uint64_t start_abstime, std::string_view comm,
                 std::string_view executable);
  // The full name known for `pid` under the short name `comm`, or null.
  const std::string* find(std::int32_t pid, std::string_view comm) const;
  void retain_sorted(const std::vector<std::int32_t>& ascending) { entries_.retain_sorted(ascending); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t start_abstime = 0;
    std::string comm;
    std::string name;
  };
  PidTable<Entry> entries_;
};

// One thread's sample from its stat reading. `previous_cpu_ns` and `elapsed_ns` are the thread's
// CPU time at the provider's last reading and the time since; without them the usage is the
// lifetime average (CPU time over the thread's age).
ThreadSample thread_sample(const sys::ThreadStat& stat, std::optional<std::uint64_t> previous_cpu_ns,
                           std::int64_t elapsed_ns, std::uint64_t boot_ticks_now);

class MacOSProcessProvider final : public ProcessProvider {
 public:
  struct Options {
    sys::Roots roots;
    sys::MonotonicClock clock;  // empty: the system's monotonic clock
    bool cpu_clock = true;      // off for fixture trees
    bool task_statistics = true;  // off for fixture trees
    std::size_t kept_budget = 0;  // 0: from the descriptor limit, raised at construction
    bool idle_shortcut = true;    // see sys::ProcessTable::Options
    // Where the process readings come from (see sys::ProcessTable::Options::reader). The daemon's
    // provider tries the kernel task iterator unless ONDACD_PROCESS_READER=proc.
    sys::ProcessTable::Options::Reader reader = sys::ProcessTable::Options::Reader::proc;
    std::optional<std::string> kernel_object;       // tests, see sys::ProcessTable::Options
    bool load_in_background = false;                // see sys::ProcessTable::Options
    std::function<int()> kernel_read_error;         // tests, see sys::ProcessTable::Options
    // After the watch of process ends failed to load for want of descriptors, how long until it
    // is tried again (and again, while it fails so).
    std::int64_t exits_retry_ns = 60'000'000'000;
  };

  // The daemon's provider over this machine. Never fails: a traffic measurement that cannot start
  // is logged and reported through net_health.
  MacOSProcessProvider();
  MacOSProcessProvider(Options options, NetStatsStart net);
  ~MacOSProcessProvider() override;

  PlatformResult<std::vector<std::int32_t>> list_pids() override;
  PlatformResult<std::vector<std::int32_t>> scan_pids() override;
  PlatformResult<std::string> process_name(std::int32_t pid) override;
  PlatformResult<RUsageInfo> process_rusage(std::int32_t pid) override;
  PlatformResult<std::map<std::int32_t, std::uint64_t>> gpu_time_by_pid() override;
  std::uint64_t gpu_times_mark() override;
  PlatformResult<std::map<std::int32_t, std::uint64_t>> gpu_time_by_pid_since(std::uint64_t mark) override;
  // The reader of GPU times, for the system provider to share (one reading a tick serves both).
  std::shared_ptr<sys::GpuTimesReader> gpu_times_reader() const { return gpu_times_; }
  PlatformResult<std::map<std::int32_t, std::uint64_t>> net_bytes_by_pid() override;
  std::vector<DepartedRun> net_take_departed() override;
  std::vector<UncountedRun> net_uncounted_runs() override;
  void take_ended_runs(std::vector<EndedRun>& out) override;
  void net_prefetch() override;
  bool net_read_now(std::chrono::nanoseconds timeout) override;
  PlatformResult<std::map<PidAddress, HostBytes>> net_host_bytes() override;
  void set_net_host_detail(bool on) override;
  PlatformResult<CpuTicks> host_cpu_ticks() override;
  PlatformResult<std::vector<CpuTicks>> host_core_ticks() override;
  std::uint64_t host_ticks_mark() override;
  PlatformResult<CpuTicks> host_cpu_ticks_since(std::uint64_t mark) override;
  std::optional<std::uint64_t> now_abstime() override;
  std::optional<std::set<std::int32_t>> existing_pids() override;
  bool existing_pids_into(std::vector<std::int32_t>& out) override;
  std::optional<PlatformError> read_rusage(std::int32_t pid, RUsageInfo& out) override;
  bool readings_at_listing() override { return kernel_reader_active(); }
  bool is_alive(std::int32_t pid) override;
  void set_idle_refresh_secs(std::uint64_t secs) override;
  NetHealth net_health() override;
  PlatformResult<std::vector<ThreadSample>> process_threads(std::int32_t pid) override;
  PlatformResult<CodeIdentity> code_identity(std::int32_t pid) override;
  PlatformResult<std::vector<OpenFile>> open_files(std::int32_t pid, std::size_t limit) override;
  PlatformResult<std::uint32_t> open_fd_count(std::int32_t pid) override;

  const sys::Roots& roots() const { return options_.roots; }
  // What this provider does not measure on this machine, and which reader reads the processes.
  PlatformCapabilities capabilities() const;
  // Whether the kernel task iterator reads the processes (see sys::ProcessTable).
  bool kernel_reader_active() const;
  // Whether the ends of runs are told (see take_ended_runs): from the first take after the kernel
  // task iterator reads the processes, where the watch of ends loads.
  bool ends_told() const;
  // Waits for a kernel task iterator loading on a thread of its own, and says which reader reads
  // (tests and tools; the daemon's passes take it up when it is ready).
  void wait_for_kernel_reader();
  std::size_t kept_processes() const;
  // Process readings that read the process's files (see sys::ProcessTable::full_readings).
  std::uint64_t full_readings() const;

 private:
  struct PeakFootprint {
    std::uint64_t start = 0;
    std::uint64_t peak = 0;
  };
  struct ThreadKey {
    std::int32_t pid;
    std::int64_t tid;
    std::uint64_t start;
    bool operator<(const ThreadKey& o) const {
      return std::tie(pid, tid, start) < std::tie(o.pid, o.tid, o.start);
    }
  };
  struct ThreadSeen {
    std::uint64_t cpu_ns = 0;
    std::int64_t at_ns = 0;
  };

  std::int64_t now_ns() const;

  Options options_;
  std::optional<std::uint64_t> boot_time_unix_;
  std::shared_ptr<NetStats> net_;
  std::string net_start_error_;

  mutable std::mutex table_mutex_;  // table_, peaks_, paths_, names_
  sys::ProcessTable table_;
  sys::ProcessUsage usage_;             // reused by read_rusage
  std::string comm_;                    // reused by read_rusage
  std::vector<std::int32_t> live_pids_;  // reused by list_pids
  // The watch of process ends, loaded once the kernel task iterator reads the processes.
  std::unique_ptr<sys::bpf::TaskExitEvents> exits_;
  bool exits_given_up_ = false;      // it cannot load here: not tried again
  std::int64_t exits_retry_at_ = 0;  // after a load that failed for want of descriptors
  bool exits_short_ = false;         // the last load failed so (said once until it loads)
  std::uint64_t exits_lost_said_ = 0;  // the lost ends last logged
  PidTable<PeakFootprint> peaks_;

  ExecutablePaths paths_;
  RunNames names_;

  std::mutex threads_mutex_;
  std::map<ThreadKey, ThreadSeen> threads_seen_;

  sys::CoreTicksReader core_ticks_;
  std::shared_ptr<sys::GpuTimesReader> gpu_times_;
};

}  // namespace ondac::platform
