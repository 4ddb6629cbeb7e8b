#pragma once
// Turns the cumulative counters the process provider reports into one sample per process per
// pass: the usage since the process was last read, with the status of every metric group, its
// class and its code identity; a run that ended owed network bytes gets one sample more, with
// them. Also measures the machine's CPU load over the pass, names the
// per-host traffic and charges the CPU time of exited children to their live ancestors.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/log.hpp"
#include "lib/process.hpp"
#include "lib/process_detail.hpp"
#include "monitor/app_key.hpp"
#include "monitor/exited_children.hpp"
#include "monitor/host_traffic.hpp"
#include "monitor/run_key.hpp"
#include "monitor/run_table.hpp"
#include "monitor/tick_schedule.hpp"
#include "traits.hpp"

namespace ondac::daemon::monitor {

namespace agents {
struct Agent;
}  // namespace agents

// The result of one pass.
struct Observation {
  std::optional<double> interval_secs;  // absent on the first pass
  std::optional<double> busy_cores;     // machine load in busy logical processors
  std::uint32_t cores = 0;              // processor count of the end tick reading; 0 when it failed
  // In pid-list order, then one for each run that ended owed network bytes (its last bytes, or
  // all of them for a run that started and ended between two passes).
  std::vector<ProcessSample> samples;
  // Each sample's coding agent (`agents[i]` for `samples[i]`; none: it is no agent), recognised
  // once per run and again only when its name, command or identity changes.
  std::vector<const agents::Agent*> agents;
  // Traffic per process and remote address, in reading passes: this read's, and rows of an
  // earlier read held until the run they belong to was named.
  std::vector<HostEntry> hosts;
  std::uint64_t pids_listed = 0;
  std::uint64_t pids_sampled = 0;
  std::uint64_t observed_at = 0;        // wall-clock second of the pass
  AppScopes scopes;                     // the runs of this pass that belong to an application scope
};

// The difference of two readings of one run. Disk bytes are the run's own where both readings
// tell its reaped children's apart (`reaped_apart`, with theirs in `reaped_read` and
// `reaped_write`); otherwise the whole rise of its counters, its reaped children's with it.
struct Deltas {
  Wakeups wakeups;
  ChildUsage child;
  std::uint64_t cpu_time = 0;
  std::uint64_t disk_read = 0;
  std::uint64_t disk_write = 0;
  std::uint64_t reaped_read = 0;
  std::uint64_t reaped_write = 0;
  bool reaped_apart = false;
  std::uint64_t net_io = 0;
  std::uint64_t gpu_time = 0;
  std::uint64_t pageins = 0;
  std::uint64_t logical_writes = 0;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  std::uint64_t energy_nj = 0;
  QosCpuTimes qos;
  TaskCounters task;
  MetricStatus task_status = MetricStatus::Measured;
  MetricStatus gpu_status = MetricStatus::Measured;
  MetricStatus network_status = MetricStatus::Measured;

  static Deltas between(const RUsageInfo& older, const RUsageInfo& newer);
};

// The class of a process by its name (and the frontmost pid, when one is given).
ProcessClass classify_process(std::string_view name, std::int32_t pid, std::optional<std::int32_t> frontmost);

// Whether `name` is the placeholder of a process without a name: "pid:" and a signed 32-bit
// decimal number.
bool is_unnamed(std::string_view name);

// The per-host byte counts named by the process names of the pass ("pid:{pid}" for pids without
// a sample), in map order.
std::vector<HostEntry> name_hosts(const std::map<platform::PidAddress, platform::HostBytes>& hosts,
                                  const std::vector<ProcessSample>& samples);

// The clocks a sampler reads; tests drive them.
struct SamplerClocks {
  std::function<Instant()> monotonic;        // empty: the steady clock
  std::function<std::uint64_t()> wall_secs;  // empty: seconds since 1970 now
};

class Sampler {
 public:
  using Topology = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

  explicit Sampler(Topology topology = std::nullopt, SamplerClocks clocks = {});

  // One pass at the monotonic instant `at`; the error when the pid list is unavailable or empty
  // (the sampler is then unchanged). `frontmost` is the pid shown in front, if known.
  platform::PlatformResult<Observation> sample_at(platform::ProcessProvider& provider, Instant at,
                                                  std::optional<std::int32_t> frontmost = std::nullopt);

  // Network-read cadence in passes (at least 1), set by the monitor before each pass.
  void set_net_every(std::uint32_t every) { net_every_ = every == 0 ? 1 : every; }
  std::uint32_t net_every() const { return net_every_; }
  // A mark of the provider's tick readings (`host_ticks_mark`) taken when the pass's tick began,
  // set by the monitor before a pass: a reading begun since then (the system tick's, often)
  // serves as the pass's first. Without one the pass marks its own start.
  void mark_ticks_from(std::uint64_t mark) { ticks_mark_ = mark; }
  // The same for the provider's GPU times (`gpu_times_mark`): a reading begun since the tick began
  // (the system's sensors', often) serves as the pass's.
  void mark_gpu_from(std::uint64_t mark) { gpu_mark_ = mark; }
  bool net_supported() const { return net_supported_; }
  bool gpu_supported() const { return gpu_supported_; }
  std::size_t tracked_runs() const { return tracked_; }

  // The host rows held for the name of their run, named as well as can be now and let go: for a
  // stop, which no later read follows.
  std::vector<HostEntry> release_held_hosts(platform::ProcessProvider& provider);

  // Hands back a pass's samples once their owner is done with them: the next pass writes its
  // samples into them, so that their texts reuse their storage.
  void recycle(std::vector<ProcessSample>&& samples);

  // Makes the next pass the last one, for a stop: it reads the network bytes whatever the cadence
  // (its caller has had a reading answered just before), and charges every run all it is owed,
  // as no later pass pays the rest out.
  void make_next_pass_last() { last_pass_ = true; }

 private:
  struct Spread {
    std::uint64_t backlog = 0;
    double rate = 0;  // bytes per second
  };
  struct CachedIdentity {
    std::string command;
    std::optional<CodeIdentity> identity;
    std::uint8_t attempts = 0;
  };
  // Everything kept per run between passes, updated in place so that a run seen pass after pass
  // costs no allocation.
  struct Run {
    std::uint64_t pass = 0;    // the pass that last read it
    bool has_reading = false;  // false once it ended during that pass
    // Its last reading, held apart so that a pass hands a run its new reading by exchanging two
    // pointers rather than moving the record.
    std::unique_ptr<RUsageInfo> reading = std::make_unique<RUsageInfo>();
    Instant read_at{};         // when that reading was taken
    CachedIdentity identity;
    std::optional<Spread> spread;
    std::optional<ProcessClass> class_by_name;  // the class `reading.name` gives, once looked up
    // The coding agent its sample is, once recognised: kept while its name, path and identity are.
    std::optional<const agents::Agent*> agent;
    // Its last sample's network status: a run seen using UDP alone stays "unsupported" in what is
    // told of it after its end.
    MetricStatus network_status = MetricStatus::Measured;
  };
  using Runs = RunTable<Run>;

  Instant mono_now() const;
  std::uint64_t wall_now() const;
  // The machine's ticks; with `since`, from a reading begun after that mark when there is one.
  std::optional<platform::CpuTicks> read_ticks(platform::ProcessProvider& provider,
                                               std::optional<std::uint64_t> since = std::nullopt);
  // Appends a sample for each run of `departed` (the runs that ended since the last network read,
  // with their bytes at their end) with network bytes no sample has carried: its last bytes, or
  // all of them for a run no pass read. `samples[0, used)` are the pass's.
  void settle_departed(std::vector<platform::DepartedRun>& departed, std::vector<ProcessSample>& samples,
                       std::size_t& used, Instant at, double interval,
                       std::optional<double> net_span, std::uint64_t observed_at,
                       std::optional<std::int32_t> frontmost);
  // Appends a last sample for each run of `ended_` (the runs told ended since the last pass, with
  // their counters at their end) that a pass read: its CPU time and disk bytes since that reading.
  // A run no pass read (it started after the previous pass began) gets a sample of its own, under
  // the name it ended with, when what it did is worth a row (see kEndedRowCpuNs) or nothing else
  // would hold it (its parent is pid 1 or the kernel); it is handed over with its totals as a run
  // that ended during the pass is, so that its parent is charged only what no sample holds.
  // `samples[0, used)` are the pass's.
  void settle_ended(std::vector<ProcessSample>& samples, std::size_t& used, Instant at, double interval,
                    std::uint64_t observed_at, std::optional<std::int32_t> frontmost);
  // settle_ended for one run told ended that no pass read.
  void settle_unread_end(const platform::EndedRun& e, std::vector<ProcessSample>& samples, std::size_t& used,
                         Instant at, double interval, std::uint64_t observed_at,
                         std::optional<std::int32_t> frontmost);
  // Charges the exited children's CPU to the samples, from `seen_` and `exit_records_`; no sample
  // is charged more than the machine's `cores` could run in its window besides its own time.
  void charge_exited_children(std::vector<ProcessSample>& samples, const RunSet& gone, std::uint32_t cores);
  // The host rows of a reading pass named by the process each belongs to: the samples of the pass,
  // the runs told ended at this read; a row of any other run (one no longer read, which may have
  // run another program since its last reading, or one that ended unread) is held for the read
  // that tells its end and the name it ended with, at most `kHeldReads` reads, and then named as
  // that run was last read if it was. `samples[0, readings)` are the pass's readings.
  std::vector<HostEntry> name_host_rows(platform::ProcessProvider& provider,
                                        const std::map<platform::PidAddress, platform::HostBytes>& fresh,
                                        const std::vector<ProcessSample>& samples, std::size_t readings);
  bool net_read_run(const RunKey& key) const;

  SamplerClocks clocks_;
  Topology topology_;
  std::optional<std::uint64_t> last_abstime_;
  std::optional<Instant> last_at_;
  bool net_read_seen_ = false;
  std::uint32_t net_skipped_ = 0;
  std::uint32_t net_every_ = 1;
  bool net_prefetched_ = false;
  bool last_pass_ = false;  // for the next pass only
  std::optional<Instant> last_net_read_at_;
  std::optional<std::map<std::int32_t, std::uint64_t>> net_bytes_;
  std::vector<platform::UncountedRun> net_uncounted_;  // the runs seen using UDP alone at the last read
  // The runs read in the pass that read `net_bytes_`, ascending: the map's value for any other
  // run's pid may belong to an earlier run of that pid and is never charged to this one.
  std::vector<RunKey> net_runs_;
  std::vector<RunKey> net_runs_next_;
  // The runs no longer read that may still be owed network bytes: those with bytes or a backlog
  // when last read, kept until their end is told (a read or two later) or, at most, for
  // `kLeftReads` reads.
  struct Left {
    Run run;
    std::uint64_t read = 0;  // `net_reads_` when it was left
  };
  std::unordered_map<RunKey, Left, RunKeyHash> left_;
  std::uint64_t net_reads_ = 0;  // network reads so far
  static constexpr std::uint64_t kLeftReads = 4;
  // The name of the latest run of each pid that passes read and no longer read, for `kLeftReads`
  // reads after: its traffic and its end may be told a read or two after its last reading.
  struct EndedName {
    std::uint64_t start = 0;
    std::string name;
    std::uint64_t read = 0;  // `reading_passes_` when it was left
  };
  std::unordered_map<std::int32_t, EndedName> ended_names_;
  std::uint64_t reading_passes_ = 0;  // passes that read network bytes, or tried to
  // The runs told ended at this read, by pid, with the name their samples have (else the kernel's).
  std::vector<std::pair<std::int32_t, std::string>> departed_names_;
  // Host rows no run named yet, and the reads they have waited.
  struct HeldHost {
    platform::HostBytes bytes;
    std::uint32_t reads = 0;
  };
  std::map<platform::PidAddress, HeldHost> held_hosts_;
  static constexpr std::uint32_t kHeldReads = 2;
  std::uint32_t cores_ = 0;  // the latest processor count read with the machine's ticks
  bool net_supported_ = false;
  bool gpu_supported_ = true;
  std::optional<platform::CpuTicks> last_ticks_;
  std::optional<std::uint64_t> ticks_mark_;  // for the next pass only
  std::optional<std::uint64_t> gpu_mark_;    // for the next pass only
  // The runs read in the previous pass: `pass == pass_` and `has_reading` give its readings, the
  // others (ended in that pass) keep their identity and spread one pass longer.
  Runs runs_;
  std::uint64_t pass_ = 0;
  std::size_t tracked_ = 0;
  std::unique_ptr<RUsageInfo> scratch_ = std::make_unique<RUsageInfo>();  // the reading being taken
  std::vector<std::int32_t> existing_;    // reused by the end-of-pass check
  std::vector<ProcessSample> spare_;      // handed back by recycle
  std::vector<Seen> seen_;                // the runs read in the pass, for charge_exited_children
  std::vector<ExitRecord> exit_records_;  // the runs gone since the last pass, for charge_exited_children
  std::vector<ExitRecord> gone_records_;  // those of them that ended during the pass, then appended
  std::vector<platform::EndedRun> ended_;  // the runs told ended at this pass, for settle_ended
  // The runs told ended that no pass read and that have a sample of their own (handed over), and
  // the exit records of every run told ended that no pass read, for charge_exited_children.
  std::vector<RunKey> told_handover_;
  std::vector<ExitRecord> told_records_;
  std::vector<std::int32_t> known_parents_;  // reused by settle_ended
  // What a run no pass read must have done to get a row of its own at its end: CPU time, or disk
  // bytes read and written. Below both, what it did goes to its live ancestor, so that short
  // idle runs (a shell around a command, a `true`) add no rows.
  static constexpr std::uint64_t kEndedRowCpuNs = 20'000'000;
  static constexpr std::uint64_t kEndedRowBytes = 1 << 20;
  ExitedChildren exited_;
  // Failures a pass can repeat, each said when it starts or changes and once when it ends.
  log::Repeated ticks_note_;
  log::Repeated net_note_;
  log::Repeated hosts_note_;
  log::Repeated gpu_note_;
  log::Repeated identity_note_;  // identities not read for want of file descriptors
  std::map<std::int32_t, std::string> rusage_failures_;  // the unexpected rusage failures of the last pass
};

}  // namespace ondac::daemon::monitor
