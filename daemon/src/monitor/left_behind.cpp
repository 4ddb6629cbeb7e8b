/*
 * Remembers which agent session each process was seen in, so that a process can still be traced
 * once that agent is gone. Each pass, observe records origins for processes owned by a session
 * root and forgets runs no longer listed. left_behind then only reads those origins, so a process
 * never observed inside a session cannot be reported.
 */
#include "monitor/left_behind.hpp"

#include <algorithm>
#include <compare>
#include <unordered_set>

#include "lib/json_sink.hpp"
#include "lib/saturating.hpp"
#include "monitor/agents.hpp"

namespace ondac::daemon::monitor {

namespace {

// A process still "uses the machine" from 1 % of a core or 50 MiB on.
constexpr double kLeftBehindMinCpuPct = 1.0;
constexpr std::uint64_t kLeftBehindMinFootprint = 52'428'800;

double left_behind_cpu_pct(const ProcessSample& p) {
  // The negated test also turns a NaN interval into 0.
  if (!(p.interval_secs > 0)) return 0.0;
  const std::uint64_t cpu = saturating_add(p.cpu_time_delta, p.exited_child_cpu_delta);
  // Nanoseconds per second of interval: 50,000,000 ns over 5 s is 1 % of a core.
  return static_cast<double>(cpu) / p.interval_secs / 1e9 * 100.0;
}

std::uint64_t left_behind_footprint(const ProcessSample& p) {
  // A footprint of 0 counts as not measured, and resident memory stands in for it.
  return p.phys_footprint != 0 ? p.phys_footprint : p.mem_resident;
}

}  // namespace

void write_json(JsonSink& s, const LeftBehind& v) {
  s.begin_object();
  member(s, "pid", v.pid);
  member(s, "start_time", v.start_time);
  member(s, "name", v.name);
  member(s, "command", v.command);
  member(s, "agent", v.agent);
  member(s, "agent_pid", v.agent_pid);
  member(s, "cpu_pct_of_core", v.cpu_pct_of_core);
  member(s, "footprint_bytes", v.footprint_bytes);
  s.end_object();
}

void LeftBehindTracker::observe(const std::vector<ScoredProcess>& processes) {
  // Held origins must still be pruned when no agent is listed, so only an empty table allows
  // skipping the pass.
  if (origins_.empty() &&
      std::none_of(processes.begin(), processes.end(),
                   [](const ScoredProcess& p) { return agents::agent_of(p.sample) != nullptr; })) {
    return;
  }
  note_origins(processes);
}

void LeftBehindTracker::observe(const std::vector<ScoredProcess>& processes,
                                const std::vector<const agents::Agent*>& agents) {
  // Without one entry per process the list cannot be matched by index, so the agents are looked up
  // again.
  if (agents.size() != processes.size()) {
    observe(processes);
    return;
  }
  if (origins_.empty() &&
      std::none_of(agents.begin(), agents.end(), [](const agents::Agent* a) { return a != nullptr; })) {
    return;
  }
  note_origins(processes);
}

void LeftBehindTracker::note_origins(const std::vector<ScoredProcess>& processes) {

  const agents::PidMap by_pid = agents::pid_map(processes);
  const agents::OwnerMap owners = agents::session_owners(by_pid, processes);
  for (const ScoredProcess& scored : processes) {
    const ProcessSample& p = scored.sample;
    const auto owner = owners.find(p.pid);
    // The session root itself gets no origin, only the processes under it.
    if (owner == owners.end() || !owner->second.owned || owner->second.pid == p.pid) continue;
    const auto root = by_pid.find(owner->second.pid);
    if (root == by_pid.end()) continue;
    const agents::Agent* agent = agents::agent_of(*root->second);
    // A run seen in a new session takes that origin; one that is no longer owned keeps its last,
    // which left_behind relies on.
    origins_[run_key(p)] = Origin{agent != nullptr ? std::string(agent->name) : std::string(),
                                  root->second->pid, root->second->start_time};
  }

  std::unordered_set<RunKey, RunKeyHash> live;
  live.reserve(processes.size());
  for (const ScoredProcess& p : processes) live.insert(run_key(p.sample));
  std::erase_if(origins_, [&](const auto& entry) { return !live.contains(entry.first); });
}

std::vector<LeftBehind> LeftBehindTracker::left_behind(
    const std::vector<ScoredProcess>& processes) const {
  std::vector<LeftBehind> result;
  if (origins_.empty()) return result;

  std::unordered_set<RunKey, RunKeyHash> live;
  live.reserve(processes.size());
  for (const ScoredProcess& p : processes) live.insert(run_key(p.sample));
  const agents::OwnerMap owners = agents::session_roots(processes);

  for (const ScoredProcess& scored : processes) {
    const ProcessSample& p = scored.sample;
    const auto origin = origins_.find(run_key(p));
    if (origin == origins_.end()) continue;
    // Matching the start time as well keeps a reused pid from passing for the old agent.
    if (live.contains(RunKey{origin->second.agent_pid, origin->second.agent_start_time})) continue;
    if (const auto owner = owners.find(p.pid); owner != owners.end() && owner->second.owned)
      continue;
    const double cpu = left_behind_cpu_pct(p);
    const std::uint64_t footprint = left_behind_footprint(p);
    // Either threshold is enough: an idle process holding 60 MiB is still listed.
    if (!(cpu >= kLeftBehindMinCpuPct) && footprint < kLeftBehindMinFootprint) continue;
    result.push_back(LeftBehind{p.pid, p.start_time, p.name, p.command, origin->second.agent,
                                origin->second.agent_pid, cpu, footprint});
  }
  std::stable_sort(result.begin(), result.end(), [](const LeftBehind& a, const LeftBehind& b) {
    // Operands are swapped for descending order; strong_order ranks even NaN, so the comparison
    // stays valid for the sort.
    if (const auto c = std::strong_order(b.cpu_pct_of_core, a.cpu_pct_of_core); c != 0)
      return c < 0;
    return a.pid < b.pid;
  });
  return result;
}

}  // namespace ondac::daemon::monitor
