#pragma once
// What the daemon asks of the operating system: the provider interfaces, the one error type of the
// platform layer, and the small values only these interfaces carry. The providers behind them live
// in macos/ (written once, portable) over the facility layer in sys/.

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnose/diagnose.hpp"
#include "lib/ipv4.hpp"
#include "lib/network.hpp"
#include "lib/process.hpp"
#include "lib/process_detail.hpp"
#include "lib/result.hpp"
#include "lib/system.hpp"

namespace ondac::platform {

// The error of every provider operation. A value: copy it, log its text, map its kind.
class PlatformError {
 public:
  enum class Kind : std::uint8_t { ProcessNotFound, PermissionDenied, NotSupported, System };

  static PlatformError process_not_found(std::int32_t pid) { return {Kind::ProcessNotFound, pid, {}}; }
  static PlatformError permission_denied(std::int32_t pid) { return {Kind::PermissionDenied, pid, {}}; }
  static PlatformError not_supported() { return {Kind::NotSupported, 0, {}}; }
  static PlatformError system(std::string message) { return {Kind::System, 0, std::move(message)}; }

  Kind kind() const noexcept { return kind_; }
  std::int32_t pid() const noexcept { return pid_; }            // ProcessNotFound, PermissionDenied
  const std::string& message() const noexcept { return message_; }  // System

  // "process not found (pid: 42)", "system error: ..."
  std::string text() const;
  // Names the kind and its payload, for logs of developers: `System("...")`.
  std::string debug() const;

  bool operator==(const PlatformError&) const = default;

 private:
  PlatformError(Kind kind, std::int32_t pid, std::string message)
      : kind_(kind), pid_(pid), message_(std::move(message)) {}
  Kind kind_;
  std::int32_t pid_;
  std::string message_;
};

template <class T>
using PlatformResult = Result<T, PlatformError>;

// Cumulative tick counters of one processor, or their sum over all processors. The counters are
// 32 bits wide and wrap: consumers subtract them modulo 2^32.
struct CpuTicks {
  std::uint32_t user = 0;
  std::uint32_t system = 0;
  std::uint32_t idle = 0;
  std::uint32_t nice = 0;
  std::uint32_t cpus = 0;  // processors covered: 1 for one, the count for the machine total
  bool operator==(const CpuTicks&) const = default;
};

// The machine total: field-wise wrapping sum, `cpus` the number of entries.
CpuTicks sum_ticks(std::span<const CpuTicks> per_core);

// Traffic of one process with one remote address since the last take.
struct HostBytes {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  void add(std::uint64_t in, std::uint64_t out);  // saturating
  bool operator==(const HostBytes&) const = default;
};

// A process and one remote address it exchanged bytes with.
struct PidAddress {
  std::int32_t pid = 0;
  std::string remote_ip;
  auto operator<=>(const PidAddress&) const = default;
};

// A process run that ended while it held network bytes the reads so far may not have given: its
// whole count at its end and what is known of it, for a run the passes may never have read.
struct DepartedRun {
  std::int32_t pid = 0;
  std::uint64_t start_abstime = 0;
  std::int32_t ppid = 0;    // 0: unknown
  std::string name;         // empty: unknown
  std::uint64_t bytes = 0;  // received plus sent over the run's life, as `net_bytes_by_pid` counts them
  bool operator==(const DepartedRun&) const = default;
};

// A process run that ended, with its counters at its end as `read_rusage` gives a live run's: its
// start, its parent, its CPU time, its disk and logical bytes and its reaped children's (no name,
// path or memory).
struct EndedRun {
  std::int32_t pid = 0;
  RUsageInfo usage;
};

// A process run the traffic measurement saw take UDP ports and own no TCP socket, where UDP
// traffic is not counted per process: its network figures are not measured.
struct UncountedRun {
  std::int32_t pid = 0;
  std::uint64_t start_abstime = 0;
  auto operator<=>(const UncountedRun&) const = default;
};

// The state of the per-process traffic measurement.
struct NetHealth {
  enum class Kind : std::uint8_t { Ok, Unavailable, Broken };
  Kind kind = Kind::Ok;
  std::string reason;  // empty for Ok

  static NetHealth ok() { return {}; }
  static NetHealth unavailable(std::string reason) { return {Kind::Unavailable, std::move(reason)}; }
  static NetHealth broken(std::string reason) { return {Kind::Broken, std::move(reason)}; }
  std::string_view word() const;  // "ok", "unavailable", "broken"
  bool operator==(const NetHealth&) const = default;
};

// What this platform does not measure, so that a 0 in those fields is documented, not silent.
// `true` means measured.
struct PlatformCapabilities {
  bool instructions_and_cycles = false;
  bool process_energy = false;
  bool qos_cpu_times = false;
  bool package_idle_wakeups = false;
  bool udp_traffic = false;
  bool code_signatures = false;
  bool thread_qos = false;
  bool thread_sleep_time = false;
  bool lifetime_peak_footprint = false;  // the peak is the highest footprint seen, not the kernel's
  bool cow_faults = false;
  bool syscall_and_message_counts = false;
  // Wake-ups and context switches. Always measured; without the kernel's per-task statistics (a
  // daemon without CAP_NET_ADMIN) from the live threads' counters, which lose exited threads.
  bool context_switches = true;
  bool context_switches_include_exited_threads = false;
  // TCP connections that open and close between two network reads, and the bytes a connection
  // moves after the last read before it closes: counted where the kernel tells each socket's close
  // (BPF); otherwise only the bytes of the connections open at each read are counted.
  bool tcp_connections_between_reads = false;
  // Where the process readings come from: "bpf" (the kernel task iterator) or "proc" (the
  // process files).
  std::string process_reader = "proc";
  bool operator==(const PlatformCapabilities&) const = default;
};

// The record of this build; `task_statistics` tells whether the kernel's per-task statistics
// answered this process, `kernel_reader` whether the kernel task iterator reads the processes
// (its sums hold the ended threads' switches too).
PlatformCapabilities platform_capabilities(bool task_statistics, bool kernel_reader = false);
// Names of the fields that read 0 here because they are not measured.
std::vector<std::string_view> not_measured(const PlatformCapabilities& caps);

void write_json(JsonSink& s, const PlatformCapabilities& v);

// Per-process and per-machine counters. Operations that the design calls asynchronous complete
// on the calling thread; all are safe to call from any thread.
class ProcessProvider {
 public:
  virtual ~ProcessProvider() = default;

  virtual PlatformResult<std::vector<std::int32_t>> list_pids() = 0;
  virtual PlatformResult<std::string> process_name(std::int32_t pid) = 0;
  virtual PlatformResult<RUsageInfo> process_rusage(std::int32_t pid) = 0;
  virtual PlatformResult<std::map<std::int32_t, std::uint64_t>> gpu_time_by_pid() = 0;
  // A mark of now for `gpu_time_by_pid_since`.
  virtual std::uint64_t gpu_times_mark() { return 0; }
  // What `gpu_time_by_pid` gives, taken from the latest reading of the GPU times (by any of the
  // reader's consumers, the system's sensors included) when that reading was begun after `mark`
  // was taken, so that consumers wanting the times of about one moment share one reading. The
  // default reads now.
  virtual PlatformResult<std::map<std::int32_t, std::uint64_t>> gpu_time_by_pid_since(std::uint64_t mark) {
    (void)mark;
    return gpu_time_by_pid();
  }
  virtual PlatformResult<std::map<std::int32_t, std::uint64_t>> net_bytes_by_pid() = 0;
  virtual void net_prefetch() = 0;
  // Asks for a network reading and waits at most `timeout` for its answer, for a last pass (at a
  // stop) that no later pass follows to read what `net_prefetch` asked for. True when the
  // reading was answered in time; the pass reads the counts as they stand either way.
  virtual bool net_read_now(std::chrono::nanoseconds timeout) {
    (void)timeout;
    net_prefetch();
    return true;
  }
  // The runs that ended since the last call, each once, with what `net_bytes_by_pid` gave (or
  // would have given) for it at its end. Providers that cannot tell give none.
  virtual std::vector<DepartedRun> net_take_departed() { return {}; }
  // The runs that ended since the last call, each once, into `out` (cleared first): every run
  // that ended before the last listing is among them, but for ends the reader had no room for.
  // Providers that cannot tell give none.
  virtual void take_ended_runs(std::vector<EndedRun>& out) { out.clear(); }
  // The runs seen using UDP alone as `net_bytes_by_pid` was last read, in ascending order.
  virtual std::vector<UncountedRun> net_uncounted_runs() { return {}; }
  virtual PlatformResult<std::map<PidAddress, HostBytes>> net_host_bytes() = 0;
  virtual void set_net_host_detail(bool on) = 0;
  virtual PlatformResult<CpuTicks> host_cpu_ticks() = 0;
  virtual PlatformResult<std::vector<CpuTicks>> host_core_ticks() = 0;
  // A mark of now for `host_cpu_ticks_since`.
  virtual std::uint64_t host_ticks_mark() { return 0; }
  // What `host_cpu_ticks` gives, taken from the latest reading of the machine's ticks (by any
  // caller, `host_core_ticks` included) when that reading was begun after `mark` was taken, so
  // that readers wanting the ticks of about one moment share one read. The default reads now.
  virtual PlatformResult<CpuTicks> host_cpu_ticks_since(std::uint64_t mark) {
    (void)mark;
    return host_cpu_ticks();
  }
  virtual std::optional<std::uint64_t> now_abstime() = 0;
  virtual std::optional<std::set<std::int32_t>> existing_pids() = 0;
  virtual bool is_alive(std::int32_t pid) = 0;
  // What `process_rusage` gives, written into `out` so that a caller reading every process every
  // pass reuses one record's storage; `out` is left as it was on failure. The default copies.
  virtual std::optional<PlatformError> read_rusage(std::int32_t pid, RUsageInfo& out) {
    auto reading = process_rusage(pid);
    if (!reading) return std::move(reading).error();
    out = std::move(reading).value();
    return std::nullopt;
  }
  // Whether the readings `read_rusage` gives after a listing were taken with that listing (one
  // snapshot of every process), and so share its moment; otherwise each is taken as it is asked.
  // Asked before a listing, whether that listing will read so (unless its snapshot fails).
  virtual bool readings_at_listing() { return false; }
  // What `existing_pids` gives, ascending, into `out` (its storage reused); false when it gives
  // nothing. The default copies.
  virtual bool existing_pids_into(std::vector<std::int32_t>& out) {
    out.clear();
    auto existing = existing_pids();
    if (!existing) return false;
    out.assign(existing->begin(), existing->end());
    return true;
  }
  // The pids listed now, for a reader other than the sampling pass (the network scan): the table
  // of a pass is left as it is. The default lists as a pass does.
  virtual PlatformResult<std::vector<std::int32_t>> scan_pids() { return list_pids(); }
  // The configured process period: how old the last full reading of a process that has not run
  // since may get before it is read in full again. Providers that always read in full ignore it.
  virtual void set_idle_refresh_secs(std::uint64_t secs) { (void)secs; }
  virtual NetHealth net_health() = 0;
  virtual PlatformResult<std::vector<ThreadSample>> process_threads(std::int32_t pid) = 0;
  virtual PlatformResult<CodeIdentity> code_identity(std::int32_t pid) = 0;
  virtual PlatformResult<std::vector<OpenFile>> open_files(std::int32_t pid, std::size_t limit) = 0;
  virtual PlatformResult<std::uint32_t> open_fd_count(std::int32_t pid) = 0;
};

// Machine state, read by the system tick.
class SystemProvider {
 public:
  virtual ~SystemProvider() = default;
  virtual PlatformResult<SystemState> get_system_state() = 0;
  // Reads the CPU temperature and the GPU utilisation and keeps them for the next state.
  virtual void read_sensors() = 0;
};

// Network path readings; every operation blocks, so callers run them on a worker thread.
class PathProber {
 public:
  virtual ~PathProber() = default;
  virtual PlatformResult<std::optional<diagnose::EchoReply>> echo(Ipv4Addr target, std::uint8_t ttl,
                                                                  std::uint16_t identifier,
                                                                  std::uint16_t sequence,
                                                                  std::chrono::milliseconds timeout) = 0;
  virtual PlatformResult<std::vector<diagnose::Route>> routes() = 0;
  virtual PlatformResult<std::vector<diagnose::NetInterface>> interfaces() = 0;
  virtual PlatformResult<std::vector<diagnose::Resolver>> resolvers() = 0;
  virtual PlatformResult<diagnose::DnsProbe> dns_query(Ipv4Addr server, std::string_view name,
                                                       std::optional<std::string_view> interface,
                                                       std::chrono::milliseconds timeout) = 0;
};

// The battery and the connections are used through their one implementation, fixed when the
// daemon is built: these concepts say what that implementation offers.
template <class P>
concept BatteryProvider = requires(P& p) {
  { p.get_battery_state() } -> std::same_as<PlatformResult<BatteryState>>;
};

template <class P>
concept ConnectionProvider = requires(P& p, std::int32_t pid) {
  { p.process_connections(pid) } -> std::same_as<PlatformResult<std::vector<ConnectionInfo>>>;
};

// The failure text of a per-process call, in the one shape the error classification reads:
// "return code = -1, errno = 3, message = 'No such process'".
std::string failure_text(int return_code, int error_number);

// EMFILE or ENFILE when `error` is a `System` failure of that shape for want of file descriptors
// (the caller's table or the system's was full): nothing is wrong with the process asked about,
// and the same call may well answer later.
std::optional<int> descriptor_shortage(const PlatformError& error);

}  // namespace ondac::platform
