/*
 * Turns the kernel's view of processes, threads, processor ticks and network traffic into the
 * records of the provider interface. A pass starts with list_pids, which prunes the per-pid tables
 * to the live pids. read_rusage then fills one record per pid and uses those tables for the peak
 * footprint, the executable path and the full name. process_threads keeps its own earlier readings
 * under a second mutex, so that processor use can be a rate. take_ended_runs reports runs that
 * ended, once the kernel reader is active and the watch on ends could be loaded. GPU and network
 * calls go to readers of their own, and a network feed that failed to start leaves the rest
 * working.
 */
#include "macos/process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <utility>

#include "lib/json_text.hpp"
#include "lib/log.hpp"
#include "lib/saturating.hpp"
#include "macos/codesign.hpp"
#include "macos/files.hpp"
#include "macos/gpu.hpp"
#include "sys/clock.hpp"
#include "sys/fds.hpp"
#include "sys/host.hpp"
#include "sys/linux/bpf/task_exits.hpp"
#include "sys/linux/bpf/task_iter.hpp"
#include "sys/linux/task_snapshot.hpp"
#include "sys/mul_div.hpp"

namespace ondac::platform {

namespace {
constexpr std::string_view kTarget = "ondac_platform::process";
// Which reader reads the processes is part of the daemon's own start-up report: its default log
// filter shows only its own targets.
constexpr std::string_view kReaderTarget = "ondacd::process_reader";

std::string os_error_text(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}
}  // namespace

Timebase timebase() {
  // Worked out at the first call and kept. Dividing both sides by their greatest common divisor
  // keeps the later products small: at 100 ticks per second the divisor is 100, which gives
  // 10,000,000 over 1, so one tick is 10 ms.
  static const Timebase base = [] {
    const std::uint64_t ticks = sys::ticks_per_second();
    const std::uint64_t g = std::gcd(std::uint64_t{1'000'000'000}, ticks);
    return Timebase{1'000'000'000 / g, ticks / g};
  }();
  return base;
}

std::uint64_t abstime_to_ns(std::uint64_t value, Timebase base) {
  // A zero denominator would divide by zero, so such a base counts as 1/1 and the value comes back
  // unchanged. With the base 10,000,000/1, 250 ticks become 2,500,000,000 ns.
  if (base.denominator == 0) base = Timebase{1, 1};
  return sys::mul_div(value, base.numerator, base.denominator);
}

std::uint64_t abstime_to_ns(std::uint64_t value) { return abstime_to_ns(value, timebase()); }

namespace process {

namespace {
// "errno = N" with N exactly the number asked for, not a longer number that starts with it.
bool errno_is(std::string_view lower, std::string_view number) {
  const std::string_view marker = "errno = ";
  // Looks at each place the marker occurs, because a text may quote more than one error number.
  // The search goes on one character after the last hit, so it moves forward and ends.
  for (auto pos = lower.find(marker); pos != std::string_view::npos; pos = lower.find(marker, pos + 1)) {
    const auto digits = lower.substr(pos + marker.size());
    std::size_t n = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
    // The whole run of digits is compared: "errno = 32" yields "32", which is not "3", and a
    // marker with no digits after it yields an empty run that matches no number asked for here.
    if (digits.substr(0, n) == number) return true;
  }
  return false;
}
}  // namespace

// Sorts an error text into one of three kinds by what it contains. The match is made on a copy
// with ASCII letters lowered, while the fallback message quotes the text as it was passed. A text
// that fits both tests counts as process not found, since that test comes first.
PlatformError classify_error(std::int32_t pid, std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.find("no such process") != std::string::npos || lower.find("esrch") != std::string::npos ||
      errno_is(lower, "3")) {
    return PlatformError::process_not_found(pid);
  }
  if (lower.find("operation not permitted") != std::string::npos || lower.find("eperm") != std::string::npos ||
      errno_is(lower, "1")) {
    return PlatformError::permission_denied(pid);
  }
  return PlatformError::system("pid " + std::to_string(pid) + ": " + std::string(text));
}

// The kernel cuts a short name to 15 bytes, so a name of any other length is taken as complete and
// the path is not looked at. With exactly 15 bytes the file name may supply the rest:
// "gnome-terminal-" and "/usr/libexec/gnome-terminal-server" give "gnome-terminal-server".
void display_name_into(std::string& out, std::string_view comm, std::string_view executable_path) {
  constexpr std::size_t kCommLimit = 15;
  constexpr std::string_view kDeleted = " (deleted)";
  if (comm.size() != kCommLimit || executable_path.empty()) {
    out.assign(comm);
    return;
  }
  auto path = executable_path;
  // Linux adds this suffix to the link of an executable whose file has been unlinked, for instance
  // by an upgrade under a running program. Left on, it would end up in the name shown.
  if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) {
    path.remove_suffix(kDeleted.size());
  }
  const auto slash = path.rfind('/');
  const auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The file name is taken only when the short name is its beginning. A script run by an
  // interpreter, or a process that renamed itself, has a short name unrelated to the file and
  // keeps it.
  out.assign(base.substr(0, comm.size()) == comm ? base : comm);
}

std::string display_name(std::string_view comm, std::string_view executable_path) {
  std::string out;
  display_name_into(out, comm, executable_path);
  return out;
}

}  // namespace process

// ---- executable paths ----------------------------------------------------------------------------

std::optional<std::string> ExecutablePaths::lookup(std::int32_t pid, const ExecutableIdentity& identity) const {
  const std::string* path = find(pid, identity.start_abstime, identity.short_name, identity.executable_id);
  if (!path) return std::nullopt;
  return *path;
}

// An entry counts only while start time, short name and executable id all agree, so neither a
// reused pid nor a run that executed another program gets the old path. A remembered refusal holds
// no path and gives null. The pointer leads into the table: use it before the table is changed.
const std::string* ExecutablePaths::find(std::int32_t pid, std::uint64_t start_abstime, std::string_view short_name,
                                         const sys::ExecutableId& executable_id) const {
  const Entry* entry = entries_.find(pid);
  if (entry == nullptr || entry->refused || !entry->names(start_abstime, short_name, executable_id)) return nullptr;
  return &entry->path;
}

void ExecutablePaths::store(std::int32_t pid, ExecutableIdentity identity, std::string path) {
  // Replaces whatever the pid had, a remembered refusal included.
  entries_[pid] = Entry{std::move(identity), std::move(path), false, std::nullopt, 0};
}

// True tells the caller to skip reading the link, because the same run under the same owner was
// refused before. The owner is compared because a change of user can change whether the read is
// allowed. This is not a plain query: each match advances the entry's count of looks.
bool ExecutablePaths::refused(std::int32_t pid, std::uint64_t start_abstime, std::string_view short_name,
                              const sys::ExecutableId& executable_id, std::optional<std::uint32_t> owner) {
  Entry* entry = entries_.find(pid);
  if (entry == nullptr || !entry->refused || !entry->names(start_abstime, short_name, executable_id) ||
      entry->owner != owner) {
    return false;
  }
  // Lets one look in kAskRefusedEvery through, so a refusal that has since been lifted is noticed.
  // If the limit were 10, nine looks would be answered true and the tenth false, after which the
  // count starts again.
  if (++entry->looks >= kAskRefusedEvery) {
    entry->looks = 0;
    return false;
  }
  return true;
}

void ExecutablePaths::store_refused(std::int32_t pid, ExecutableIdentity identity,
                                    std::optional<std::uint32_t> owner) {
  entries_[pid] = Entry{std::move(identity), std::string(), true, owner, 0};
}

void ExecutablePaths::retain_live(const std::set<std::int32_t>& pids) {
  entries_.erase_if([&](std::int32_t pid) { return !pids.contains(pid); });
}

// The list must be ascending: the table walks it forward once next to its own pids, and a pid out
// of order could drop a live entry. retain_live has no such walk and asks the set for each pid.
void ExecutablePaths::retain_sorted(const std::vector<std::int32_t>& ascending) {
  entries_.retain_sorted(ascending);
}

// ---- run names -----------------------------------------------------------------------------------

void RunNames::name_into(std::string& out, std::int32_t pid, std::uint64_t start_abstime, std::string_view comm,
                         std::string_view executable) {
  process::display_name_into(out, comm, executable);
  // This pointer is good only until the table gains or loses an entry, so the assignment at the
  // end does not use it once it has begun to insert.
  Entry* kept = entries_.find(pid);
  const bool same_run = kept && kept->start_abstime == start_abstime && kept->comm == comm;
  // The display name is either the short name itself or a file name beginning with it, so a result
  // no longer than the short name means that this reading found nothing fuller. What follows
  // decides between that and a name kept from earlier.
  if (out.size() <= comm.size()) {
    if (!same_run) return;
    if (executable.empty()) {
      // Nothing of the executable read in this pass: the name the run was known by.
      out.assign(kept->name);
    } else {
      // An executable the short name is not cut from (the run ran another program, or set its
      // short name, since): the short name, as a first reading of the run names it, and as the
      // run is known from now on.
      kept->name.assign(out);
    }
    return;
  }
  // Written only when the run or its name changed, so a steady process costs a comparison and no
  // new strings. A reused pid has another start time and replaces the old run's entry.
  if (!same_run || kept->name != out) entries_[pid] = Entry{start_abstime, std::string(comm), out};
}

const std::string* RunNames::find(std::int32_t pid, std::string_view comm) const {
  // Matched on pid and short name alone, since the caller passes no start time. The short name
  // must be equal, so a run that renamed itself does not get the name kept under its former one.
  const Entry* kept = entries_.find(pid);
  return kept && kept->comm == comm ? &kept->name : nullptr;
}

// ---- threads -------------------------------------------------------------------------------------

ThreadSample thread_sample(const sys::ThreadStat& stat, std::optional<std::uint64_t> previous_cpu_ns,
                           std::int64_t elapsed_ns, std::uint64_t boot_ticks_now) {
  ThreadSample t;
  t.tid = static_cast<std::uint64_t>(stat.tid);
  t.name = json::to_valid_utf8(stat.comm);
  t.user_time_ns = abstime_to_ns(stat.user_ticks);
  t.system_time_ns = abstime_to_ns(stat.system_ticks);
  const std::uint64_t cpu_ns = saturating_add(t.user_time_ns, t.system_time_ns);
  // With an earlier reading this is the rate since then: 1.0 s of processor time before, 1.5 s now
  // and 2 s elapsed give 25. A counter that seems to run backwards counts as no use instead of
  // wrapping to a huge number.
  if (previous_cpu_ns && elapsed_ns > 0) {
    const auto used = cpu_ns > *previous_cpu_ns ? cpu_ns - *previous_cpu_ns : 0;
    t.cpu_usage_pct = static_cast<double>(used) * 100.0 / static_cast<double>(elapsed_ns);
  } else if (boot_ticks_now > stat.start_ticks) {
    // Without a usable earlier reading the figure is the average over the thread's life. At 100
    // ticks per second, a thread started at tick 9,000 and read at tick 10,000 is 10 s old, so 1 s
    // of processor time gives 10. The test above also keeps the age from being zero or wrapping.
    const auto age_ns = abstime_to_ns(boot_ticks_now - stat.start_ticks);
    t.cpu_usage_pct = static_cast<double>(cpu_ns) * 100.0 / static_cast<double>(age_ns);
  }
  // The letters are those of the proc stat file. An idle kernel thread (I) counts as waiting like
  // a sleeping one, and a thread held by a tracer (t) counts as stopped like one stopped by a
  // signal (T).
  switch (stat.state) {
    case 'R':
      t.run_state = ThreadRunState::Running;
      break;
    case 'S':
    case 'I':
      t.run_state = ThreadRunState::Waiting;
      break;
    case 'D':
      t.run_state = ThreadRunState::Uninterruptible;
      break;
    case 'T':
    case 't':
      t.run_state = ThreadRunState::Stopped;
      break;
    case 'Z':
    case 'X':
      t.run_state = ThreadRunState::Halted;
      break;
    default:
      t.run_state = ThreadRunState::Unknown;
  }
  // The thread reading has one priority and no counterpart for the other fields, so both
  // priorities get the same number and the rest get fixed neutral values.
  t.qos_band = ThreadQosBand::Unspecified;
  t.base_priority = stat.priority;
  t.current_priority = stat.priority;
  t.sleep_time_secs = 0;
  t.idle = false;
  return t;
}

// ---- the provider --------------------------------------------------------------------------------

namespace {

MacOSProcessProvider::Options live_options() {
  MacOSProcessProvider::Options o;
  o.roots = sys::Roots::live();
  // The kernel task iterator when it can be loaded; ONDACD_PROCESS_READER=proc keeps to the
  // process files.
  o.reader = sys::process_files_forced() ? sys::ProcessTable::Options::Reader::proc
                             : sys::ProcessTable::Options::Reader::kernel_iterator;
  // Loading the iterator takes seconds on a busy machine: the daemon answers meanwhile.
  o.load_in_background = true;
  return o;
}

sys::ProcessTable::Options table_options(const MacOSProcessProvider::Options& o) {
  sys::ProcessTable::Options t;
  t.roots = o.roots;
  t.clock = o.clock;
  t.cpu_clock = o.cpu_clock;
  t.task_statistics = o.task_statistics;
  t.idle_shortcut = o.idle_shortcut;
  // Zero means that no budget was set. It is then derived from the descriptor limit, and working
  // it out raises that limit as a side effect; a budget given explicitly skips both.
  t.kept_budget = o.kept_budget != 0 ? o.kept_budget : sys::kept_budget_for(sys::raise_descriptor_limit());
  t.reader = o.reader;
  t.kernel_object = o.kernel_object;
  t.load_in_background = o.load_in_background;
  t.kernel_read_error = o.kernel_read_error;
  return t;
}

// Which reader reads the processes, in the daemon's start-up report.
void say_process_reader(const sys::ProcessTable& table) {
  if (table.kernel_reader_active()) {
    const std::string walk = table.kernel_walk_note();
    log::info(kReaderTarget, walk.empty() ? std::string("processes read through the kernel task iterator (BPF), "
                                                        "every process in one walk")
                                          : "processes read through the kernel task iterator (BPF), task by task: " + walk);
  } else {
    log::info(kReaderTarget, "processes read through their /proc files: " + table.reader_note());
  }
}

}  // namespace

MacOSProcessProvider::MacOSProcessProvider() : MacOSProcessProvider(live_options(), start_net_stats()) {}

// Members are initialised in the order the class declares them, and the table, the core tick
// reader and the GPU reader are all built from options_. It therefore has to stay declared ahead
// of them.
MacOSProcessProvider::MacOSProcessProvider(Options options, NetStatsStart net)
    : options_(std::move(options)),
      table_(table_options(options_)),
      core_ticks_(options_.roots),
      gpu_times_(std::make_shared<sys::GpuTimesReader>(
          options_.roots, options_.reader == sys::ProcessTable::Options::Reader::kernel_iterator)) {
  boot_time_unix_ = sys::boot_time_unix(options_.roots);
  // With loading in the background this tells the state at construction, which may change later.
  // list_pids and wait_for_kernel_reader report again when the load has ended.
  if (options_.reader == sys::ProcessTable::Options::Reader::kernel_iterator) {
    say_process_reader(table_);
  } else if (options_.roots.proc == sys::Roots::live().proc && sys::process_files_forced()) {
    log::info(kReaderTarget, "processes read through their /proc files: ONDACD_PROCESS_READER=proc");
  }
  // A feed that did not start is no reason to fail the constructor. Its error is kept for
  // net_health, and each later network call tests net_ before using it.
  if (net) {
    net_ = std::move(net).value();
  } else {
    net_start_error_ = std::move(net).error();
    log::warn(kTarget,
              "socket-diagnostics traffic feed unavailable (" + net_start_error_ +
                  "): per-process network bytes not measured");
  }
}

MacOSProcessProvider::~MacOSProcessProvider() = default;

std::int64_t MacOSProcessProvider::now_ns() const {
  return options_.clock ? options_.clock() : sys::monotonic_ns();
}

PlatformCapabilities MacOSProcessProvider::capabilities() const {
  // Capabilities can change during the provider's life, because the kernel reader may become
  // active only after its load has ended. Callers should not keep an early answer for good.
  std::lock_guard lock(table_mutex_);
  auto caps = platform_capabilities(table_.task_statistics_active(), table_.kernel_reader_active());
  caps.tcp_connections_between_reads = net_ && net_->counts_closed_connections();
  return caps;
}

bool MacOSProcessProvider::kernel_reader_active() const {
  std::lock_guard lock(table_mutex_);
  return table_.kernel_reader_active();
}

void MacOSProcessProvider::wait_for_kernel_reader() {
  // The lock is held for the whole wait, so other calls that need the table stand still until the
  // load has ended.
  std::lock_guard lock(table_mutex_);
  table_.wait_for_kernel_load();
  if (table_.take_kernel_load_end()) say_process_reader(table_);
}

std::size_t MacOSProcessProvider::kept_processes() const {
  std::lock_guard lock(table_mutex_);
  return table_.kept_count();
}

std::uint64_t MacOSProcessProvider::full_readings() const {
  std::lock_guard lock(table_mutex_);
  return table_.full_readings();
}

PlatformResult<std::vector<std::int32_t>> MacOSProcessProvider::list_pids() {
  std::unique_lock lock(table_mutex_);
  auto pids = table_.list_pids();
  // The reader's messages are taken before the result is checked, so they reach the log even when
  // the listing itself failed, which is when they help most.
  if (table_.take_kernel_load_end()) say_process_reader(table_);
  if (auto warning = table_.take_reader_warning()) log::warn(kReaderTarget, *warning);
  if (auto notice = table_.take_reader_notice()) log::info(kReaderTarget, *notice);
  if (!pids) return Failure{PlatformError::system("list_pids failed: " + os_error_text(pids.error()))};
  // The live pids, ascending, in a buffer kept from pass to pass (a set would allocate per pid).
  std::vector<std::int32_t>& live = live_pids_;
  // The sorted copy serves the pruning below, which needs ascending pids. The caller gets the list
  // in the order in which the table gave it.
  live.assign(pids->begin(), pids->end());
  std::sort(live.begin(), live.end());
  auto is_live = [&live](std::int32_t pid) { return std::binary_search(live.begin(), live.end(), pid); };
  peaks_.retain_sorted(live);
  paths_.retain_sorted(live);
  names_.retain_sorted(live);
  {
    // Taken while the table's mutex is held. process_threads takes this one alone, so the two
    // cannot wait for each other; code that needs both must keep this order.
    std::lock_guard threads_lock(threads_mutex_);
    std::erase_if(threads_seen_, [&](const auto& e) { return !is_live(e.first.pid); });
  }
  return std::move(pids).value();
}

PlatformResult<std::vector<std::int32_t>> MacOSProcessProvider::scan_pids() {
  // One listing of the folder without the pass's idle checks, whose proofs a listing in between
  // would spend.
  std::lock_guard lock(table_mutex_);
  auto pids = table_.peek_pids();
  if (!pids) return Failure{PlatformError::system("list_pids failed: " + os_error_text(pids.error()))};
  return std::move(pids).value();
}

std::optional<std::set<std::int32_t>> MacOSProcessProvider::existing_pids() {
  std::vector<std::int32_t> pids;
  if (!existing_pids_into(pids)) return std::nullopt;
  return std::set<std::int32_t>(pids.begin(), pids.end());
}

// On success the buffer holds the pids in ascending order. On failure it is emptied, so a caller
// that ignores the result does not work with pids of an earlier call.
bool MacOSProcessProvider::existing_pids_into(std::vector<std::int32_t>& out) {
  std::lock_guard lock(table_mutex_);
  // The runs' own pidfds say which still hold their pids, without listing the proc folder again;
  // the runs they do not cover are asked one by one (is_alive).
  if (!table_.still_held(out)) {
    auto pids = table_.scan_pids();
    if (!pids) {
      out.clear();
      return false;
    }
    out = std::move(pids).value();
  }
  // The kernel reader's answers come in pid order already.
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  return true;
}

PlatformResult<std::string> MacOSProcessProvider::process_name(std::int32_t pid) {
  auto comm = sys::read_short_name(options_.roots, pid);
  if (!comm) return Failure{process::classify_error(pid, failure_text(-1, comm.error()))};
  std::string path;
  // Only a name of exactly 15 bytes can have been cut, so for shorter ones the link is not read at
  // all.
  if (comm->size() == 15) {
    if (auto exe = sys::read_process_link(options_.roots, pid, "exe")) path = std::move(exe).value();
  }
  auto name = process::display_name(*comm, path);
  if (path.empty() && name.size() <= comm->size()) {
    // The link unreadable now: the full name a reading of this run found before.
    std::lock_guard lock(table_mutex_);
    if (const std::string* kept = names_.find(pid, *comm)) name = *kept;
  }
  // A name that is not UTF-8 is an error here, whereas read_rusage replaces the bad bytes and
  // carries on. The text matches none of the patterns in classify_error, so it comes out as a
  // system error with the pid in front.
  if (json::to_valid_utf8(name) != name) {
    return Failure{process::classify_error(pid, "Invalid UTF-8 sequence: the name holds bytes that are not UTF-8")};
  }
  return name;
}

PlatformResult<RUsageInfo> MacOSProcessProvider::process_rusage(std::int32_t pid) {
  RUsageInfo r;
  if (auto failure = read_rusage(pid, r)) return Failure{std::move(*failure)};
  return r;
}

std::optional<PlatformError> MacOSProcessProvider::read_rusage(std::int32_t pid, RUsageInfo& r) {
  std::unique_lock lock(table_mutex_);
  sys::ProcessUsage& u = usage_;
  // A failed reading returns before the record is touched, so the caller's earlier values are
  // still in it. Refusal and absence have kinds of their own; any other number is reported with
  // the path of the stat file.
  if (const int e = table_.usage_into(pid, u); e != 0) {
    if (e == EPERM) return PlatformError::permission_denied(pid);
    if (e == ESRCH) return PlatformError::process_not_found(pid);
    return PlatformError::system("pid " + std::to_string(pid) + ": /proc/" + std::to_string(pid) + "/stat errno " +
                                 std::to_string(e));
  }
  // Every field is written afresh; the strings keep their storage, so that a steady process
  // costs no allocation.
  {
    std::string path = std::move(r.path);
    std::string name = std::move(r.name);
    std::optional<std::string> scope = std::move(r.app_scope);
    // Built in place rather than assigned from a fresh record, which would write it twice.
    std::destroy_at(&r);
    std::construct_at(&r);
    // The strings come back with the text of the record's former use, perhaps that of another
    // process. Each path below must therefore assign or clear the path, name and scope.
    r.path = std::move(path);
    r.name = std::move(name);
    r.app_scope = std::move(scope);
  }
  r.task_unavailable = !u.io_available || !u.status_available;
  // The footprint is anonymous memory plus swapped memory, so pages shared with files are left
  // out. Without the status figures it is 0, which cannot lower the peak kept below.
  const std::uint64_t footprint = u.status_available ? saturating_add(u.anon_bytes, u.swap_bytes) : 0;
  auto& peak = peaks_[pid];
  // The start time tells runs of the same pid apart. Readings of 300 MB and then 200 MB keep a
  // peak of 300 MB, while a new run that took over the pid begins again from 0. The peak is the
  // highest value seen by a reading, not what the process may have reached in between.
  if (peak.start != u.start_ticks) peak = PeakFootprint{u.start_ticks, 0};
  peak.peak = std::max(peak.peak, footprint);
  r.peak_footprint = peak.peak;

  // The short name as text (at most 15 bytes, or 45 once made valid UTF-8: no allocation but
  // for the rare invalid one).
  std::string& comm = comm_;
  if (json::is_valid_utf8(u.comm)) {
    comm.assign(u.comm);
  } else {
    comm = json::to_valid_utf8(u.comm);
  }
  {
    // Cheapest answer first: a path known for this run, then a refusal known for this run, and
    // only then the link itself. In a steady state most readings need no system call here.
    if (const std::string* cached = paths_.find(pid, u.start_ticks, comm, u.executable_id)) {
      r.path.assign(*cached);
    } else if (paths_.refused(pid, u.start_ticks, comm, u.executable_id, u.effective_uid)) {
      r.path.clear();
    } else if (auto exe = sys::read_process_link(options_.roots, pid, "exe")) {
      r.path = json::to_valid_utf8(*exe);
      paths_.store(pid, ExecutableIdentity{u.start_ticks, comm, u.executable_id}, r.path);
    } else {
      // Only a refusal for want of permission is remembered. Other failures may pass or mean that
      // the process is going, so the link is tried again at the next reading.
      if (exe.error() == EACCES || exe.error() == EPERM) {
        paths_.store_refused(pid, ExecutableIdentity{u.start_ticks, comm, u.executable_id}, u.effective_uid);
      }
      r.path.clear();
    }
    // Where the link cannot be read, the kernel reader's own view of the executable (its file's
    // name) serves before the short name; a run once known by its full name keeps it.
    std::string_view executable = r.path;
    if (executable.empty() && json::is_valid_utf8(u.executable_name)) executable = u.executable_name;
    names_.name_into(r.name, pid, u.start_ticks, comm, executable);
  }
  r.kernel_thread = u.kernel_thread;
  r.user_time_ns = u.user_ns;
  r.system_time_ns = u.system_ns;
  r.mem_resident = u.resident_bytes;
  r.virtual_mem = u.virtual_bytes;
  r.start_abstime = u.start_ticks;
  // Start ticks count from boot, so whole seconds are added to the boot time: with a boot time of
  // 1,000,000 and 12,345 ticks at 100 per second the result is 1,000,123. The fraction is dropped,
  // and without a boot time the field keeps its default.
  if (boot_time_unix_) r.unix_start_time = *boot_time_unix_ + u.start_ticks / sys::ticks_per_second();
  if (u.app_scope) {
    if (r.app_scope) {
      r.app_scope->assign(*u.app_scope);
    } else {
      r.app_scope = *u.app_scope;
    }
  } else {
    r.app_scope.reset();
  }
  lock.unlock();
  r.phys_footprint = footprint;
  r.interval_max_phys_footprint = footprint;
  r.pageins = u.major_faults;
  r.child.user_time_ns = u.child_user_ns;
  r.child.system_time_ns = u.child_system_ns;
  r.child.pageins = u.child_major_faults;
  // When the figures could not be read, these fields keep the defaults of the fresh record. A zero
  // in them means nothing until task_unavailable has been checked.
  if (!r.task_unavailable) {
    r.disk_read_bytes = u.read_bytes;
    r.disk_write_bytes = u.write_bytes;
    r.reaped_disk_known = u.reaped_io_known;
    r.reaped_disk_read_bytes = u.reaped_read_bytes;
    r.reaped_disk_write_bytes = u.reaped_write_bytes;
    r.logical_writes = u.written_chars;
    // Faults count both kinds, while pageins above has only the major ones, which needed a read
    // from storage.
    r.task.faults = saturating_add(u.minor_faults, u.major_faults);
    if (u.switches_available) {
      r.wakeups.interrupt = u.voluntary_switches;
      r.task.context_switches = saturating_add(u.voluntary_switches, u.involuntary_switches);
    }
  }
  r.thread_count = u.threads;
  r.ppid = u.ppid;
  r.running_threads = u.running_threads;
  r.priority = u.priority;
  r.slowed = u.idle_policy;
  // Only a stop by a signal counts as paused; a process held by a tracer has the state t and does
  // not.
  r.paused = u.state == 'T';
  return std::nullopt;
}

PlatformResult<std::map<std::int32_t, std::uint64_t>> MacOSProcessProvider::gpu_time_by_pid() {
  return gpu::gpu_time_by_pid(gpu_times_->read());
}

std::uint64_t MacOSProcessProvider::gpu_times_mark() { return gpu_times_->mark(); }

PlatformResult<std::map<std::int32_t, std::uint64_t>> MacOSProcessProvider::gpu_time_by_pid_since(std::uint64_t mark) {
  return gpu::gpu_time_by_pid(gpu_times_->read_since(mark));
}

PlatformResult<std::map<std::int32_t, std::uint64_t>> MacOSProcessProvider::net_bytes_by_pid() {
  // Without a feed the calls that return a result say "not supported", so a caller can tell
  // missing measurement from no traffic. The calls that return plain lists give an empty one.
  if (!net_) return Failure{PlatformError::not_supported()};
  return net_->bytes_by_pid();
}

std::vector<DepartedRun> MacOSProcessProvider::net_take_departed() {
  if (!net_) return {};
  return net_->take_departed();
}

bool MacOSProcessProvider::ends_told() const {
  std::lock_guard lock(table_mutex_);
  return exits_ != nullptr;
}

// Has three states: the watch not loaded yet, given up for good, or loaded. The buffer is cleared
// first, so the caller gets no old runs in any of them. The call that loads the watch returns
// without runs; draining begins with the next call.
void MacOSProcessProvider::take_ended_runs(std::vector<EndedRun>& out) {
  out.clear();
  std::lock_guard lock(table_mutex_);
  if (!exits_) {
    // Loaded once the kernel's reader reads every process of the machine under the pids the
    // ends are told by; ends are told from then on. A load that failed for want of descriptors is
    // tried again a while later, as the reader itself is: a shortage at that moment must not
    // leave the ends unwatched for the daemon's life.
    if (exits_given_up_ || !table_.kernel_reader_active()) return;
    if (exits_short_ && now_ns() < exits_retry_at_) return;
    // Anything but a clear yes ends the attempts for good. In another pid namespace the pids told
    // by the kernel would not be those this provider lists, and ends would be credited to the
    // wrong processes.
    if (sys::bpf::in_first_pid_namespace() != true) {
      exits_given_up_ = true;
      return;
    }
    std::string reason;
    int error = 0;
    exits_ = sys::bpf::TaskExitEvents::load(reason, error);
    if (exits_) {
      if (std::exchange(exits_short_, false)) log::info(kReaderTarget, "process ends are watched again: descriptors are free");
      return;
    }
    if (error == EMFILE || error == ENFILE) {
      // Said once per shortage, not at each retry. The flag stays set until a load succeeds, which
      // is then reported once as well.
      if (!exits_short_) {
        log::info(kReaderTarget, "process ends are not watched until descriptors are free (the rest of an ended run "
                                 "goes to its parent meanwhile; tried again every " +
                                     std::to_string(options_.exits_retry_ns / 1'000'000'000) + " s): " + reason);
      }
      exits_short_ = true;
      exits_retry_at_ = now_ns() + options_.exits_retry_ns;
      return;
    }
    exits_given_up_ = true;
    log::info(kReaderTarget, "process ends are not watched (the rest of an ended run goes to its parent): " + reason);
    return;
  }
  std::vector<ondara_task_record> records;
  exits_->drain(records);
  if (records.empty()) return;  // a ring that filled up has records: no look-up of the lost count
  // Speaks again only when the count has more than doubled since it was last reported: a first
  // loss is told at 1, the next at 3 or more, and after 3 at 7 or more. A ring that keeps
  // overflowing thus does not flood the log.
  if (const std::uint64_t lost = exits_->lost(); lost > exits_lost_said_ * 2) {
    log::info(kReaderTarget, std::to_string(lost) +
                                 " process ends found the watch's ring full since it was loaded; the rest of those "
                                 "runs went to their parents");
    exits_lost_said_ = lost;
  }
  std::vector<sys::snapshot::Group> groups;
  sys::ProcessUsage u;
  const std::uint64_t ticks = sys::ticks_per_second();
  for (const ondara_task_record& record : records) {
    // Keeps only records that stand for a whole process, told by its main thread under a positive
    // pid. The end of a single thread would otherwise be reported as the end of its process.
    if ((record.kind & ONDARA_TASK_GROUP) == 0 || record.pid != record.tgid || record.pid <= 0) continue;
    groups.clear();
    sys::snapshot::group_tasks(std::span<const ondara_task_record>(&record, 1), groups);
    if (groups.size() != 1) continue;
    sys::snapshot::fill_usage(groups.front(), 4096, ticks, u);
    // Added only after the checks, so a record that is passed over leaves no empty run behind. The
    // reference holds until the next one is added, as the list may then move.
    EndedRun& ended = out.emplace_back();
    ended.pid = record.tgid;
    RUsageInfo& r = ended.usage;
    // The kernel's name at its end: the name a run no pass read is known by (its executable's is
    // gone with its memory by then).
    r.name = json::is_valid_utf8(u.comm) ? u.comm : json::to_valid_utf8(u.comm);
    r.start_abstime = u.start_ticks;
    r.ppid = u.ppid;
    r.user_time_ns = u.user_ns;
    r.system_time_ns = u.system_ns;
    r.child.user_time_ns = u.child_user_ns;
    r.child.system_time_ns = u.child_system_ns;
    // Depends on the I/O figures alone, unlike in read_rusage, where unreadable status figures
    // also count. No footprint or path is filled in for an ended run.
    r.task_unavailable = !u.io_available;
    if (u.io_available) {
      r.disk_read_bytes = u.read_bytes;
      r.disk_write_bytes = u.write_bytes;
      r.reaped_disk_known = u.reaped_io_known;
      r.reaped_disk_read_bytes = u.reaped_read_bytes;
      r.reaped_disk_write_bytes = u.reaped_write_bytes;
      r.logical_writes = u.written_chars;
    }
  }
}

std::vector<UncountedRun> MacOSProcessProvider::net_uncounted_runs() {
  if (!net_) return {};
  return net_->uncounted_runs();
}

void MacOSProcessProvider::net_prefetch() {
  if (net_) net_->start_query();
}

bool MacOSProcessProvider::net_read_now(std::chrono::nanoseconds timeout) { return net_ && net_->read_now(timeout); }

PlatformResult<std::map<PidAddress, HostBytes>> MacOSProcessProvider::net_host_bytes() {
  if (!net_) return Failure{PlatformError::not_supported()};
  return net_->take_host_bytes();
}

void MacOSProcessProvider::set_net_host_detail(bool on) {
  if (net_) net_->set_host_detail(on);
}

NetHealth MacOSProcessProvider::net_health() {
  if (!net_) return NetHealth::unavailable(net_start_error_);
  return net_->health();
}

namespace {

PlatformResult<std::vector<CpuTicks>> provider_core_ticks(
    Result<std::vector<sys::CoreTicks>, std::string> cores) {
  if (!cores) return Failure{PlatformError::system(std::move(cores).error())};
  std::vector<CpuTicks> out;
  out.reserve(cores->size());
  // Cutting to 32 bits keeps differences right as long as less than 2^32 ticks lie between two
  // readings: 4,294,967,290 followed by 4,294,967,301 is stored as 5, and 5 minus the former
  // modulo 2^32 is still 11.
  for (const auto& c : *cores) {
    // The kernel's counters are 64 bits wide here; consumers work modulo 2^32.
    out.push_back(CpuTicks{static_cast<std::uint32_t>(c.user), static_cast<std::uint32_t>(c.system),
                           static_cast<std::uint32_t>(c.idle), static_cast<std::uint32_t>(c.nice), 1});
  }
  return out;
}

}  // namespace

PlatformResult<std::vector<CpuTicks>> MacOSProcessProvider::host_core_ticks() {
  return provider_core_ticks(core_ticks_.read());
}

PlatformResult<CpuTicks> MacOSProcessProvider::host_cpu_ticks() {
  auto cores = host_core_ticks();
  if (!cores) return Failure{std::move(cores).error()};
  return sum_ticks(*cores);
}

std::uint64_t MacOSProcessProvider::host_ticks_mark() { return core_ticks_.mark(); }

PlatformResult<CpuTicks> MacOSProcessProvider::host_cpu_ticks_since(std::uint64_t mark) {
  auto cores = provider_core_ticks(core_ticks_.read_since(mark));
  if (!cores) return Failure{std::move(cores).error()};
  return sum_ticks(*cores);
}

// Counted in boot ticks, the same unit as start_abstime in the usage records, so a process's age
// is the difference of the two. abstime_to_ns converts it.
std::optional<std::uint64_t> MacOSProcessProvider::now_abstime() { return sys::boot_ticks_now(); }

void MacOSProcessProvider::set_idle_refresh_secs(std::uint64_t secs) {
  std::lock_guard lock(table_mutex_);
  constexpr std::uint64_t kMaxSecs = 86'400;
  // The passes' own timing gets a quarter of a second (at most a quarter of the period) of slack,
  // so that a process read in full at one pass is not read in full again at the next one only
  // because that pass came a little late.
  const auto ns = static_cast<std::int64_t>(std::min(secs, kMaxSecs)) * 1'000'000'000;
  // As the seconds are whole, the slack is 250 ms from one second on and nothing for 0: 10 gives
  // 10.25 s and 0 stays 0. The cap of one day keeps the product far from overflowing.
  table_.set_idle_refresh_ns(ns + std::min<std::int64_t>(250'000'000, ns / 4));
}

bool MacOSProcessProvider::is_alive(std::int32_t pid) {
  const int e = sys::probe_process(pid);
  // A refusal still proves that the process exists, it only belongs to someone else. Treating it
  // as an error would make other users' processes look dead.
  return e == 0 || e == EPERM;
}

PlatformResult<std::vector<ThreadSample>> MacOSProcessProvider::process_threads(std::int32_t pid) {
  auto threads = sys::read_threads(options_.roots, pid);
  if (!threads) return Failure{process::classify_error(pid, failure_text(-1, threads.error()))};
  if (threads->empty()) {
    // Every thread ended while it was read: the process has gone, or it cannot be read.
    if (!sys::read_stat_text(options_.roots, pid)) return Failure{PlatformError::process_not_found(pid)};
    return Failure{process::classify_error(pid, "no thread could be read")};
  }
  // If the time since boot is unknown, 0 takes its place. No thread then seems to have started
  // before now, so one without an earlier reading gets no lifetime average.
  const auto boot_ticks = sys::boot_ticks_now().value_or(0);
  const std::int64_t now = now_ns();
  constexpr std::int64_t kKeep = 120'000'000'000;
  std::vector<ThreadSample> out;
  out.reserve(threads->size());
  std::lock_guard lock(threads_mutex_);
  // Drops readings older than 120 s, those of other processes included, so the map stays bounded
  // even if no pass prunes it. A thread looked at again after that starts over with its lifetime
  // average.
  std::erase_if(threads_seen_, [&](const auto& e) { return now - e.second.at_ns > kKeep; });
  for (const auto& t : *threads) {
    // The start time is part of the key, so a thread that got a reused id is not measured against
    // the processor time of its predecessor.
    const ThreadKey key{pid, t.tid, t.start_ticks};
    auto it = threads_seen_.find(key);
    std::optional<std::uint64_t> previous;
    std::int64_t elapsed = 0;
    if (it != threads_seen_.end()) {
      previous = it->second.cpu_ns;
      elapsed = now - it->second.at_ns;
    }
    auto sample = thread_sample(t, previous, elapsed, boot_ticks);
    if (elapsed <= 0 && previous) sample = thread_sample(t, std::nullopt, 0, boot_ticks);
    threads_seen_[key] = ThreadSeen{saturating_add(sample.user_time_ns, sample.system_time_ns), now};
    out.push_back(std::move(sample));
  }
  return out;
}

PlatformResult<CodeIdentity> MacOSProcessProvider::code_identity(std::int32_t pid) {
  return codesign::code_identity(options_.roots, pid);
}

PlatformResult<std::vector<OpenFile>> MacOSProcessProvider::open_files(std::int32_t pid, std::size_t limit) {
  return files::open_files(options_.roots, pid, limit);
}

PlatformResult<std::uint32_t> MacOSProcessProvider::open_fd_count(std::int32_t pid) {
  auto count = sys::count_fds(options_.roots, pid);
  if (!count) return Failure{process::classify_error(pid, failure_text(-1, count.error()))};
  return *count;
}

}  // namespace ondac::platform
