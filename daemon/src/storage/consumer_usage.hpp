#pragma once
// Mean cores and memory per process name over a range, from both history tiers, and the seconds
// the CPU history observed. Plain functions on the connection, run inside other store operations
// so that the divisor and the sums come from the same state of the store.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include "storage/error.hpp"

namespace ondac::storage {

class Connection;

struct NameUsage {
  double cores = 0;
  double memory_bytes = 0;
  bool operator==(const NameUsage&) const = default;
};

namespace session_usage {
// Seconds the CPU history covers over [start, end]; every minute overlapping the range counts
// whole. Throws `SqliteError`.
double observed_secs(Connection& c, std::uint64_t start, std::uint64_t end);
}  // namespace session_usage

namespace consumer_usage {
// Every name's usage, or with `names` only theirs (each name's figures are the same either way;
// the filter lets the name indexes answer instead of a scan of the whole range). Throws
// `SqliteError`.
std::map<std::string, NameUsage> usage_by_name(
    Connection& c, std::uint64_t start, std::uint64_t end, std::uint64_t raw_from,
    std::uint64_t agg5m_from, const std::optional<std::vector<std::string>>& names = std::nullopt);
}  // namespace consumer_usage
}  // namespace ondac::storage
