/*
 * Formats the load and CPU figures of the tiles, and the lines that say where the CPU time goes.
 * CpuTileParts splits a breakdown into the largest apps, a collected rest and a share that no row
 * explains; lines() writes them out, and sum() adds them so that cpu_lines_note() can compare them
 * with the busy total. cpu_value() and cpu_detail() choose their source by the same test, the
 * machine's own load before the breakdown, so that the two texts agree. Both have a text for the
 * case that neither is there.
 */
#include "ondara/model/monitor/tile_texts.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ondara/model/kit/format.hpp"

namespace ondara::model {
namespace {

constexpr const char* kTileNoValue = "\u2014";

// 0.005 is half of the last digit shown: -0.003 would otherwise be written as "-0.00".
std::string two_decimals(double cores) {
  // Never "-0.00": what rounds to nothing is written as nothing.
  return std::fabs(cores) < 0.005 ? "0.00" : fmt::format("{:.2f}", cores);
}

}  // namespace

CpuTileParts::CpuTileParts(const CpuBreakdown& breakdown, std::size_t top_count)
    : busy_cores(breakdown.busy_cores),
      // Readings of the apps and of the machine taken a moment apart leave a small negative rest.
      no_row_cores(std::isfinite(breakdown.no_row_cores) ? std::max(0.0, breakdown.no_row_cores) : 0.0) {
  // The breakdown is const, so a copy is sorted. Apps with equal cores keep their incoming order,
  // which keeps the choice at the cut steady.
  auto apps = breakdown.apps;
  std::stable_sort(apps.begin(), apps.end(),
                   [](const auto& a, const auto& b) { return a.cores > b.cores; });
  // The rest starts from the breakdown's own figure and takes in each app past the first
  // top_count, so no app's share is lost. With top_count 2, apps of 3.0, 1.5 and 0.5 and a rest of
  // 0.25 give a rest of 0.75.
  other_cores = breakdown.other_cores;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (i < top_count) {
      top.push_back({apps[i].name, apps[i].cores});
    } else {
      other_cores += apps[i].cores;
    }
  }
}

std::vector<std::pair<std::string, std::string>> CpuTileParts::lines() const {
  std::vector<std::pair<std::string, std::string>> out;
  // Each figure says its unit, and the share no process row explains says so in words: the
  // popup shows these lines without the tile's legend.
  const auto cores = [](double c) { return two_decimals(c) + " cores"; };
  for (const auto& part : top) out.emplace_back(part.name, cores(part.cores));
  // This line and the next are written even at 0.00, so the list always ends with the same two
  // entries.
  out.emplace_back("other", cores(other_cores));
  out.emplace_back("unexplained", cores(no_row_cores));
  return out;
}

double CpuTileParts::sum() const {
  // Adds the unrounded figures. The unexplained share was raised to 0 if negative, so the sum can
  // exceed busy_cores.
  double total = other_cores + no_row_cores;
  for (const auto& part : top) total += part.cores;
  return total;
}

namespace TileTexts {

std::string load_value(const std::optional<SystemState>& system) {
  if (!system) return kTileNoValue;
  return fmt::format("{:.1f}", system->load_avg.empty() ? 0.0 : system->load_avg.front());
}

std::string load_detail(const std::optional<SystemState>& system) {
  if (!system || !system->logical_cores) return "load average";
  return fmt::format("load average, {} cores", *system->logical_cores);
}

std::string cpu_value(const std::optional<CpuBreakdown>& breakdown, const std::optional<MachineLoad>& machine) {
  // A machine load with 0 cores counts as no reading, and the breakdown is used instead.
  if (machine && machine->cores > 0) return format::cores(machine->busy_cores);
  if (!breakdown) return kTileNoValue;
  return format::cores(breakdown->busy_cores);
}

std::string cpu_detail(const std::optional<CpuBreakdown>& breakdown, const std::optional<MachineLoad>& machine,
                       bool offline) {
  const bool own = machine && machine->cores > 0;
  // The offline flag matters only when neither source has data; otherwise the last figures are
  // still described.
  if (!own && !breakdown) return offline ? "daemon offline" : "waiting for data";
  const double busy = own ? machine->busy_cores : breakdown->busy_cores;
  const std::int64_t cores = own ? machine->cores : breakdown->cores;
  // Rounded half away from zero, as the tray's percentages are.
  const double share = std::round(busy / static_cast<double>(std::max<std::int64_t>(cores, 1)) * 100);
  // Rounding a tiny negative share gives -0.0, which would print as "-0%"; comparing with 0
  // replaces it by a plain zero. A load of 2.5 on 8 cores gives "31% of 8 cores".
  return fmt::format("{:.0f}% of {} cores", share == 0 ? 0.0 : share, cores);
}

// The input is a percentage of one core, so 150 becomes "1.50".
std::string process_cores(double pct_of_core) { return fmt::format("{:.2f}", pct_of_core / 100); }

std::optional<std::string> cpu_lines_note(const CpuTileParts& parts) {
  const double sum = parts.sum();
  if (!std::isfinite(sum) || !std::isfinite(parts.busy_cores)) return std::nullopt;
  const double gap = sum - parts.busy_cores;
  // A smaller gap would be written as 0.00, so it gets no note. A sum of 4.25 against 4.00 busy
  // cores gives "lines add up to 4.25 cores, 0.25 over the total".
  if (std::fabs(gap) < 0.005) return std::nullopt;
  return fmt::format("lines add up to {:.2f} cores, {:.2f} {} the total", sum, std::fabs(gap),
                     gap > 0 ? "over" : "under");
}

}  // namespace TileTexts
}  // namespace ondara::model
