#include "sys/linux/task_snapshot.hpp"

#include <sys/sysmacros.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "sys/mul_div.hpp"

namespace ondac::sys::snapshot {

namespace {
constexpr std::uint32_t kPfKthread = 0x00200000;
constexpr std::uint32_t kSchedIdle = 5;
constexpr std::int32_t kMaxRtPrio = 100;

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? ~std::uint64_t{0} : s;
}
}  // namespace

std::uint64_t Group::cpu_ns() const { return add(leader->dead_sum_exec_runtime_ns, runtime_ns); }

namespace {

// Sums a group's thread fields from the record `r` of one of its tasks.
void add_task(Group& g, const ondara_task_record& r) {
  g.runtime_ns = add(g.runtime_ns, r.sum_exec_runtime_ns);
  g.utime_ns = add(g.utime_ns, r.utime_ns);
  g.stime_ns = add(g.stime_ns, r.stime_ns);
  g.nvcsw = add(g.nvcsw, r.nvcsw);
  g.nivcsw = add(g.nivcsw, r.nivcsw);
  g.min_flt = add(g.min_flt, r.min_flt);
  g.maj_flt = add(g.maj_flt, r.maj_flt);
  g.read_bytes = add(g.read_bytes, r.read_bytes);
  g.write_bytes = add(g.write_bytes, r.write_bytes);
  g.wchar = add(g.wchar, r.wchar);
  // A walked group's record holds every live thread, and how many of them run.
  if ((r.kind & ONDARA_TASK_THREADS_SUMMED) != 0) {
    g.running += r.running;
  } else if (state_letter(r.state, r.exit_state) == 'R') {
    ++g.running;
  }
}

// Sorts groups that come as a few ascending runs (the iterator's id order, or the walk's order of
// creation, each broken where ids wrapped around) by merging the runs; anything else by sorting.
void sort_groups(std::vector<Group>& groups) {
  auto by_tgid = [](const Group& a, const Group& b) { return a.tgid < b.tgid; };
  constexpr std::size_t kFewRuns = 8;
  std::vector<std::size_t> starts;
  for (std::size_t i = 1; i < groups.size(); ++i) {
    if (groups[i].tgid < groups[i - 1].tgid) {
      starts.push_back(i);
      if (starts.size() > kFewRuns) {
        std::sort(groups.begin(), groups.end(), by_tgid);
        return;
      }
    }
  }
  // Merges the runs from the last: each merge joins the sorted tail with the run before it.
  const auto first = groups.begin();
  for (std::size_t k = starts.size(); k-- > 0;) {
    const std::size_t begin = k == 0 ? 0 : starts[k - 1];
    std::inplace_merge(first + static_cast<std::ptrdiff_t>(begin), first + static_cast<std::ptrdiff_t>(starts[k]),
                       groups.end(), by_tgid);
  }
}

}  // namespace

void group_tasks(std::span<const ondara_task_record> records, std::vector<Group>& out) {
  out.clear();
  bool threads_apart = false;
  for (const auto& r : records) {
    if ((r.kind & ONDARA_TASK_GROUP) != 0 && r.pid == r.tgid) {
      Group g;
      g.tgid = r.tgid;
      g.leader = &r;
      // A walked group's record is its only one.
      if ((r.kind & ONDARA_TASK_THREADS_SUMMED) != 0) add_task(g, r);
      out.push_back(g);
    }
    threads_apart = threads_apart || (r.kind & ONDARA_TASK_THREADS_SUMMED) == 0;
  }
  sort_groups(out);
  // A group listed twice (a task id reused within one pass) keeps its first record.
  out.erase(std::unique(out.begin(), out.end(), [](const Group& a, const Group& b) { return a.tgid == b.tgid; }),
            out.end());
  if (!threads_apart) return;
  for (const auto& r : records) {
    if ((r.kind & ONDARA_TASK_THREADS_SUMMED) != 0) continue;
    Group* g = find(out, r.tgid);
    if (!g) continue;
    // A thread never starts before its group's leader: one that did belongs to an earlier run
    // of the same id, which ended while the tasks were read.
    if (r.start_boottime_ns < g->leader->start_boottime_ns) continue;
    add_task(*g, r);
  }
}

Group* find(std::vector<Group>& groups, std::int32_t tgid) {
  auto it = std::lower_bound(groups.begin(), groups.end(), tgid,
                             [](const Group& g, std::int32_t t) { return g.tgid < t; });
  return it != groups.end() && it->tgid == tgid ? &*it : nullptr;
}

Group* find(std::vector<Group>& groups, std::int32_t tgid, std::size_t& hint) {
  for (std::size_t i = hint; i < groups.size() && i < hint + 2; ++i) {
    if (groups[i].tgid == tgid) {
      hint = i + 1;
      return &groups[i];
    }
  }
  Group* g = find(groups, tgid);
  if (g) hint = static_cast<std::size_t>(g - groups.data()) + 1;
  return g;
}

char state_letter(std::uint32_t state, std::uint32_t exit_state) {
  constexpr std::uint32_t kReport = 0x7f;
  constexpr std::uint32_t kIdle = 0x402;  // uninterruptible, not counted in the load
  constexpr std::uint32_t kReportIdle = 0x80;
  constexpr std::uint32_t kRtlockWait = 0x1000;
  std::uint32_t bits = (state | exit_state) & kReport;
  if ((state & kIdle) == kIdle) bits = kReportIdle;
  if (state == kRtlockWait) bits = 0x2;
  static constexpr char kLetters[] = "RSDTtXZPI";
  const int index = std::bit_width(bits);  // the highest bit set, 1-based; 0 for none
  return index < static_cast<int>(sizeof kLetters - 1) ? kLetters[index] : '?';
}

std::uint64_t user_device(std::uint64_t kernel_device) {
  const auto major_number = static_cast<unsigned>(kernel_device >> 20);
  const auto minor_number = static_cast<unsigned>(kernel_device & 0xfffff);
  return static_cast<std::uint64_t>(::makedev(major_number, minor_number));
}

std::uint64_t start_ticks(std::uint64_t boot_ns, std::uint64_t ticks_per_second) {
  if (ticks_per_second == 0) return 0;
  return mul_div(boot_ns, ticks_per_second, 1'000'000'000u);
}

void fill_usage(const Group& group, std::uint64_t page_size, std::uint64_t ticks_per_second, ProcessUsage& out) {
  const ondara_task_record& l = *group.leader;
  {
    std::string comm = std::move(out.comm);
    std::optional<std::string> scope = std::move(out.app_scope);
    std::string executable_name = std::move(out.executable_name);
    out = ProcessUsage{};
    out.comm = std::move(comm);
    out.app_scope = std::move(scope);
    out.executable_name = std::move(executable_name);
  }
  out.comm.assign(l.comm, ::strnlen(l.comm, sizeof l.comm));
  if ((l.kind & ONDARA_TASK_EXE_NAME) != 0) {
    out.executable_name.assign(l.exe_name, ::strnlen(l.exe_name, sizeof l.exe_name));
  } else {
    out.executable_name.clear();
  }
  out.state = state_letter(l.state, l.exit_state);
  out.ppid = l.parent_tgid;
  out.priority = l.prio - kMaxRtPrio;
  out.kernel_thread = (l.task_flags & kPfKthread) != 0;
  out.idle_policy = l.policy == kSchedIdle;
  out.start_ticks = start_ticks(l.start_boottime_ns, ticks_per_second);
  out.threads = l.nr_threads;

  const std::uint64_t cpu = group.cpu_ns();
  const std::uint64_t user = add(l.dead_utime_ns, group.utime_ns);
  const std::uint64_t system = add(l.dead_stime_ns, group.stime_ns);
  const std::uint64_t ticks = add(user, system);
  out.user_ns = ticks == 0 ? cpu : mul_div(cpu, user, ticks);
  out.system_ns = cpu - out.user_ns;

  out.minor_faults = add(l.dead_min_flt, group.min_flt);
  out.major_faults = add(l.dead_maj_flt, group.maj_flt);
  out.child_major_faults = l.child_maj_flt;
  // The stat line gives the children's times in whole ticks.
  auto whole_ticks = [&](std::uint64_t ns) {
    return ticks_per_second == 0 ? ns
                                 : mul_div(mul_div(ns, ticks_per_second, 1'000'000'000u), 1'000'000'000u, ticks_per_second);
  };
  out.child_user_ns = whole_ticks(l.child_utime_ns);
  out.child_system_ns = whole_ticks(l.child_stime_ns);

  out.status_available = true;
  out.effective_uid = l.euid;
  if ((l.kind & ONDARA_TASK_MEMORY) != 0) {
    out.resident_bytes = (l.file_pages + l.anon_pages + l.shmem_pages) * page_size;
    out.virtual_bytes = l.total_vm_pages * page_size;
    out.anon_bytes = l.anon_pages * page_size;
    out.swap_bytes = l.swap_entries * page_size;
  }
  out.io_available = (l.kind & ONDARA_TASK_IO) != 0;
  if (out.io_available) {
    out.read_bytes = add(l.dead_read_bytes, group.read_bytes);
    out.write_bytes = add(l.dead_write_bytes, group.write_bytes);
    out.written_chars = add(l.dead_wchar, group.wchar);
    constexpr std::uint64_t kBlock = 512;
    out.reaped_io_known = true;
    out.reaped_read_bytes = std::min(mul_div(l.child_read_blocks, kBlock, 1), out.read_bytes);
    out.reaped_write_bytes = std::min(mul_div(l.child_write_blocks, kBlock, 1), out.write_bytes);
  }
  out.switches_available = true;
  out.voluntary_switches = add(l.dead_nvcsw, group.nvcsw);
  out.involuntary_switches = add(l.dead_nivcsw, group.nivcsw);
  if ((l.kind & ONDARA_TASK_EXE) != 0) out.executable_id = {user_device(l.exe_dev), l.exe_ino};
}

}  // namespace ondac::sys::snapshot
