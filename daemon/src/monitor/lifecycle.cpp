/*
 * Keeps a record per process run, refreshed from each pass's list and held for a while after the
 * run disappears. Both update forms share one routine, working either on the tracker's own table
 * or on one the caller owns. Times are in Unix seconds as passed in by the caller.
 */
#include "monitor/lifecycle.hpp"

#include <algorithm>

#include "lib/json_sink.hpp"

namespace ondac::daemon::monitor {

void LifecycleTracker::update(const std::vector<ScoredProcess>& processes, std::uint64_t now) {
  update(entries_, processes, now);
}

void LifecycleTracker::update(Lifecycles& entries, const std::vector<ScoredProcess>& processes,
                              std::uint64_t now) const {
  // Cleared for all first, so that only runs in this list end up alive.
  for (auto& [key, entry] : entries) entry.alive = false;
  for (const auto& p : processes) {
    const auto& s = p.sample;
    auto [it, inserted] = entries.try_emplace(run_key(s));
    auto& e = it->second;
    if (inserted) {
      e.instance = ProcessInstance{boot_session_, s.pid, s.start_time};
      e.first_seen = now;
    }
    e.last_seen = now;
    e.alive = true;
    if (e.name != s.name) e.name = s.name;  // a run rarely changes its name
    e.peak_rss = std::max(e.peak_rss, s.mem_resident);
    e.peak_phys_footprint = std::max(e.peak_phys_footprint, s.phys_footprint);
  }
  entries.erase_if([now](const auto& item) {
    const auto& e = item.second;
    // A clock set back would wrap the unsigned difference and drop the entry at once. Last seen at
    // 1000, a run is kept at 1299 and dropped at 1300.
    const std::uint64_t age = now > e.last_seen ? now - e.last_seen : 0;
    return !e.alive && age >= kKeepSecs;
  });
}

void write_json(JsonSink& s, const ProcessLifecycle& v) {
  s.begin_object();
  member(s, "instance", v.instance);
  member(s, "name", v.name);
  member(s, "first_seen", v.first_seen);
  member(s, "last_seen", v.last_seen);
  member(s, "peak_rss", v.peak_rss);
  member(s, "peak_phys_footprint", v.peak_phys_footprint);
  member(s, "alive", v.alive);
  s.end_object();
}

}  // namespace ondac::daemon::monitor
