#pragma once
// What exited children used, charged to their nearest live ancestor once: their CPU time and
// their I/O. When a parent reaps a child, the kernel adds the child's whole CPU time to the
// parent's reaped-children counters, and its whole I/O to the parent's own I/O counters; the
// part already counted while the child was sampled alive is remembered here as pending and
// subtracted, so only the remainder is charged: what the child did after its last reading, or all
// of a child no pass read.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "monitor/run_key.hpp"

namespace ondac::daemon::monitor {

// The kinds of amount charged, each on its own: CPU time (ns), disk bytes read, disk bytes
// written, bytes handed to write calls (logical writes).
enum ChildKind : std::size_t { kChildCpu = 0, kChildRead = 1, kChildWrite = 2, kChildLogical = 3 };
using ChildAmounts = std::array<std::uint64_t, 4>;

// One run read in this pass, with what its reaped children added to its counters in this pass
// (for I/O where the reading cannot tell them apart: the whole rise of its counters).
struct Seen {
  RunKey key;
  ChildAmounts child{};
};

// One run that is gone: its parent pid and its totals at its last reading (own plus reaped), as
// its parent's counters will take them when it is reaped.
struct ExitRecord {
  RunKey key;
  std::int32_t ppid = 0;
  ChildAmounts total{};
};

using RunSet = std::unordered_set<RunKey, RunKeyHash>;
using RunAmounts = std::unordered_map<RunKey, ChildAmounts, RunKeyHash>;

class ExitedChildren {
 public:
  static constexpr int kMaxSteps = 64;

  // One pass: the runs read now, the exit records, and the handover set (runs that ended during
  // the pass; they are read but already gone). Returns the amounts to charge per live run;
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
