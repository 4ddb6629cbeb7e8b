#pragma once
// The evidence digest of `ondac why`: one process's stored history over a window condensed into
// what was observed, with which coverage, what moved together and what is not known. Every figure
// comes from stored points or a live answer; a figure with incomplete inputs is null, never
// estimated.

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/json_value.hpp"
#include "lib/process.hpp"
#include "lib/system.hpp"
#include "ondac/values.hpp"

namespace ondac::cli::digest {

struct DigestInputs {
  std::uint64_t now = 0;               // epoch seconds
  std::optional<ScoredProcess> live;   // only while the daemon still runs the requested run
  ProcessHistory history;
  SystemState system;
  WindowArg window = WindowArg::LastHour;
  bool watched = false;  // an active watch covers the process
  bool stale = false;    // the daemon reports its observations as stale
};

// The bucket length the window asks the daemon for, seconds: 30, 120, 300 or 1800.
std::uint64_t requested_bucket_secs(WindowArg window);

// The digest object. Never fails: missing inputs give nulls.
Json build(const DigestInputs& inputs);

// Shares of CPU time by QoS band over all points (keys without "_ns"), or null without points,
// with any band's total unknown or overflowing, or with all seven totals 0.
Json qos_shares(const std::vector<HistoryPoint>& points);

}  // namespace ondac::cli::digest
