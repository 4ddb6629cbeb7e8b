#pragma once
// Usage of work sessions and of the processes in them, from both history tiers.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "lib/result.hpp"
#include "sessions/sessions.hpp"
#include "storage/error.hpp"

namespace ondac::storage {

class Connection;

namespace session_usage {

// (session, project, agent, started_by) of stored rows; an empty session belongs to none.
using SessionKey = std::tuple<std::string, std::string, std::string, std::string>;

// One process name of one session over the range: sums of CPU nanoseconds and energy
// nanojoules, and the tick-weighted mean resident memory (0 when no tick knows it).
struct ProcessUsageRow {
  SessionKey key;
  std::string name;
  double cpu_ns = 0;
  double energy_nj = 0;
  double memory_bytes = 0;
};

inline constexpr std::size_t kMaxProcessesPerSession = 100;

// Means over `covered` seconds (at least 1); busiest sessions first, at most `limit`, with
// agent_only only those with an agent.
std::vector<sessions::SessionRow> assemble(const std::vector<ProcessUsageRow>& rows,
                                           const std::map<SessionKey, double>& memory,
                                           std::size_t limit, bool agent_only, double covered);

Result<sessions::SessionUsage, SqliteError> usage(Connection& c, std::uint64_t since,
                                                  std::uint64_t until, std::size_t limit,
                                                  std::uint64_t now, bool agent_only);

}  // namespace session_usage
}  // namespace ondac::storage
