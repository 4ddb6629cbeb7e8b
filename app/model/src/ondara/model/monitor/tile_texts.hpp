#pragma once
// The texts of the load and CPU tiles: the busy CPU split into the applications that use the most,
// the rest and the part of no process row; and the value and detail lines of both tiles.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

struct CpuTileParts {
  struct Part {
    std::string name;
    double cores = 0;
    bool operator==(const Part&) const = default;
  };

  double busy_cores = 0;
  std::vector<Part> top;    // largest first; equal cores keep the daemon's order
  double other_cores = 0;   // every application not in `top`, plus the breakdown's own rest
  double no_row_cores = 0;

  explicit CpuTileParts(const CpuBreakdown& breakdown, std::size_t top_count = 3);
  bool operator==(const CpuTileParts&) const = default;

  // (name, cores) per top entry, then "other" and "unexplained" (the no-row share, never below 0:
  // the apps' sum may run a little over the machine's busy cores); cores as "%.2f cores", a
  // magnitude below 0.005 as "0.00 cores".
  std::vector<std::pair<std::string, std::string>> lines() const;
  // Top entries, other and no-row cores together (the busy cores not added).
  double sum() const;
};

namespace TileTexts {
std::string load_value(const std::optional<SystemState>& system);   // "2.4", "—"
std::string load_detail(const std::optional<SystemState>& system);  // "load average, 10 cores"
// The machine's own load, where given, is the figure: the one a CPU percentage beside the tile
// shows (the tray's CPU row), so the two read alike; else the breakdown's busy cores.
std::string cpu_value(const std::optional<CpuBreakdown>& breakdown,
                      const std::optional<MachineLoad>& machine = std::nullopt);  // "3.7 cores", "—"
// "37% of 10 cores"; without a figure "waiting for data", or "daemon offline" while it is.
std::string cpu_detail(const std::optional<CpuBreakdown>& breakdown,
                       const std::optional<MachineLoad>& machine = std::nullopt, bool offline = false);
std::string process_cores(double pct_of_core);                       // 150 gives "1.50"
// Why a card's lines do not add up to its figure, the breakdown's busy cores: "lines add up to
// 10.65 cores, 2.65 over the total" (the apps were measured above the machine's busy time; the
// card shows it rather than cut a line down to fit), or "…, 0.40 under the total". None when the
// two agree to the lines' two decimals.
std::optional<std::string> cpu_lines_note(const CpuTileParts& parts);
}  // namespace TileTexts

}  // namespace ondara::model
