#pragma once
// Bucketed histories of the machine as a whole: the battery, the machine state, and the resources
// of all stored processes together.

#include <cstdint>
#include <vector>

#include "lib/result.hpp"
#include "lib/system.hpp"
#include "storage/error.hpp"

namespace ondac::storage {

class Connection;

namespace machine_history {

// Each list has one element per bucket holding a row, ascending; a bucket of 0 is taken as 1.
Result<std::vector<BatteryHistoryPoint>, SqliteError> battery(Connection& c, std::uint64_t since,
                                                              std::uint64_t until,
                                                              std::uint64_t bucket);
Result<std::vector<SystemState>, SqliteError> system_state(Connection& c, std::uint64_t since,
                                                           std::uint64_t until,
                                                           std::uint64_t bucket);
Result<std::vector<SystemResourcePoint>, SqliteError> resources(Connection& c,
                                                                std::uint64_t since,
                                                                std::uint64_t until,
                                                                std::uint64_t bucket,
                                                                std::uint64_t now);

}  // namespace machine_history
}  // namespace ondac::storage
