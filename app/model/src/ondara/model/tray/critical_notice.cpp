/*
 * Builds the text of a critical notification in two steps. figures collects one short reading per
 * condition key from the system state, the CPU and swap values and the process alerts; body then
 * looks up a single key in that map and joins its label and reading. Both sides must build keys
 * through ConditionKey, or the reading is silently left out of the text.
 */
#include "ondara/model/tray/critical_notice.hpp"

#include <fmt/format.h>

#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/kit/format.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/model/kit/shown_text.hpp"

namespace ondara::model::CriticalNotice {
namespace {

// Changes ASCII capitals only, so bytes of UTF-8 characters pass through and the locale plays no
// part.
std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string thermal_word(ThermalState state) {
  switch (state) {
    case ThermalState::Nominal: return "nominal";
    case ThermalState::Fair: return "fair";
    case ThermalState::Serious: return "serious";
    case ThermalState::Critical: return "critical";
    case ThermalState::Unknown: break;
  }
  return "unknown";
}

}  // namespace

Figures figures(const std::optional<SystemState>& system, std::optional<double> busy_pct,
                std::optional<std::int64_t> swap_growth, const std::vector<ProcessAlert>& alerts) {
  Figures out;
  if (busy_pct) out[std::string(ConditionKey::kCpu)] = fmt::format("{:.0f} % busy", *busy_pct);
  if (swap_growth) {
    // The sign is written for growth as well: 1610612736 bytes reads "+1.5 GB in 5 min".
    out[std::string(ConditionKey::kSwap)] =
        fmt::format("{:+.1f} GB in 5 min", static_cast<double>(*swap_growth) / 1073741824.0);
  }
  if (system) {
    // The values are unsigned, so more available than total RAM would wrap to a huge number; it
    // counts as 0 in use.
    const std::uint64_t in_use = system->total_ram > system->available_ram ? system->total_ram - system->available_ram : 0;
    if (system->total_ram > 0) {
      out[std::string(ConditionKey::kMemoryPressure)] =
          "RAM in use " + format::gigabytes(in_use) + " / " + format::gigabytes(system->total_ram);
    }
    out[std::string(ConditionKey::kThermal)] =
        system->cpu_temp_celsius ? "CPU " + format::temperature(*system->cpu_temp_celsius)
                                 : "thermal state " + thermal_word(system->thermal_state);
  }
  // A name listed twice is rated by its higher level (as the conditions are): its figure follows.
  std::map<std::string, Level> rated;
  for (const auto& alert : alerts) {
    if (alert.level == Level::Normal || !alert.dominant) continue;
    const std::string key = ConditionKey::process(alert.name);
    const auto seen = rated.find(key);
    // At an equal level the first alert keeps its figure; a Warning followed by a Critical of the
    // same name ends with the Critical one's.
    if (seen != rated.end() && seen->second >= alert.level) continue;
    rated[key] = alert.level;
    out[key] = lower(label(*alert.dominant)) + " " + formatted(*alert.dominant);
  }
  return out;
}

std::string body(const std::string& key, const Figures& figures) {
  std::string text = shown_text(ConditionKey::label(key)) + " critical";
  if (const auto figure = figures.find(key); figure != figures.end() && !figure->second.empty()) {
    text += ": " + figure->second;
  }
  return text;
}

}  // namespace ondara::model::CriticalNotice
