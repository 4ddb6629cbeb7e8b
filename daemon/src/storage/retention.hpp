#pragma once
// How history ages: raw process rows are folded into five-minute rows, and every table loses its
// rows once they are older than the store keeps them.

#include <cstdint>

#include "lib/result.hpp"
#include "storage/error.hpp"

namespace ondac::storage {

class Connection;

// The cut-offs of one cleanup: rows below each are removed (watches at or below `now`).
struct CleanupCutoffs {
  std::uint64_t raw = 0;           // process_snapshots.timestamp
  std::uint64_t five_minute = 0;   // process_snapshots_5m.bucket
  std::uint64_t week = 0;          // battery, system state and action log
  std::uint64_t host_traffic = 0;  // host_traffic_5m.bucket
  std::uint64_t cpu_minutes = 0;   // cpu_minute(_apps).minute
  std::uint64_t now = 0;           // watches.expires_at

  // The cut-offs the monitor uses at `now`: raw rows live at least a day (rounded down to a
  // five-minute boundary), everything else a week, watches until they expire.
  static CleanupCutoffs at(std::uint64_t now);
  bool operator==(const CleanupCutoffs&) const = default;
};

struct CleanupCounts {
  std::uint64_t raw_rows = 0;
  std::uint64_t battery_rows = 0;
  std::uint64_t system_rows = 0;
  bool operator==(const CleanupCounts&) const = default;
};

namespace retention {

// The `before` of the monitor's downsample at `now`: the start of the last complete bucket.
std::uint64_t downsample_before(std::uint64_t now);

// Folds the raw rows below `before` into five-minute rows; a group that already has its row keeps
// it. Returns the number of rows added.
Result<std::uint64_t, SqliteError> downsample(Connection& c, std::uint64_t before);

// Deletes by the cut-offs in one transaction, then returns up to 500 free pages to the file
// system. A failed vacuum is returned although the deletions stay.
Result<CleanupCounts, SqliteError> cleanup(Connection& c, const CleanupCutoffs& cutoffs);

}  // namespace retention
}  // namespace ondac::storage
