#include "monitor/sampler.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "lib/saturating.hpp"
#include "monitor/agents.hpp"
#include "spine/collector.hpp"

namespace ondac::daemon::monitor {
namespace {

constexpr std::string_view kSamplerTarget = "ondacd::monitor::sampler";
// The unit of the machine's tick counters (a hundredth of a second).
constexpr Duration kTickUnit = std::chrono::milliseconds(10);

constexpr std::array<std::string_view, 30> kSystemNames{
    "kernel_task",   "launchd",     "WindowServer",     "loginwindow", "logd",       "opendirectoryd",
    "UserEventAgent", "mds",        "mds_stores",       "mdworker",    "distnoted",  "cfprefsd",
    "trustd",        "syslogd",     "configd",          "coreauthd",   "coreservicesd", "securityd",
    "diskarbitrationd", "notifyd",  "powerd",           "fseventsd",   "systemstats", "airportd",
    "bluetoothd",    "symptomsd",   "lsd",              "timed",       "deleted",    "watchdogd"};

constexpr std::array<std::string_view, 60> kDeveloperNames{
    "rustc",  "cargo",   "rust-analyzer", "go",        "gopls",     "gcc",        "g++",
    "clang",  "clang++", "swift",         "swiftc",    "javac",     "node",       "deno",
    "bun",    "make",    "cmake",         "ninja",     "ld",        "lld",        "mold",
    "code",   "idea",    "goland",        "clion",     "webstorm",  "pycharm",    "rustrover",
    "fleet",  "zed",     "nvim",          "vim",       "emacs",     "hx",         "docker",
    "dockerd", "containerd", "colima",    "orbstack",  "com.docker.backend", "lima", "postgres",
    "mysqld", "redis-server", "mongod",   "mongos",    "clickhouse-server", "npm", "yarn",
    "pnpm",   "pip",     "brew",          "apt",       "dpkg",      "git",        "gh",
    "tsserver", "pylsp", "terraform",     "ansible"};

// Both lists in one table sorted by name, searched by halves: a pass classifies every process.
// No name is in both lists.
struct NamedClass {
  std::string_view name;
  ProcessClass process_class;
};
constexpr auto kNamedClasses = [] {
  std::array<NamedClass, kSystemNames.size() + kDeveloperNames.size()> table{};
  std::size_t i = 0;
  for (const auto n : kSystemNames) table[i++] = NamedClass{n, ProcessClass::System};
  for (const auto n : kDeveloperNames) table[i++] = NamedClass{n, ProcessClass::Developer};
  std::sort(table.begin(), table.end(), [](const NamedClass& a, const NamedClass& b) { return a.name < b.name; });
  return table;
}();
static_assert(std::adjacent_find(kNamedClasses.begin(), kNamedClasses.end(), [](const NamedClass& a, const NamedClass& b) {
                return a.name == b.name;
              }) == kNamedClasses.end());

std::uint64_t sampler_diff(std::uint64_t newer, std::uint64_t older) { return newer > older ? newer - older : 0; }

MetricStatus sampler_status(bool older_unavailable, bool newer_unavailable) {
  if (newer_unavailable) return MetricStatus::Unavailable;
  if (older_unavailable) return MetricStatus::Baseline;
  return MetricStatus::Measured;
}

double sampler_secs(Duration d) { return std::chrono::duration<double>(d).count(); }

// What a sample takes from its reading as it is (not a difference).
void sampler_instants(ProcessSample& s, const RUsageInfo& r) {
  s.name.assign(r.name);
  s.command.assign(r.path);
  s.start_time = r.start_abstime;
  s.ppid = r.ppid;
  s.mem_resident = r.mem_resident;
  s.virtual_mem = r.virtual_mem;
  s.thread_count = r.thread_count;
  s.phys_footprint = r.phys_footprint;
  s.peak_footprint = r.peak_footprint;
  s.interval_max_phys_footprint = r.interval_max_phys_footprint;
  s.running_threads = r.running_threads;
  s.priority = r.priority;
  s.slowed = r.slowed;
  s.paused = r.paused;
}

// The next sample of a pass, written into one of an earlier pass where there is one: every field
// afresh, the texts keeping their storage. Built in place rather than assigned from a fresh
// record, which would write the whole record twice.
ProcessSample& sampler_next(std::vector<ProcessSample>& samples, std::size_t& used) {
  if (used == samples.size()) samples.emplace_back();
  ProcessSample& s = samples[used++];
  std::string name = std::move(s.name);
  std::string command = std::move(s.command);
  std::optional<CodeIdentity> identity = std::move(s.identity);
  std::destroy_at(&s);
  std::construct_at(&s);
  s.name = std::move(name);
  s.command = std::move(command);
  s.identity = std::move(identity);
  return s;
}

std::uint64_t sampler_cpu(const RUsageInfo& r) { return saturating_add(r.user_time_ns, r.system_time_ns); }

std::uint64_t sampler_child_cpu(const ChildUsage& c) { return saturating_add(c.user_time_ns, c.system_time_ns); }

// The name of a pid no run of the passes names: the kernel's, while the process is there to ask.
std::string sampler_asked_name(platform::ProcessProvider& provider, std::int32_t pid) {
  if (auto name = provider.process_name(pid); name && !name->empty()) return std::move(*name);
  return fmt::format("pid:{}", pid);
}

// Whether `told`, the kernel's name for a run at its end (at its last socket call), is a later
// name than `known`, the one the passes read it by: the run ran another program, or renamed
// itself, since. A kernel name cut from the known one (the executable was out of reach as the run
// exited, so its full name could not be read) is the same name.
bool sampler_renamed_since(std::string_view known, std::string_view told) {
  constexpr std::size_t kCommLimit = 15;
  if (told.empty() || told == known) return false;
  return !(told.size() >= kCommLimit && told.size() < known.size() && known.starts_with(told));
}

}  // namespace

Deltas Deltas::between(const RUsageInfo& older, const RUsageInfo& newer) {
  Deltas d;
  d.cpu_time = sampler_diff(sampler_cpu(newer), sampler_cpu(older));
  d.reaped_apart = older.reaped_disk_known && newer.reaped_disk_known;
  if (d.reaped_apart) {
    d.reaped_read = sampler_diff(newer.reaped_disk_read_bytes, older.reaped_disk_read_bytes);
    d.reaped_write = sampler_diff(newer.reaped_disk_write_bytes, older.reaped_disk_write_bytes);
    d.disk_read = sampler_diff(sampler_diff(newer.disk_read_bytes, newer.reaped_disk_read_bytes),
                               sampler_diff(older.disk_read_bytes, older.reaped_disk_read_bytes));
    d.disk_write = sampler_diff(sampler_diff(newer.disk_write_bytes, newer.reaped_disk_write_bytes),
                                sampler_diff(older.disk_write_bytes, older.reaped_disk_write_bytes));
  } else {
    d.disk_read = sampler_diff(newer.disk_read_bytes, older.disk_read_bytes);
    d.disk_write = sampler_diff(newer.disk_write_bytes, older.disk_write_bytes);
  }
  d.net_io = (older.net_unavailable || newer.net_unavailable) ? 0 : sampler_diff(newer.net_bytes, older.net_bytes);
  d.gpu_time =
      (older.gpu_unavailable || newer.gpu_unavailable) ? 0 : sampler_diff(newer.gpu_time_ns, older.gpu_time_ns);
  d.instructions = sampler_diff(newer.instructions, older.instructions);
  d.cycles = sampler_diff(newer.cycles, older.cycles);
  d.energy_nj = sampler_diff(newer.energy_nj, older.energy_nj);
  d.pageins = sampler_diff(newer.pageins, older.pageins);
  d.logical_writes = sampler_diff(newer.logical_writes, older.logical_writes);
  d.qos = QosCpuTimes::delta_from(newer.qos, older.qos);
  d.wakeups = Wakeups::delta_from(newer.wakeups, older.wakeups);
  d.child = ChildUsage::delta_from(newer.child, older.child);
  if (!older.task_unavailable && !newer.task_unavailable) d.task = TaskCounters::delta_from(newer.task, older.task);
  d.task_status = sampler_status(older.task_unavailable, newer.task_unavailable);
  d.gpu_status = sampler_status(older.gpu_unavailable, newer.gpu_unavailable);
  d.network_status = sampler_status(older.net_unavailable, newer.net_unavailable);
  return d;
}

namespace {

// The class a name gives, the frontmost process aside.
ProcessClass class_of_name(std::string_view name) {
  const auto it = std::lower_bound(kNamedClasses.begin(), kNamedClasses.end(), name,
                                   [](const NamedClass& entry, std::string_view n) { return entry.name < n; });
  if (it != kNamedClasses.end() && it->name == name) return it->process_class;
  return ProcessClass::Background;
}

}  // namespace

ProcessClass classify_process(std::string_view name, std::int32_t pid, std::optional<std::int32_t> frontmost) {
  if (frontmost && *frontmost == pid) return ProcessClass::Foreground;
  return class_of_name(name);
}

bool is_unnamed(std::string_view name) {
  constexpr std::string_view kPrefix = "pid:";
  if (!name.starts_with(kPrefix)) return false;
  std::string_view rest = name.substr(kPrefix.size());
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return false;
  const std::int64_t limit =
      negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) : std::numeric_limits<std::int32_t>::max();
  std::int64_t n = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > limit) return false;
  }
  return true;
}

std::vector<HostEntry> name_hosts(const std::map<platform::PidAddress, platform::HostBytes>& hosts,
                                  const std::vector<ProcessSample>& samples) {
  std::vector<HostEntry> out;
  if (hosts.empty()) return out;
  // The first sample of each pid names it; a sorted list costs one allocation, a map one per pid.
  std::vector<std::pair<std::int32_t, const std::string*>> names;
  names.reserve(samples.size());
  for (const auto& s : samples) names.emplace_back(s.pid, &s.name);
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(hosts.size());
  for (const auto& [key, bytes] : hosts) {
    const auto it = std::lower_bound(names.begin(), names.end(), key.pid,
                                     [](const auto& item, std::int32_t pid) { return item.first < pid; });
    const bool named = it != names.end() && it->first == key.pid;
    out.push_back(HostEntry{named ? *it->second : fmt::format("pid:{}", key.pid), key.remote_ip, bytes});
  }
  return out;
}

Sampler::Sampler(Topology topology, SamplerClocks clocks) : clocks_(std::move(clocks)), topology_(topology) {}

Instant Sampler::mono_now() const { return clocks_.monotonic ? clocks_.monotonic() : std::chrono::steady_clock::now(); }

std::uint64_t Sampler::wall_now() const { return clocks_.wall_secs ? clocks_.wall_secs() : epoch_secs_now(); }

std::optional<platform::CpuTicks> Sampler::read_ticks(platform::ProcessProvider& provider,
                                                      std::optional<std::uint64_t> since) {
  auto ticks = since ? provider.host_cpu_ticks_since(*since) : provider.host_cpu_ticks();
  if (ticks) {
    ticks_note_.recovered(kSamplerTarget, "Kernel CPU ticks are readable again");
    return *ticks;
  }
  if (ticks.error().kind() != platform::PlatformError::Kind::NotSupported) {
    ticks_note_.failed(log::Level::Warn, kSamplerTarget,
                       fmt::format("Failed to read the kernel CPU ticks: {}", ticks.error().text()));
  }
  return std::nullopt;
}

platform::PlatformResult<Observation> Sampler::sample_at(platform::ProcessProvider& provider, Instant at,
                                                         std::optional<std::int32_t> frontmost) {
  using platform::PlatformError;
  // 1-2. The clocks, then the pid list; nothing changes when there is none.
  const std::optional<std::uint64_t> abstime = provider.now_abstime();
  const Instant pass_start = mono_now();
  // A reading of the machine's ticks begun since the pass's tick began (the system tick's,
  // often) is one of the pass's start as well as one the pass would take after listing.
  const std::uint64_t ticks_mark = ticks_mark_ ? *ticks_mark_ : provider.host_ticks_mark();
  ticks_mark_.reset();
  const std::uint64_t gpu_mark = gpu_mark_ ? *gpu_mark_ : provider.gpu_times_mark();
  gpu_mark_.reset();
  auto listed = provider.list_pids();
  if (!listed) return Failure{listed.error()};
  const std::vector<std::int32_t>& pids = *listed;
  if (pids.empty()) return Failure{PlatformError::system("no pids were listed")};
  // Readings taken with the listing (the kernel's snapshot) share its moment; any other reading
  // is timed as it is read.
  const bool at_listing = provider.readings_at_listing();
  const Instant listed_at = at_listing ? mono_now() : pass_start;

  // 3-4.
  const std::optional<platform::CpuTicks> ticks_start = read_ticks(provider, ticks_mark);
  Observation obs;
  if (last_at_) obs.interval_secs = sampler_secs(at - *last_at_);
  obs.observed_at = wall_now();
  const double interval = obs.interval_secs.value_or(0.0);

  // 5. Network bytes, every `net_every_` passes, from the query started one pass earlier; in a
  // last pass, from the reading its caller had answered just before.
  std::optional<double> net_span;
  std::vector<platform::DepartedRun> departed;
  const bool last = std::exchange(last_pass_, false);
  const bool net_reads = last || !(net_read_seen_ && (net_skipped_ + 1 < net_every_ || !net_prefetched_));
  if (!net_reads) {
    ++net_skipped_;
  } else {
    net_read_seen_ = true;
    net_skipped_ = 0;
    net_prefetched_ = false;
    ++reading_passes_;
    std::erase_if(ended_names_, [this](const auto& e) { return reading_passes_ - e.second.read >= kLeftReads; });
    auto bytes = provider.net_bytes_by_pid();
    if (bytes) {
      net_bytes_ = std::move(*bytes);
      net_supported_ = true;
      ++net_reads_;
      // Taken after the map: a run that ended in between is in both, and is owed only what the
      // map did not give it.
      departed = provider.net_take_departed();
      net_uncounted_ = provider.net_uncounted_runs();
      net_note_.recovered(kSamplerTarget, "Network bytes are readable again");
    } else {
      net_bytes_.reset();
      net_supported_ = bytes.error().kind() != PlatformError::Kind::NotSupported;
      if (!net_supported_) {
        ended_names_.clear();
        held_hosts_.clear();
      }
      if (net_supported_) {
        net_note_.failed(log::Level::Warn, kSamplerTarget,
                         fmt::format("Failed to read network bytes: {}", bytes.error().text()));
      }
    }
    net_span = last_net_read_at_ ? sampler_secs(at - *last_net_read_at_) : 0.0;
    last_net_read_at_ = at;
  }

  // 6. Host bytes only in a reading pass.
  std::map<platform::PidAddress, platform::HostBytes> host_map;
  if (net_reads && net_supported_) {
    auto hosts = provider.net_host_bytes();
    if (hosts) {
      host_map = std::move(*hosts);
      hosts_note_.recovered(kSamplerTarget, "Network bytes per host are readable again");
    } else {
      hosts_note_.failed(log::Level::Warn, kSamplerTarget,
                         fmt::format("Failed to read network bytes per host: {}", hosts.error().text()));
    }
  }

  // 7. Start the query the next reading pass will read.
  if (!last && !net_prefetched_ && net_read_seen_ && net_skipped_ + 1 >= net_every_) {
    provider.net_prefetch();
    net_prefetched_ = true;
  }

  // 8. GPU time. A platform without per-process GPU time says so once per pass, silently.
  std::optional<std::map<std::int32_t, std::uint64_t>> gpu;
  if (auto g = provider.gpu_time_by_pid_since(gpu_mark)) {
    gpu = std::move(*g);
    gpu_supported_ = true;
    gpu_note_.recovered(kSamplerTarget, "GPU time is readable again");
  } else {
    gpu_supported_ = g.error().kind() != PlatformError::Kind::NotSupported;
    if (gpu_supported_) {
      gpu_note_.failed(log::Level::Warn, kSamplerTarget, fmt::format("Failed to read GPU time: {}", g.error().text()));
    }
  }

  // 9. The samples are written into those of an earlier pass handed back by `recycle`, and every
  // run's state is updated in place, so that a run seen pass after pass costs no allocation.
  const std::uint64_t this_pass = pass_ + 1;
  obs.samples = std::move(spare_);
  spare_ = {};
  // With room to spare, and only when the list has outgrown it: a list grown by one process would
  // otherwise move every sample.
  if (obs.samples.capacity() < pids.size()) obs.samples.reserve(pids.size() + pids.size() / 8 + 16);
  std::size_t used = 0;
  net_runs_next_.clear();
  // The pids come in ascending order, so one forward walk over the sorted runs answers every
  // look-up of the pass (a search for each was a string of mispredicted branches per process); a
  // key behind the walk is searched for afresh.
  std::size_t net_at = 0;
  auto read_net_run = [this, &net_at](const RunKey& key) {
    if (net_at > 0 && !(net_runs_[net_at - 1] < key)) {
      net_at = static_cast<std::size_t>(std::lower_bound(net_runs_.begin(), net_runs_.end(), key) - net_runs_.begin());
    }
    while (net_at < net_runs_.size() && net_runs_[net_at] < key) ++net_at;
    return net_at < net_runs_.size() && net_runs_[net_at] == key;
  };

  std::map<std::int32_t, std::string> rusage_failing;
  // Every run read in this pass with what it reaped in it, for the charge of exited children.
  seen_.clear();
  seen_.reserve(pids.size());
  obs.agents.reserve(pids.size() + pids.size() / 8 + 16);
  runs_.reserve(runs_.size() + pids.size() / 8 + 16);

  // 10. One process at a time.
  for (const std::int32_t pid : pids) {
    RUsageInfo& r = *scratch_;
    if (auto failure = provider.read_rusage(pid, r)) {
      const auto kind = failure->kind();
      if (kind != PlatformError::Kind::ProcessNotFound && kind != PlatformError::Kind::PermissionDenied) {
        // Said once per pid and text while the failure repeats from pass to pass.
        std::string text = fmt::format("Failed to get rusage: {}", failure->text());
        const auto was = rusage_failures_.find(pid);
        if (was == rusage_failures_.end() || was->second != text) {
          log::warn(kSamplerTarget, text, {{"pid", std::to_string(pid)}});
        }
        rusage_failing.emplace(pid, std::move(text));
      }
      continue;
    }
    const Instant read_at = at + ((at_listing ? listed_at : mono_now()) - pass_start);
    const RunKey key{pid, r.start_abstime};

    r.gpu_unavailable = !gpu.has_value();
    r.gpu_time_ns = 0;
    if (gpu) {
      if (const auto it = gpu->find(pid); it != gpu->end()) r.gpu_time_ns = it->second;
    }
    r.net_unavailable = !net_bytes_.has_value();
    r.net_bytes = 0;
    if (net_reads) net_runs_next_.push_back(key);
    // The map holds the bytes of the run that owned the pid when it was read; a run that was not
    // read then is never charged with them.
    if (net_bytes_ && (net_reads || read_net_run(key))) {
      if (const auto it = net_bytes_->find(pid); it != net_bytes_->end()) r.net_bytes = it->second;
    }
    if (r.name.empty()) {
      auto name = provider.process_name(pid);
      r.name = (name && !name->empty()) ? std::move(*name) : fmt::format("pid:{}", pid);
    }
    const bool is_new = last_abstime_ && r.start_abstime >= *last_abstime_;

    auto [run_it, inserted] = runs_.try_emplace(key);
    Run& run = run_it->second;
    // A run left for its last bytes is read again (it was unreadable for a while).
    if (inserted && !left_.empty()) left_.erase(key);
    // What the previous pass kept of this run: its reading unless it ended in that pass, its
    // identity and its spread.
    const bool kept = !inserted && run.pass == pass_;
    double read_span = 0;
    const Deltas d = [&] {
      if (kept && run.has_reading) {
        read_span = sampler_secs(read_at - run.read_at);
        return Deltas::between(*run.reading, r);
      }
      if (is_new) {
        RUsageInfo zero;
        zero.start_abstime = r.start_abstime;
        zero.reaped_disk_known = r.reaped_disk_known;
        // Over the pass it was counted in, as every other run: its usage since its start is summed
        // with theirs into the machine's whole (the CPU breakdown, the minutes, the disk rate). A
        // span of its own short life would make a fork and exec of a few milliseconds a core or
        // more, and a burst of hundreds of starts more cores than the machine has.
        if (last_at_) read_span = sampler_secs(read_at - *last_at_);
        return Deltas::between(zero, r);
      }
      Deltas first;
      first.task_status = r.task_unavailable ? MetricStatus::Unavailable : MetricStatus::Baseline;
      first.gpu_status = r.gpu_unavailable ? MetricStatus::Unavailable : MetricStatus::Baseline;
      first.network_status = r.net_unavailable ? MetricStatus::Unavailable : MetricStatus::Baseline;
      return first;
    }();

    MetricStatuses status;
    status.task = d.task_status;
    status.gpu = gpu_supported_ ? d.gpu_status : MetricStatus::Unsupported;
    status.network = net_supported_ ? d.network_status : MetricStatus::Unsupported;
    // Seen using UDP alone, which is not counted per process here: nothing of it is measured.
    if (status.network != MetricStatus::Unsupported &&
        std::binary_search(net_uncounted_.begin(), net_uncounted_.end(), platform::UncountedRun{pid, r.start_abstime})) {
      status.network = MetricStatus::Unsupported;
    }
    status.cores = topology_ ? MetricStatus::Estimated : MetricStatus::Unsupported;
    run.network_status = status.network;

    // Network bytes read every few passes are paid out over the following passes at the rate
    // they were measured at; a last pass pays out all that is left, as no pass follows it.
    const Spread spread = kept && run.spread ? *run.spread : Spread{};
    run.spread.reset();
    std::uint64_t charge = 0;
    if (status.network == MetricStatus::Baseline) {
      run.spread = Spread{};
    } else if (status.network == MetricStatus::Measured) {
      const std::uint64_t total = saturating_add(spread.backlog, d.net_io);
      double rate = spread.rate;
      if (net_span) rate = *net_span > 0 ? static_cast<double>(total) / *net_span : 0.0;
      const double wanted = std::ceil(interval * rate);
      charge = last || wanted >= static_cast<double>(total) ? total
                                                            : static_cast<std::uint64_t>(wanted > 0 ? wanted : 0.0);
      run.spread = Spread{total - charge, rate};
    }

    // Code identity: once per run, up to three times while unreadable.
    CachedIdentity& cached = run.identity;
    const bool same_path = kept && cached.command == r.path;
    const bool identity_asked = !(same_path && (cached.identity || cached.attempts >= 3));
    if (identity_asked) {
      const std::uint8_t count = (same_path && !cached.identity) ? cached.attempts : 0;
      auto identity = provider.code_identity(pid);
      // Out of descriptors the daemon could not look at all: not a try, and the next pass asks again.
      const std::optional<int> shortage = identity ? std::nullopt : platform::descriptor_shortage(identity.error());
      if (shortage) {
        identity_note_.failed(log::Level::Warn, kSamplerTarget,
                              fmt::format("Owner and signature not read: out of file descriptors ({}, {}); "
                                          "asked again in the next passes",
                                          *shortage == EMFILE ? "EMFILE" : "ENFILE", std::strerror(*shortage)));
      } else if (identity) {
        identity_note_.recovered(kSamplerTarget, "Owner and signature are read again");
      } else if (count == 2) {
        log::warn(kSamplerTarget,
                  fmt::format("Owner and signature unreadable, giving up for this run: {}", identity.error().text()),
                  {{"pid", std::to_string(pid)}});
      }
      cached.command.assign(r.path);
      cached.identity.reset();
      if (identity) cached.identity = std::move(*identity);
      cached.attempts = static_cast<std::uint8_t>(shortage ? count : count + 1);
    }

    ProcessSample& s = sampler_next(obs.samples, used);
    s.pid = pid;
    sampler_instants(s, r);
    // A run keeps its name from pass to pass: its class by name is looked up again only when the
    // name differs from the one it was found for.
    const bool renamed = !run.class_by_name || run.reading->name != r.name;
    if (renamed) run.class_by_name = class_of_name(r.name);
    s.process_class = frontmost && *frontmost == pid ? ProcessClass::Foreground : *run.class_by_name;
    s.cpu_time_delta = d.cpu_time;
    // Where the reading cannot tell its reaped children's bytes apart, the rise of its counters
    // is given with the exited children's charges below, less what those children were counted
    // with while they lived (pid 1 is never charged: it keeps its rise).
    const bool disk_whole = !d.reaped_apart && pid >= 2;
    s.disk_read_delta = disk_whole ? 0 : d.disk_read;
    s.disk_write_delta = disk_whole ? 0 : d.disk_write;
    s.net_io_delta = charge;
    s.instructions = d.instructions;
    s.cycles = d.cycles;
    s.energy_nj = d.energy_nj;
    s.gpu_time_delta = d.gpu_time;
    s.qos = d.qos;
    if (topology_) {
      const auto& q = d.qos;
      s.cores = CoreSplit{
          saturating_add(saturating_add(q.default_ns, q.legacy_ns), saturating_add(q.user_initiated_ns, q.user_interactive_ns)),
          saturating_add(saturating_add(q.maintenance_ns, q.background_ns), q.utility_ns)};
    }
    s.wakeups = d.wakeups;
    s.child = d.child;
    s.pageins_delta = d.pageins;
    // No reader tells reaped children's logical writes apart: given as the disk bytes are where
    // the reading cannot tell those apart.
    s.logical_writes_delta = pid >= 2 ? 0 : d.logical_writes;
    s.task = d.task;
    s.status = status;
    s.observed_at = obs.observed_at;
    s.interval_secs = interval;
    s.read_span_secs = read_span;
    if (cached.identity) {
      if (s.identity) {
        *s.identity = *cached.identity;
      } else {
        s.identity = cached.identity;
      }
    } else {
      s.identity.reset();
    }
    // The agent depends on the name, the path and the identity alone: a path that changed was
    // asked for its identity anew.
    if (renamed || identity_asked || !run.agent) run.agent = agents::agent_of(s);
    obs.agents.push_back(*run.agent);
    if (r.app_scope) obs.scopes.emplace(key, *r.app_scope);

    seen_.push_back(Seen{key, ChildAmounts{sampler_child_cpu(d.child), d.reaped_apart ? d.reaped_read : d.disk_read,
                                           d.reaped_apart ? d.reaped_write : d.disk_write, d.logical_writes}});

    // The new reading stays with the run; the old one takes the next reading, which writes every
    // field and whose texts keep its storage.
    run.reading.swap(scratch_);
    run.read_at = read_at;
    run.pass = this_pass;
    run.has_reading = true;
  }
  const std::size_t readings = used;
  if (net_reads && net_bytes_) {
    settle_departed(departed, obs.samples, used, at, interval, net_span, obs.observed_at, frontmost);
  }
  provider.take_ended_runs(ended_);
  told_handover_.clear();
  told_records_.clear();
  if (!ended_.empty()) settle_ended(obs.samples, used, at, interval, obs.observed_at, frontmost);
  obs.samples.resize(used);
  for (std::size_t i = obs.agents.size(); i < used; ++i) obs.agents.push_back(agents::agent_of(obs.samples[i]));

  // 11. The machine's ticks: the midpoint of the readings around the pass. A pass shorter than
  // one tick (most, with the kernel's walk) takes its first reading as its middle: the two would
  // differ by less than the counters tell apart, and each reading is a costly call.
  const bool within_a_tick = ticks_start && mono_now() - pass_start < kTickUnit;
  const std::optional<platform::CpuTicks> ticks_end = within_a_tick ? ticks_start : read_ticks(provider);
  std::optional<platform::CpuTicks> mid;
  if (ticks_start && ticks_end) {
    auto half = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::uint32_t>(a + (b - a) / 2); };
    mid = platform::CpuTicks{half(ticks_start->user, ticks_end->user), half(ticks_start->system, ticks_end->system),
                             half(ticks_start->idle, ticks_end->idle), half(ticks_start->nice, ticks_end->nice),
                             ticks_end->cpus};
  }
  obs.cores = ticks_end ? ticks_end->cpus : 0;
  if (obs.cores != 0) cores_ = obs.cores;

  // 12-14. One walk over the runs: those read now that ended during the pass (gone), the exit
  // records of the previous pass's runs not read in this one (forgotten here) and of the gone
  // runs, which keep their identity and spread one pass longer, as the others do.
  RunSet gone;
  const bool have_existing = provider.existing_pids_into(existing_) && !existing_.empty();
  // What the run's parent takes into its counters when it reaps the run, as far as this reading
  // tells: the CPU time its children's counter takes, the I/O its own counters take.
  auto totals = [](const RUsageInfo& r) {
    const bool io = !r.task_unavailable;
    return ChildAmounts{saturating_add(sampler_cpu(r), sampler_child_cpu(r.child)), io ? r.disk_read_bytes : 0,
                        io ? r.disk_write_bytes : 0, io ? r.logical_writes : 0};
  };
  exit_records_.clear();
  gone_records_.clear();
  std::size_t tracked = 0;
  // The runs meet the pids mostly in ascending order: the one after the last found is tried first.
  std::size_t existing_next = 0;
  const auto still_exists = [&](std::int32_t pid) {
    if (existing_next < existing_.size() && existing_[existing_next] == pid) {
      ++existing_next;
      return true;
    }
    const auto it = std::lower_bound(existing_.begin(), existing_.end(), pid);
    const bool found = it != existing_.end() && *it == pid;
    existing_next = static_cast<std::size_t>(it - existing_.begin()) + (found ? 1 : 0);
    return found;
  };
  runs_.erase_if([&](Runs::value_type& entry) {
    const RunKey& key = entry.first;
    Run& run = entry.second;
    if (run.pass != this_pass) {
      if (run.pass == pass_ && run.has_reading) {
        exit_records_.push_back(ExitRecord{key, run.reading->ppid, totals(*run.reading)});
      }
      // Its traffic to each host, and its end, may be told a read or two from now.
      if (net_supported_) {
        auto [named, added] = ended_names_.try_emplace(key.first);
        if (added || key.second >= named->second.start) {
          named->second.start = key.second;
          named->second.name.assign(run.reading->name);
          named->second.read = reading_passes_;
        }
      }
      // A run with network bytes charged or waiting: its last bytes may come when its end is told.
      if (net_supported_ && !run.reading->net_unavailable &&
          (run.reading->net_bytes != 0 || (run.spread && run.spread->backlog != 0))) {
        left_.insert_or_assign(key, Left{std::move(run), net_reads_});
      }
      return true;
    }
    if (run.has_reading && run.reading->ppid >= 2 &&
        !(have_existing && still_exists(key.first)) &&
        !provider.is_alive(key.first)) {
      // Handed over in the first pass too: what such a run used before the daemon first read
      // it is in its parent's reaped time once the parent reaps it, and was never this daemon's
      // to charge.
      gone.insert(key);
      gone_records_.push_back(ExitRecord{key, run.reading->ppid, totals(*run.reading)});
      run.has_reading = false;
    }
    if (run.has_reading) ++tracked;
    return false;
  });
  exit_records_.insert(exit_records_.end(), gone_records_.begin(), gone_records_.end());
  exit_records_.insert(exit_records_.end(), told_records_.begin(), told_records_.end());
  gone.insert(told_handover_.begin(), told_handover_.end());
  charge_exited_children(obs.samples, gone, cores_);

  tracked_ = tracked;
  pass_ = this_pass;
  rusage_failures_ = std::move(rusage_failing);
  if (net_reads) {
    std::sort(net_runs_next_.begin(), net_runs_next_.end());
    net_runs_.swap(net_runs_next_);
  }
  last_at_ = at;
  last_abstime_ = abstime;

  // 15. Machine load against the previous pass's midpoint.
  if (mid && last_ticks_) {
    const std::uint64_t busy = static_cast<std::uint64_t>(static_cast<std::uint32_t>(mid->user - last_ticks_->user)) +
                               static_cast<std::uint32_t>(mid->system - last_ticks_->system) +
                               static_cast<std::uint32_t>(mid->nice - last_ticks_->nice);
    const std::uint64_t total = busy + static_cast<std::uint32_t>(mid->idle - last_ticks_->idle);
    if (total != 0) {
      obs.busy_cores = static_cast<double>(busy) / static_cast<double>(total) * static_cast<double>(obs.cores);
    }
  }
  last_ticks_ = mid;

  // 16-17.
  if (net_reads && net_supported_) obs.hosts = name_host_rows(provider, host_map, obs.samples, readings);
  departed_names_.clear();
  obs.pids_listed = pids.size();
  obs.pids_sampled = obs.samples.size();
  return obs;
}

std::vector<HostEntry> Sampler::name_host_rows(platform::ProcessProvider& provider,
                                               const std::map<platform::PidAddress, platform::HostBytes>& fresh,
                                               const std::vector<ProcessSample>& samples, std::size_t readings) {
  std::vector<HostEntry> out;
  if (fresh.empty() && held_hosts_.empty()) return out;
  // The first reading of each pid in the pass names it; a sorted list costs one allocation, a map
  // one per pid. The runs told ended are named as their end was told (their samples may carry
  // the name they had before too, for bytes made under it).
  std::vector<std::pair<std::int32_t, const std::string*>> names;
  names.reserve(readings);
  for (std::size_t i = 0; i < readings && i < samples.size(); ++i) names.emplace_back(samples[i].pid, &samples[i].name);
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto sampled = [&names](std::int32_t pid) -> const std::string* {
    const auto it = std::lower_bound(names.begin(), names.end(), pid,
                                     [](const auto& item, std::int32_t p) { return item.first < p; });
    return it != names.end() && it->first == pid ? it->second : nullptr;
  };
  auto told_ended = [this](std::int32_t pid) -> const std::string* {
    for (const auto& [p, name] : departed_names_) {
      if (p == pid) return &name;
    }
    return nullptr;
  };
  auto left_read = [this](std::int32_t pid) -> const std::string* {
    const auto it = ended_names_.find(pid);
    return it != ended_names_.end() ? &it->second.name : nullptr;
  };

  out.reserve(fresh.size() + held_hosts_.size());
  // Rows held from earlier reads belong to a run that was not read when they came: the run told
  // ended since is their likeliest owner. A run read before and no longer read may have run
  // another program since its last reading: its rows wait for its end, told with the name it
  // ended with, as long as a row of an unread run does.
  for (auto it = held_hosts_.begin(); it != held_hosts_.end();) {
    const std::int32_t pid = it->first.pid;
    const std::string* name = told_ended(pid);
    if (!name && ++it->second.reads < kHeldReads) {
      ++it;
      continue;
    }
    if (!name) name = left_read(pid);
    if (!name) name = sampled(pid);
    out.push_back(HostEntry{name ? *name : sampler_asked_name(provider, pid), it->first.remote_ip, it->second.bytes});
    it = held_hosts_.erase(it);
  }
  for (const auto& [key, bytes] : fresh) {
    const std::string* name = sampled(key.pid);
    if (!name) name = told_ended(key.pid);
    if (!name) {
      held_hosts_[key].bytes.add(bytes.bytes_in, bytes.bytes_out);
      continue;
    }
    out.push_back(HostEntry{*name, key.remote_ip, bytes});
  }
  return out;
}

std::vector<HostEntry> Sampler::release_held_hosts(platform::ProcessProvider& provider) {
  std::vector<HostEntry> out;
  out.reserve(held_hosts_.size());
  for (const auto& [key, held] : held_hosts_) {
    const auto ended = ended_names_.find(key.pid);
    out.push_back(HostEntry{ended != ended_names_.end() ? ended->second.name : sampler_asked_name(provider, key.pid),
                            key.remote_ip, held.bytes});
  }
  held_hosts_.clear();
  return out;
}

void Sampler::settle_departed(std::vector<platform::DepartedRun>& departed, std::vector<ProcessSample>& samples,
                              std::size_t& used, Instant at, double interval,
                              std::optional<double> net_span, std::uint64_t observed_at,
                              std::optional<std::int32_t> frontmost) {
  for (auto it = left_.begin(); it != left_.end();) {
    it = net_reads_ - it->second.read >= kLeftReads ? left_.erase(it) : std::next(it);
  }
  for (platform::DepartedRun& d : departed) {
    const RunKey key{d.pid, d.start_abstime};
    // The run as the passes last read it: in the previous pass, or before (left). A run read in
    // this pass was given its bytes with its reading.
    Run* source = nullptr;
    auto run_it = runs_.find(key);
    auto left_it = left_.end();
    if (run_it != runs_.end()) {
      if (run_it->second.pass != pass_) continue;
      source = &run_it->second;
    } else if (left_it = left_.find(key); left_it != left_.end()) {
      source = &left_it->second.run;
    }
    // Named as its samples were, unless it ran another program (or renamed itself) since it was
    // last read: then by the kernel's name at its end, as a run no pass read is.
    EndedName* ended = nullptr;
    if (const auto e = ended_names_.find(d.pid); e != ended_names_.end() && e->second.start == d.start_abstime) {
      ended = &e->second;
    }
    const std::string* known = source ? &source->reading->name : ended ? &ended->name : nullptr;
    const bool renamed = known && sampler_renamed_since(*known, d.name);
    const std::string* name = known && !renamed ? known : !d.name.empty() ? &d.name : nullptr;
    if (name) departed_names_.emplace_back(d.pid, *name);
    std::uint64_t owed = d.bytes;  // made since its last reading
    std::uint64_t backlog = 0;     // measured by an earlier read, not yet paid out
    if (source) {
      // What its reading gave (charged, or waiting in its backlog) is not owed again.
      owed = source->reading->net_unavailable ? 0 : sampler_diff(d.bytes, source->reading->net_bytes);
      if (source->spread) backlog = source->spread->backlog;
      // Settled: a run left in this pass is not kept for these bytes.
      source->reading->net_bytes = 0;
      source->spread.reset();
    }

    auto next = [&](std::uint64_t bytes) -> ProcessSample& {
      ProcessSample& s = sampler_next(samples, used);
      s.pid = d.pid;
      s.start_time = d.start_abstime;
      s.net_io_delta = bytes;
      s.observed_at = observed_at;
      s.interval_secs = interval;
      // Nothing else of the run is read: its CPU time after its last reading is charged to its
      // live ancestor as an exited child's.
      s.status.network = MetricStatus::Measured;
      s.status.cores = topology_ ? MetricStatus::Estimated : MetricStatus::Unsupported;
      if (topology_) s.cores = CoreSplit{};
      return s;
    };
    // Not read as what it was at its end: it started and ended between two passes, its last
    // reading is forgotten, or it ran another program since. Only its network bytes were
    // measured.
    auto unread = [&](std::uint64_t bytes) {
      ProcessSample& s = next(bytes);
      if (name) {
        s.name.assign(*name);
      } else {
        s.name = fmt::format("pid:{}", d.pid);
      }
      s.command.clear();
      s.identity.reset();
      s.ppid = d.ppid != 0 || !source ? d.ppid : source->reading->ppid;
      s.status.task = MetricStatus::Unavailable;
      s.status.gpu = gpu_supported_ ? MetricStatus::Unavailable : MetricStatus::Unsupported;
      // Its bytes were made since its last reading, else since the previous network read.
      if (source) {
        s.read_span_secs = at > source->read_at ? sampler_secs(at - source->read_at) : 0.0;
      } else {
        s.read_span_secs = net_span && *net_span > 0 ? *net_span : interval;
      }
      s.process_class = classify_process(s.name, s.pid, frontmost);
    };
    // What it was when last read stands (its memory, its name, its identity).
    auto as_read = [&](std::uint64_t bytes) {
      ProcessSample& s = next(bytes);
      const RUsageInfo& r = *source->reading;
      sampler_instants(s, r);
      // A pass in which nothing but its network bytes moved: what its last reading measured
      // stands (a stored row that merges this sample keeps that reading's counts).
      s.status.task = r.task_unavailable ? MetricStatus::Unavailable : MetricStatus::Measured;
      s.status.gpu = !gpu_supported_ ? MetricStatus::Unsupported
                     : r.gpu_unavailable ? MetricStatus::Unavailable
                                         : MetricStatus::Measured;
      s.read_span_secs = at > source->read_at ? sampler_secs(at - source->read_at) : 0.0;
      if (source->network_status == MetricStatus::Unsupported) s.status.network = MetricStatus::Unsupported;
      s.identity = source->identity.identity;
      s.process_class = classify_process(s.name, s.pid, frontmost);
    };
    if (!source) {
      if (owed != 0) unread(owed);
    } else if (!renamed) {
      if (saturating_add(owed, backlog) != 0) as_read(saturating_add(owed, backlog));
    } else {
      // The backlog was made before its last reading, by the program it was then; the bytes since
      // are the new program's, whose sample comes last as the run's latest.
      if (backlog != 0) as_read(backlog);
      if (owed != 0) unread(owed);
    }
    if (renamed) {
      // Its late host rows, a read or two from now, carry the new name as well, and so does
      // whatever else is told of its end: its path and identity were the old program's.
      if (source) {
        source->reading->name.assign(d.name);
        source->reading->path.clear();
        source->identity = CachedIdentity{};
      }
      if (ended) ended->name.assign(d.name);
    }
    if (left_it != left_.end()) left_.erase(left_it);
  }
}

void Sampler::settle_ended(std::vector<ProcessSample>& samples, std::size_t& used, Instant at, double interval,
                           std::uint64_t observed_at, std::optional<std::int32_t> frontmost) {
  const std::uint64_t this_pass = pass_ + 1;
  // The pids whose counters a pass sees take what their children did when they reap them: the
  // runs with a reading of this pass or the previous one, and the runs told ended now.
  known_parents_.clear();
  for (const platform::EndedRun& e : ended_) {
    const RunKey key{e.pid, e.usage.start_abstime};
    const auto run_it = runs_.find(key);
    if (run_it == runs_.end()) {
      if (known_parents_.empty()) {
        for (const auto& [k, run] : runs_) {
          if (run.has_reading && (run.pass == pass_ || run.pass == this_pass)) known_parents_.push_back(k.first);
        }
        for (const platform::EndedRun& other : ended_) known_parents_.push_back(other.pid);
        std::sort(known_parents_.begin(), known_parents_.end());
      }
      settle_unread_end(e, samples, used, at, interval, observed_at, frontmost);
      continue;
    }
    // Read in the previous pass, or in this one before it ended (the reading was taken at the
    // listing; what it did after that is its own too).
    Run& run = run_it->second;
    if ((run.pass != pass_ && run.pass != this_pass) || !run.has_reading) continue;
    RUsageInfo& r = *run.reading;
    if (r.task_unavailable || e.usage.task_unavailable) continue;
    const Deltas d = Deltas::between(r, e.usage);
    // Its own bytes stand apart from its reaped children's only where both readings tell them.
    if (!d.reaped_apart) continue;
    if (d.cpu_time == 0 && d.disk_read == 0 && d.disk_write == 0) continue;
    ProcessSample& s = sampler_next(samples, used);
    s.pid = e.pid;
    // What its last reading measured stands (its memory, its name, its identity).
    sampler_instants(s, r);
    s.cpu_time_delta = d.cpu_time;
    s.disk_read_delta = d.disk_read;
    s.disk_write_delta = d.disk_write;
    s.observed_at = observed_at;
    s.interval_secs = interval;
    s.read_span_secs = at > run.read_at ? sampler_secs(at - run.read_at) : 0.0;
    s.status.task = MetricStatus::Measured;
    // Nothing but its CPU time and disk bytes moved in this sample: what its last reading measured
    // of the rest stands.
    s.status.gpu = !gpu_supported_ ? MetricStatus::Unsupported
                   : r.gpu_unavailable ? MetricStatus::Unavailable
                                       : MetricStatus::Measured;
    s.status.network = !net_supported_ || run.network_status == MetricStatus::Unsupported ? MetricStatus::Unsupported
                       : r.net_unavailable                                              ? MetricStatus::Unavailable
                                                                                        : MetricStatus::Measured;
    s.status.cores = topology_ ? MetricStatus::Estimated : MetricStatus::Unsupported;
    if (topology_) s.cores = CoreSplit{};
    s.identity = run.identity.identity;
    s.process_class = classify_process(s.name, s.pid, frontmost);
    // Its parent takes its totals when it reaps it: counted now with what this sample gave, so
    // that only what its own reaped children did since its last reading goes up to an ancestor.
    r.user_time_ns = saturating_add(r.user_time_ns, d.cpu_time);
    r.disk_read_bytes = saturating_add(r.disk_read_bytes, d.disk_read);
    r.disk_write_bytes = saturating_add(r.disk_write_bytes, d.disk_write);
  }
}

void Sampler::settle_unread_end(const platform::EndedRun& e, std::vector<ProcessSample>& samples, std::size_t& used,
                                Instant at, double interval, std::uint64_t observed_at,
                                std::optional<std::int32_t> frontmost) {
  const RunKey key{e.pid, e.usage.start_abstime};
  // Only a run that started since the previous pass began is known to have been read by none; one
  // older than that was not readable then, and its parent is charged with it as before.
  if (!last_abstime_ || !last_at_ || key.second < *last_abstime_ || e.pid < 2) return;
  const RUsageInfo& u = e.usage;
  const bool io = !u.task_unavailable;
  // Its own disk bytes where the reaped children's are told apart; else all of them are given as
  // its reaped children's are, less what its children told ended were counted with.
  const bool apart = io && u.reaped_disk_known;
  const std::uint64_t own_read = apart ? sampler_diff(u.disk_read_bytes, u.reaped_disk_read_bytes) : 0;
  const std::uint64_t own_write = apart ? sampler_diff(u.disk_write_bytes, u.reaped_disk_write_bytes) : 0;
  const std::uint64_t cpu = sampler_cpu(u);
  const std::uint64_t moved =
      !io ? 0 : apart ? saturating_add(own_read, own_write) : saturating_add(u.disk_read_bytes, u.disk_write_bytes);
  // What its parent takes into its counters when it reaps it: a link between its own children
  // told ended and their nearest live ancestor, and, once it has a row, what is not charged again.
  told_records_.push_back(ExitRecord{
      key, u.ppid,
      ChildAmounts{saturating_add(cpu, sampler_child_cpu(u.child)), io ? u.disk_read_bytes : 0,
                   io ? u.disk_write_bytes : 0, io ? u.logical_writes : 0}});
  // A run whose parent is pid 1 or the kernel (an orphan) has no ancestor to take what it did.
  const bool orphan = u.ppid < 2;
  if (cpu < kEndedRowCpuNs && moved < kEndedRowBytes && !(orphan && (cpu != 0 || moved != 0))) return;
  // A parent no pass sees (its end lost, or unreadable) would take its totals unseen, and its
  // nearest live ancestor be charged with them again: what it did goes up with them, as before.
  if (!orphan && !std::binary_search(known_parents_.begin(), known_parents_.end(), u.ppid)) return;
  told_handover_.push_back(key);
  seen_.push_back(Seen{key, ChildAmounts{sampler_child_cpu(u.child), apart ? u.reaped_disk_read_bytes : (io ? u.disk_read_bytes : 0),
                                         apart ? u.reaped_disk_write_bytes : (io ? u.disk_write_bytes : 0),
                                         io ? u.logical_writes : 0}});
  ProcessSample& s = sampler_next(samples, used);
  s.pid = e.pid;
  // The name it ended with, the kernel's: nothing else of it was read.
  if (!u.name.empty()) {
    s.name.assign(u.name);
  } else {
    s.name = fmt::format("pid:{}", e.pid);
  }
  s.command.clear();
  s.identity.reset();
  s.start_time = key.second;
  s.ppid = u.ppid;
  s.cpu_time_delta = cpu;
  s.disk_read_delta = own_read;
  s.disk_write_delta = own_write;
  s.child = u.child;
  s.observed_at = observed_at;
  s.interval_secs = interval;
  // Its whole life lies in this pass: over the pass, as the first reading of a run started since
  // the last one is.
  s.read_span_secs = sampler_secs(at - *last_at_);
  s.status.task = io ? MetricStatus::Measured : MetricStatus::Unavailable;
  s.status.gpu = gpu_supported_ ? MetricStatus::Unavailable : MetricStatus::Unsupported;
  s.status.network = !net_supported_ ? MetricStatus::Unsupported
                     : !net_bytes_   ? MetricStatus::Unavailable
                     : std::binary_search(net_uncounted_.begin(), net_uncounted_.end(),
                                          platform::UncountedRun{e.pid, key.second})
                         ? MetricStatus::Unsupported
                         : MetricStatus::Measured;
  s.status.cores = topology_ ? MetricStatus::Estimated : MetricStatus::Unsupported;
  if (topology_) s.cores = CoreSplit{};
  s.process_class = classify_process(s.name, s.pid, frontmost);
}

void Sampler::recycle(std::vector<ProcessSample>&& samples) {
  if (samples.capacity() > spare_.capacity()) spare_ = std::move(samples);
}

void Sampler::charge_exited_children(std::vector<ProcessSample>& samples, const RunSet& gone, std::uint32_t cores) {
  const RunAmounts charges = exited_.observe(seen_, exit_records_, gone);
  if (charges.empty()) return;  // every sample's charge is already 0
  for (auto& s : samples) {
    const auto it = charges.find(run_key(s));
    if (it == charges.end()) continue;
    // Counted once: what its exited children did beyond their last reading, or all of what a
    // child no pass read did, is found nowhere else.
    s.disk_read_delta = saturating_add(s.disk_read_delta, it->second[kChildRead]);
    s.disk_write_delta = saturating_add(s.disk_write_delta, it->second[kChildWrite]);
    s.logical_writes_delta = saturating_add(s.logical_writes_delta, it->second[kChildLogical]);
    std::uint64_t charge = it->second[kChildCpu];
    if (charge != 0 && cores != 0) {
      // Children reaped in a window ran in it, beside the run itself, on no more processors than
      // the machine has. More than that is time a child never read (it ended before a pass reached
      // it) used before the window, which no window can show.
      double window = s.interval_secs;
      if (s.read_span_secs > 0 && s.read_span_secs < window) window = s.read_span_secs;
      const double capacity = window > 0 ? window * 1e9 * static_cast<double>(cores) : 0.0;
      const std::uint64_t room = capacity >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                                    : static_cast<std::uint64_t>(capacity);
      charge = std::min(charge, sampler_diff(room, s.cpu_time_delta));
    }
    s.exited_child_cpu_delta = charge;
  }
}

}  // namespace ondac::daemon::monitor
