#pragma once
// Full recording: the length of `record --for`.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace ondac::cli::record {

// How long a full recording lasts: digits, optionally followed by one of s, m, h, d. Reads the
// digits first; sets no upper bound (the daemon bounds a recording).
Result<std::uint64_t, std::string> parse_duration(std::string_view text);

}  // namespace ondac::cli::record
