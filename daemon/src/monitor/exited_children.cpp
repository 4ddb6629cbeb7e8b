#include "monitor/exited_children.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "lib/saturating.hpp"

namespace ondac::daemon::monitor {
namespace {

using ExitedParentByPid = std::unordered_map<std::int32_t, std::int32_t>;

void add_to(ChildAmounts& into, const ChildAmounts& more) {
  for (std::size_t i = 0; i < into.size(); ++i) into[i] = saturating_add(into[i], more[i]);
}

// The nearest live ancestor of a run whose parent is `ppid`, through exited runs, at most 64
// steps; the kernel and pid 1 are never charged.
// `live` holds (pid, run) ascending by pid; of two runs of one pid the later one counts.
std::optional<RunKey> exited_charge_target(std::int32_t ppid, const std::vector<std::pair<std::int32_t, RunKey>>& live,
                                           const ExitedParentByPid& parents) {
  std::int32_t p = ppid;
  int steps = 0;
  for (;;) {
    const auto after = std::upper_bound(live.begin(), live.end(), p,
                                        [](std::int32_t pid, const auto& item) { return pid < item.first; });
    if (after != live.begin() && std::prev(after)->first == p) {
      const RunKey& key = std::prev(after)->second;
      if (key.first < 2) return std::nullopt;
      return key;
    }
    const auto up = parents.find(p);
    if (up == parents.end()) return std::nullopt;
    p = up->second;
    if (++steps >= ExitedChildren::kMaxSteps) return std::nullopt;
  }
}

}  // namespace

RunAmounts ExitedChildren::observe(const std::vector<Seen>& live, const std::vector<ExitRecord>& exited,
                                   const RunSet& handover) {
  // Sorted lists kept from pass to pass: a map or set here would allocate once per live run.
  auto& live_by_pid = live_by_pid_;
  live_by_pid.clear();
  for (const auto& s : live) live_by_pid.emplace_back(s.key.first, s.key);
  // The runs come in the order of their pids but for a few read apart: mostly nothing to sort.
  const auto by_pid = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(live_by_pid.begin(), live_by_pid.end(), by_pid)) {
    std::stable_sort(live_by_pid.begin(), live_by_pid.end(), by_pid);
  }
  ExitedParentByPid parent_by_pid;
  for (const auto& x : exited) parent_by_pid[x.key.first] = x.ppid;

  std::unordered_map<RunKey, RunKey, RunKeyHash> links;
  for (const auto& x : exited) {
    const auto target = exited_charge_target(x.ppid, live_by_pid, parent_by_pid);
    const bool handed = handover.contains(x.key);
    if (handed && target) links[x.key] = *target;
    // A run that vanished passes on what it still expected to be reported. A handed-over run is
    // still read in this pass: its pending time is matched against what it reaped below, and
    // only the unmatched rest goes up its link.
    if (const auto it = handed ? pending_.end() : pending_.find(x.key); it != pending_.end()) {
      const ChildAmounts carried = it->second;
      pending_.erase(it);
      if (target) add_to(pending_[*target], carried);
    }
    // Known once: a second record of the same run finds it taken.
    bool was_known = false;
    if (const auto k = std::lower_bound(known_.begin(), known_.end(), x.key); k != known_.end() && *k == x.key) {
      auto& taken = known_taken_[static_cast<std::size_t>(k - known_.begin())];
      was_known = taken == 0;
      taken = 1;
    }
    if ((was_known || handed) && target) add_to(pending_[*target], x.total);
  }

  auto& live_keys = live_keys_;
  live_keys.clear();
  for (const auto& s : live) live_keys.push_back(s.key);
  if (!std::is_sorted(live_keys.begin(), live_keys.end())) std::sort(live_keys.begin(), live_keys.end());
  auto is_live = [&live_keys](const RunKey& k) { return std::binary_search(live_keys.begin(), live_keys.end(), k); };
  // Most passes hand no run over and owe none anything: a look-up in an empty set still hashes.
  auto handed_over = [&handover](const RunKey& k) { return !handover.empty() && handover.contains(k); };
  std::erase_if(pending_, [&](const auto& item) { return !is_live(item.first); });
  // From now on the runs read in this pass, less those handed over in it.
  known_.clear();
  for (const RunKey& k : live_keys) {
    if ((known_.empty() || known_.back() != k) && !handed_over(k)) known_.push_back(k);
  }
  known_taken_.assign(known_.size(), 0);

  // Deepest first, so that what a handed-over run passes on reaches its ancestor in this pass.
  auto depth = [&](const RunKey& k) {
    if (!handed_over(k)) return 0;
    int d = 1;
    RunKey at = k;
    for (int i = 0; i < kMaxSteps; ++i) {
      const auto it = links.find(at);
      if (it == links.end()) break;
      ++d;
      at = it->second;
    }
    return d;
  };
  auto& order = order_;
  order.clear();
  for (const auto& s : live) order.emplace_back(depth(s.key), &s);
  // Without a handed-over run every depth is 0 and the order stays as it is.
  if (!handover.empty()) std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  RunAmounts result;
  for (const auto& [d, s] : order) {
    const bool handed = handed_over(s->key);
    if (s->key.first < 2) continue;
    ChildAmounts v{};
    if (const auto it = pending_.empty() ? pending_.end() : pending_.find(s->key); it != pending_.end()) {
      v = it->second;
      pending_.erase(it);
    }
    ChildAmounts charge{};
    ChildAmounts rest{};
    bool charged = false;
    bool owed = false;
    for (std::size_t i = 0; i < charge.size(); ++i) {
      const std::uint64_t u = s->child[i];
      if (u > v[i]) {
        charge[i] = u - v[i];
        charged = true;
      } else if (v[i] > u) {
        rest[i] = v[i] - u;
        owed = true;
      }
    }
    if (charged) result[s->key] = charge;
    if (owed) {
      if (handed) {
        if (const auto link = links.find(s->key); link != links.end()) add_to(pending_[link->second], rest);
      } else {
        pending_[s->key] = rest;
      }
    }
  }
  return result;
}

}  // namespace ondac::daemon::monitor
