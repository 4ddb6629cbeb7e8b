#pragma once
// CPU time of exited children, charged to their nearest live ancestor once. When a parent reaps a
// child, the kernel adds the child's whole CPU time to the parent's reaped-children counters; the
// part already counted while the child was sampled alive is remembered here as pending and
// subtracted, so only the remainder is charged.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "monitor/run_key.hpp"

namespace ondac::daemon::monitor {

// One run read in this pass, with its reaped-children CPU of this pass (ns).
struct Seen {
  RunKey key;
  std::uint64_t child_cpu = 0;
};

// One run that is gone: its parent pid and its total CPU at its last reading (own plus reaped).
struct ExitRecord {
  RunKey key;
  std::int32_t ppid = 0;
  std::uint64_t total_cpu = 0;
};

using RunSet = std::unordered_set<RunKey, RunKeyHash>;
using RunAmounts = std::unordered_map<RunKey, std::uint64_t, RunKeyHash>;

class ExitedChildren {
 public:
  static constexpr int kMaxSteps = 64;

  // One pass: the runs read now, the exit records, and the handover set (runs that ended during
  // the pass; they are read but already gone). Returns the nanoseconds to charge per live run;
  // absent means 0.
  RunAmounts observe(const std::vector<Seen>& live, const std::vector<ExitRecord>& exited, const RunSet& handover);

  // The runs read in the last pass and not handed over in it.
  RunSet known() const { return RunSet(known_.begin(), known_.end()); }
  const RunAmounts& pending() const { return pending_; }

 private:
  // The runs read in the last pass and not handed over in it, ascending: a sorted list rebuilt
  // every pass costs no allocation, a set one per run.
  std::vector<RunKey> known_;
  std::vector<char> known_taken_;  // per entry of known_: 1 once an exit record has found it
  RunAmounts pending_;
  // Reused by observe.
  std::vector<std::pair<std::int32_t, RunKey>> live_by_pid_;
  std::vector<RunKey> live_keys_;
  std::vector<std::pair<int, const Seen*>> order_;
};

}  // namespace ondac::daemon::monitor
