#pragma once
// The sampling periods of the monitor: how often processes and the machine are read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/result.hpp"

namespace ondac::storage {

struct Sampling {
  std::uint64_t process_secs = 0;
  std::uint64_t system_secs = 0;
  bool operator==(const Sampling&) const = default;

  static constexpr std::uint64_t kMinSecs = 1;
  static constexpr std::uint64_t kMaxSecs = 60;

  // A stored period: the text without surrounding white space and with one optional leading '+',
  // a decimal whole number from 1 to 60. Anything else, and no text, gives none.
  static std::optional<std::uint64_t> stored_period(std::optional<std::string_view> text);
  // The periods a sampling change asks for: `process_secs` and `system_secs` of the request's
  // parameters, each optional; a given one (null included) must be a JSON integer from 1 to 60.
  // One not given keeps its current period; neither given fails. `process_secs` is checked first.
  static Result<Sampling, std::string> from_json(const nlohmann::json& params,
                                                 std::uint64_t process_secs,
                                                 std::uint64_t system_secs);
};

}  // namespace ondac::storage
