/*
 * Rates machine readings against fixed thresholds, steadies the ratings over time and decides
 * which conditions to report. AlertHealth turns away an absent or old machine state, gathers raw
 * levels by key and passes them through the caller's settle function, if given, before it looks
 * for the worst level and its causes. SettledLevels and AlertTracker keep state per key between
 * calls, so each update needs the full current set: a missing key loses its hold times in the
 * first, and counts as calm for an armed key in the second.
 */
#include "ondara/model/kit/alert_health.hpp"

#include <algorithm>
#include <limits>

namespace ondara::model {

// Critical is tested first because a value that reaches it normally passes the warning bound too.
// NaN fails both comparisons and comes out Normal.
Level level_of(double value, double warning, double critical) {
  if (value >= critical) return Level::Critical;
  if (value >= warning) return Level::Warning;
  return Level::Normal;
}

namespace SystemLevels {

// An absent level equals neither number, so it rates Normal, as does any value other than 2 and 4.
Level pressure(std::optional<std::int64_t> kernel_level) {
  if (kernel_level == 4) return Level::Critical;
  if (kernel_level == 2) return Level::Warning;
  return Level::Normal;
}

// Growth is signed, so shrinking swap is negative and falls through to Normal.
Level swap(std::optional<std::int64_t> growth_per_5min) {
  if (!growth_per_5min) return Level::Normal;
  if (*growth_per_5min >= 1'073'741'824) return Level::Critical;
  if (*growth_per_5min >= 268'435'456) return Level::Warning;
  return Level::Normal;
}

Level cpu(double busy_pct) { return level_of(busy_pct, 85, 95); }

Level thermal(ThermalState state) {
  switch (state) {
    case ThermalState::Critical: return Level::Critical;
    case ThermalState::Serious: return Level::Warning;
    default: return Level::Normal;
  }
}

Level temperature(double celsius) { return level_of(celsius, 90, 100); }

std::optional<double> swap_pct(std::uint64_t used, std::uint64_t total) {
  if (total == 0) return std::nullopt;
  // Both sides become double before the division; in integers 1 of 4 would give 0 instead of 25.
  return static_cast<double>(used) / static_cast<double>(total) * 100.0;
}

}  // namespace SystemLevels

namespace ConditionKey {

std::string system(std::string_view name) { return "system:" + std::string(name); }
std::string process(std::string_view name) { return "process:" + std::string(name); }
bool is_system(std::string_view key) { return key.starts_with("system:"); }

// Cuts at the first colon, so a process name may contain colons itself: "process:a:b" gives "a:b".
std::string label(std::string_view key) {
  const auto colon = key.find(':');
  return std::string(colon == std::string_view::npos ? key : key.substr(colon + 1));
}

}  // namespace ConditionKey

// ---- swap trend ----

void SwapTrend::record(std::uint64_t used, double at) {
  samples.push_back({at, used});
  // Two windows are kept, not one, so that with regular samples growth() still finds one that is
  // at least a full window old.
  std::erase_if(samples, [at](const Sample& s) { return at - s.at > 2 * kWindow; });
}

std::optional<std::int64_t> SwapTrend::growth(double now) const {
  if (samples.empty()) return std::nullopt;
  const Sample* base = &samples.front();
  // Walks back from the newest sample to the first that is at least 300 s old. With samples at 0,
  // 100, 310 and 400 and now = 400, the base is the one at 100. If none is old enough, the oldest
  // stays the base.
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
    if (now - it->at >= kWindow) {
      base = &*it;
      break;
    }
  }
  const Sample& newest = samples.back();
  // Less than 240 s between base and newest is too short to stand for five minutes, so a single
  // sample gives no growth either.
  if (!(newest.at - base->at >= 0.8 * kWindow)) return std::nullopt;
  // As signed numbers, the wrap of two's complement giving the difference for any two values
  // that lie less than 2^63 apart.
  return static_cast<std::int64_t>(newest.used - base->used);
}

// ---- settled levels ----

ConditionLevels SettledLevels::update(const ConditionLevels& raw, double now) {
  // Forgetting absent keys makes a condition that returns start again at Normal with no time held.
  std::erase_if(tracks_, [&raw](const auto& entry) { return !raw.contains(entry.first); });
  ConditionLevels shown;
  for (const auto& [key, level] : raw) {
    Track& track = tracks_[key];
    // Each threshold has its own clocks, so a raw Critical also counts as time at or above
    // Warning. try_emplace keeps the first time stamp, which is the start of the unbroken run;
    // overwriting it would mean no level is ever held.
    for (const Level threshold : {Level::Warning, Level::Critical}) {
      if (level < threshold) {
        track.at_least.erase(threshold);
        track.below.try_emplace(threshold, now);
      } else {
        track.below.erase(threshold);
        track.at_least.try_emplace(threshold, now);
      }
    }
    // Held at least `kHold` seconds; a clock that stepped back holds nothing.
    const auto held = [&](const std::map<Level, double>& since, Level threshold) {
      const auto it = since.find(threshold);
      return it != since.end() && now - it->second >= kHold;
    };
    Level next = track.shown;
    // Rises are tried before falls, and the higher one first. With raw Warning from 0 and raw
    // Critical from 30, Warning is shown at 60 and Critical at 90.
    if (track.shown < Level::Critical && held(track.at_least, Level::Critical)) {
      next = Level::Critical;
    } else if (track.shown < Level::Warning && held(track.at_least, Level::Warning)) {
      next = Level::Warning;
    } else if (track.shown == Level::Normal || !held(track.below, track.shown)) {
      next = track.shown;
    } else if (track.shown == Level::Warning) {
      next = Level::Normal;
    } else {
      // Leaving Critical skips Warning when the raw level has been below both thresholds long
      // enough. If raw drops to Warning at 0 and to Normal at 30, Warning is shown at 60 and
      // Normal at 90.
      next = held(track.below, Level::Warning) ? Level::Normal : Level::Warning;
    }
    track.shown = next;
    shown.emplace(key, next);
  }
  return shown;
}

ConditionLevels SettledLevels::update_machine(const ConditionLevels& raw, double now) {
  ConditionLevels machine;
  for (const auto& [key, level] : raw) {
    if (ConditionKey::is_system(key)) machine.emplace(key, level);
  }
  // Process keys are held back from update(), so they get no track and their raw levels are added
  // unchanged afterwards.
  ConditionLevels shown = update(machine, now);
  for (const auto& [key, level] : raw) {
    if (!ConditionKey::is_system(key)) shown.emplace(key, level);
  }
  return shown;
}

// ---- health ----

ConditionLevels AlertHealth::conditions(const std::optional<SystemState>& system,
                                        std::optional<double> busy_pct,
                                        std::optional<std::int64_t> swap_growth,
                                        const std::vector<ProcessAlert>& alerts) {
  ConditionLevels out;
  if (system) {
    out.emplace(ConditionKey::kMemoryPressure, SystemLevels::pressure(system->memory_pressure_level));
    out.emplace(ConditionKey::kSwap, SystemLevels::swap(swap_growth));
    if (busy_pct) out.emplace(ConditionKey::kCpu, SystemLevels::cpu(*busy_pct));
    out.emplace(ConditionKey::kThermal, SystemLevels::thermal(system->thermal_state));
  }
  for (const auto& alert : alerts) {
    if (alert.level == Level::Normal) continue;
    auto [it, inserted] = out.emplace(ConditionKey::process(alert.name), alert.level);
    // emplace leaves an existing entry alone, so a repeated name has to be raised by hand.
    if (!inserted) it->second = std::max(it->second, alert.level);
  }
  return out;
}

AlertHealth::AlertHealth(const std::optional<SystemState>& system, std::optional<double> busy,
                         std::optional<std::int64_t> swap_growth,
                         const std::vector<ProcessAlert>& alerts, double now, const Settle& settle) {
  if (!system) return;
  // The state's age in double: a time stamp beyond 2^63 must not wrap into a fresh one.
  if (!(now - static_cast<double>(system->timestamp) < kStaleAfter)) return;
  current = true;
  const ConditionLevels raw = conditions(system, busy, swap_growth, alerts);
  levels = settle ? settle(raw) : raw;
  // Worst and causes come from the settled levels, not the raw ones, so they agree with the levels
  // that are shown.
  for (const auto& [key, level] : levels) worst = std::max(worst, level);
  if (worst != Level::Normal) {
    for (const auto& [key, level] : levels) {
      if (level == worst) causes.push_back(key);  // the map's order: ascending
    }
  }
  busy_pct = busy;
}

// ---- notifications ----

std::vector<std::string> AlertTracker::update(const ConditionLevels& levels, double now) {
  // A key with no stored notification counts as cooled, so the first one does not wait.
  const auto cooled = [&](const std::string& key) {
    const auto it = last_notified_.find(key);
    return it == last_notified_.end() || now - it->second >= cooldown_;
  };

  std::set<std::string> visit;
  for (const auto& [key, level] : levels) visit.insert(key);
  // Keys that dropped out of the input are visited as well: a critical run must break there, and
  // an armed key must go on counting calm updates or it would stay armed.
  for (const auto& [key, run] : critical_run_) visit.insert(key);
  visit.insert(armed_.begin(), armed_.end());

  std::vector<std::string> notify;
  for (const auto& key : visit) {
    const auto it = levels.find(key);
    const std::optional<Level> level =
        it == levels.end() ? std::nullopt : std::optional<Level>(it->second);
    // For a key gone from the input the level is empty, which equals neither Critical nor Warning,
    // so it is handled as calm below.
    if (level == Level::Critical) {
      const int run = ++critical_run_[key];
      normal_run_.erase(key);
      // The run keeps growing while the cooldown blocks it. With the defaults, a key notified at
      // 0, re-armed and critical again from 100 is notified at the first update from 900 on, if it
      // is still critical then.
      if (run >= hold_updates_ && !armed_.contains(key) && cooled(key)) {
        armed_.insert(key);
        last_notified_[key] = now;
        notify.push_back(key);  // `visit` is ordered: the result comes out ascending
      }
      continue;
    }
    critical_run_.erase(key);
    if (level == Level::Warning) continue;  // neither counts towards nor breaks the calm run
    // Critical clears this count, so the calm updates must come without a critical one between
    // them, though warnings may lie in between.
    if (++normal_run_[key] >= hold_updates_) {
      armed_.erase(key);
      normal_run_.erase(key);
    }
  }

  // Keys gone from the input and not armed lose their counters; their last notification stays
  // until the cooldown has passed. Visiting every remembered notification too keeps a key that
  // vanished for good from staying for ever.
  std::set<std::string> remembered;
  for (const auto& [key, run] : critical_run_) remembered.insert(key);
  for (const auto& [key, run] : normal_run_) remembered.insert(key);
  for (const auto& [key, at] : last_notified_) remembered.insert(key);
  for (const auto& key : remembered) {
    // An armed key keeps its calm count even when absent, since that count is what disarms it.
    if (levels.contains(key) || armed_.contains(key)) continue;
    critical_run_.erase(key);
    normal_run_.erase(key);
    const auto it = last_notified_.find(key);
    if (it != last_notified_.end() && now - it->second >= cooldown_) last_notified_.erase(it);
  }
  return notify;
}

bool AlertTracker::remembers(const std::string& key) const {
  return critical_run_.contains(key) || normal_run_.contains(key) || armed_.contains(key) ||
         last_notified_.contains(key);
}

}  // namespace ondara::model
