#pragma once
// The settings table: run-time settings a client may change, kept as key/value texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/result.hpp"
#include "storage/error.hpp"

namespace ondac::storage {
class Connection;
}

namespace ondac::storage::settings {

inline constexpr std::string_view kNetworkDetail = "network_detail";
inline constexpr std::string_view kNetworkLearningSince = "network_learning_since";
inline constexpr std::string_view kProcessIntervalSecs = "process_interval_secs";
inline constexpr std::string_view kSystemIntervalSecs = "system_interval_secs";
inline constexpr std::string_view kNetworkInterval = "network_interval";
inline constexpr std::string_view kBuildWarning = "build_warning";

// Only the exact text "off" switches network detail off; absence and anything else mean on.
inline bool network_detail_from_stored(const std::optional<std::string>& stored) {
  return !(stored && *stored == "off");
}

// The synchronous work of the store's settings operations, over the database thread's connection.
Result<std::optional<std::string>, SqliteError> get(Connection& c, std::string_view key);
Result<std::monostate, SqliteError> set(Connection& c, std::string_view key,
                                        std::string_view value);
Result<std::monostate, SqliteError> set_network_detail(Connection& c, bool on, std::uint64_t now);
Result<std::optional<std::string>, SqliteError> network_learning_since(Connection& c,
                                                                        std::uint64_t now);
Result<std::monostate, SqliteError> set_sampling(Connection& c, std::uint64_t process_secs,
                                                 std::uint64_t system_secs);

}  // namespace ondac::storage::settings
