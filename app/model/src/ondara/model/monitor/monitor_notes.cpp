/*
 * Builds the note texts from daemon data. The two text functions return nothing when there is
 * nothing to report, so a caller can hide the note on that alone. Names, states, reasons and
 * unknown keys pass through shown_text before they join the fixed wording.
 */
#include "ondara/model/monitor/monitor_notes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/shown_text.hpp"

namespace ondara::model {

namespace RaisedThresholdsNote {

std::string label(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"cpu", "CPU"},       {"memory", "Memory"},     {"disk", "Disk"},
      {"energy", "Energy"}, {"wakeups", "Wake-ups"}, {"network", "Network"},
  };
  for (const auto& [k, l] : kLabels) {
    if (k == key) return std::string(l);
  }
  // A resource key the table lacks still gets a readable entry instead of being dropped.
  return shown_text(key);
}

std::optional<std::string> text(const std::map<std::string, double>& factors) {
  std::vector<std::string> entries;
  // The map is ordered by key already.
  for (const auto& [key, factor] : factors) {
    // A factor that is not a number says nothing about a raise.
    if (!(factor > kRaisedAbove) || !std::isfinite(factor)) continue;
    // One decimal is shown, so a factor of 1.27 for "cpu" reads "CPU ×1.3".
    entries.push_back(label(key) + " \u00d7" + fmt::format("{:.1f}", factor));
  }
  if (entries.empty()) return std::nullopt;
  std::string out = "Warning thresholds raised (many busy processes): ";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + entries[i];
  return out;
}

}  // namespace RaisedThresholdsNote

namespace NetworkHealthNote {

std::optional<std::string> text(const std::optional<NetworkHealth>& health) {
  if (!health || health->is_ok()) return std::nullopt;
  std::string out;
  // The two known states have their own wording; another state that is not ok is quoted, so a new
  // one from the daemon still shows.
  if (health->state == "broken") {
    out = "Network traffic reads as zero";
  } else if (health->state == "unavailable") {
    out = "Network traffic is not measured";
  } else {
    out = "Network traffic status is " + shown_text(health->state);
  }
  if (health->reason) out += ": " + shown_text(*health->reason);
  return out;
}

}  // namespace NetworkHealthNote

namespace LeftBehindNote {

std::string row(const LeftBehindProcess& p) {
  return fmt::format("{} (pid {}) \u00b7 from {} (pid {}) \u00b7 CPU {} \u00b7 {}", shown_text(p.name), p.pid,
                     shown_text(p.agent), p.agent_pid, format::cpu(p.cpu_pct_of_core),
                     format::bytes(p.footprint_bytes));
}

std::string summary(const std::vector<LeftBehindProcess>& processes) {
  // Only a count of one takes the singular; an empty list reads "0 processes".
  if (processes.size() == 1) return "1 process left behind by an AI agent";
  return fmt::format("{} processes left behind by AI agents", processes.size());
}

}  // namespace LeftBehindNote

}  // namespace ondara::model
