#include "monitor/accumulator.hpp"

#include <algorithm>

#include "lib/saturating.hpp"

namespace ondac::daemon::monitor {

void Accumulator::merge(ProcessSample& a, const ProcessSample& b) {
  a.cpu_time_delta = saturating_add(a.cpu_time_delta, b.cpu_time_delta);
  a.disk_read_delta = saturating_add(a.disk_read_delta, b.disk_read_delta);
  a.disk_write_delta = saturating_add(a.disk_write_delta, b.disk_write_delta);
  a.net_io_delta = saturating_add(a.net_io_delta, b.net_io_delta);
  a.instructions = saturating_add(a.instructions, b.instructions);
  a.cycles = saturating_add(a.cycles, b.cycles);
  a.energy_nj = saturating_add(a.energy_nj, b.energy_nj);
  a.gpu_time_delta = saturating_add(a.gpu_time_delta, b.gpu_time_delta);
  a.exited_child_cpu_delta = saturating_add(a.exited_child_cpu_delta, b.exited_child_cpu_delta);
  a.pageins_delta = saturating_add(a.pageins_delta, b.pageins_delta);
  a.logical_writes_delta = saturating_add(a.logical_writes_delta, b.logical_writes_delta);
  a.qos = QosCpuTimes::plus(a.qos, b.qos);
  a.wakeups = Wakeups::plus(a.wakeups, b.wakeups);
  a.child = ChildUsage::plus(a.child, b.child);
  a.task = TaskCounters::plus(a.task, b.task);
  if (a.cores && b.cores) {
    a.cores = CoreSplit::plus(*a.cores, *b.cores);
  } else if (b.cores) {
    a.cores = b.cores;
  }
  // Instant values are what the latest pass read, as the statuses below are: a pass whose task
  // reading failed must not leave an earlier pass's thread count or priority marked as measured.
  // Only the interval's peak keeps its maximum.
  a.mem_resident = b.mem_resident;
  a.virtual_mem = b.virtual_mem;
  a.phys_footprint = b.phys_footprint;
  a.interval_max_phys_footprint = std::max(a.interval_max_phys_footprint, b.interval_max_phys_footprint);
  a.thread_count = b.thread_count;
  a.running_threads = b.running_threads;
  a.priority = b.priority;
  a.peak_footprint = b.peak_footprint;
  a.process_class = b.process_class;
  a.slowed = b.slowed;
  a.paused = b.paused;
  // The texts rarely change within a run: copied only when they do. A sample of a run's last
  // network bytes told after its reading was let go has no path: the one read stands.
  if (a.name != b.name) a.name = b.name;
  if (!b.command.empty() && a.command != b.command) a.command = b.command;
  a.ppid = b.ppid;
  a.status = b.status;
  // The merged deltas span the readings of every pass they came from: the spans add up (a first
  // observation adds 0, its deltas being 0), and so do the pass intervals.
  a.read_span_secs += b.read_span_secs;
  a.interval_secs += b.interval_secs;
}

Accumulator::Held& Accumulator::held_for(const ProcessSample& s) {
  const RunKey key = run_key(s);
  auto [it, inserted] = held_.try_emplace(key, s);
  Held& held = it->second;
  if (inserted) return held;
  if (held.sample.name == s.name) {
    merge(held.sample, s);
    return held;
  }
  // Read under another name than until now: what was read under the old one stays with it.
  const auto earlier = std::find_if(renamed_.begin(), renamed_.end(), [&](const auto& entry) {
    return entry.first == key && entry.second.sample.name == s.name;
  });
  if (earlier == renamed_.end()) {
    renamed_.emplace_back(key, std::move(held));
    held = Held(s);
    return held;
  }
  std::swap(held, earlier->second);
  // Kept in the order the names were left.
  std::rotate(earlier, earlier + 1, renamed_.end());
  merge(held.sample, s);
  return held;
}

void Accumulator::add(const std::vector<ProcessSample>& samples) {
  for (const auto& s : samples) (void)held_for(s);
}

void Accumulator::add(const std::vector<ScoredProcess>& scored) {
  for (const auto& p : scored) {
    Held& held = held_for(p.sample);
    if (p.score.total != 0) held.scored = true;
  }
}

std::vector<ProcessSample> Accumulator::drain() {
  std::vector<ProcessSample> out;
  drain_into(out);
  return out;
}

void Accumulator::drain_into(std::vector<ProcessSample>& out) {
  out.clear();
  // With room to spare, so that a list kept from drain to drain is not moved for a few more runs.
  if (out.capacity() < size()) out.reserve(size() + size() / 8 + 16);
  for (auto& [key, held] : renamed_) out.push_back(std::move(held.sample));
  for (auto& [key, held] : held_) out.push_back(std::move(held.sample));
  renamed_.clear();
  held_.clear();
}

void Accumulator::drain_into(std::vector<ProcessSample>& out, std::vector<bool>& scored) {
  scored.clear();
  scored.reserve(size());
  for (const auto& [key, held] : renamed_) scored.push_back(held.scored);
  for (const auto& [key, held] : held_) scored.push_back(held.scored);
  drain_into(out);
}

}  // namespace ondac::daemon::monitor
