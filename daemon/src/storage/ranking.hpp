#pragma once
// Queries that compare processes over stored history: who led a metric around a moment, the rate
// of a metric per name and bucket, and score and energy per process class.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "lib/system.hpp"
#include "storage/error.hpp"

namespace ondac::storage {

class Connection;

// What a ranking or a rate measures; named in requests "cpu", "disk", "network", "energy" and
// "memory".
enum class TopMetric : std::uint8_t { Cpu, Disk, Network, Energy, Memory };

namespace top_metric {
// Exact, case-sensitive; none for an absent or unknown text.
std::optional<TopMetric> parse(std::optional<std::string_view> text);
}  // namespace top_metric

// Name -> bucket start -> value in the metric's unit.
using RateByName = std::map<std::string, std::map<std::uint64_t, double>>;

namespace ranking {

// The window is [at - span/2, at + span/2], floored at 0.
Result<std::vector<TopAtEntry>, SqliteError> top_at(Connection& c, std::uint64_t at,
                                                    std::uint64_t span_secs, std::uint64_t now,
                                                    std::uint32_t limit, TopMetric metric);

// The `limit` names with the highest summed score, each with its mean score per bucket and its
// mean cores and memory over the range. A bucket below 1 is taken as 1.
Result<std::vector<TopConsumerSeries>, SqliteError> top_consumers(Connection& c,
                                                                  std::uint64_t since,
                                                                  std::uint64_t until,
                                                                  std::uint64_t bucket,
                                                                  std::uint64_t limit,
                                                                  std::uint64_t now);

// The `limit` names with the highest summed score (score times sample weight) over the range,
// with that sum; equal sums by name. Throws `SqliteError`.
std::vector<std::pair<std::string, double>> top_totals(Connection& c, std::uint64_t since,
                                                       std::uint64_t until, std::uint64_t limit,
                                                       std::uint64_t now);

// Highest total score first.
Result<std::vector<ClassBreakdown>, SqliteError> class_breakdown(Connection& c,
                                                                 std::uint64_t since,
                                                                 std::uint64_t until,
                                                                 std::uint64_t now);

}  // namespace ranking

namespace series {

// Without names every name counts; an empty list matches none. A bucket below 1 is taken as 1.
Result<RateByName, SqliteError> rate_by_name(Connection& c,
                                             const std::optional<std::vector<std::string>>& names,
                                             std::uint64_t start, std::uint64_t end,
                                             std::uint64_t bucket, std::uint64_t now,
                                             TopMetric metric);

}  // namespace series
}  // namespace ondac::storage
