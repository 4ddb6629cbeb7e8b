#pragma once
// Full recording: the length of `record --for`, and the texts of the recording's size, cost and
// time left.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json_value.hpp"
#include "lib/result.hpp"

namespace ondac::cli::record {

// How long a full recording lasts: digits, optionally followed by one of s, m, h, d. Reads the
// digits first; sets no upper bound (the daemon bounds a recording).
Result<std::uint64_t, std::string> parse_duration(std::string_view text);

// A byte count in decimal units: "{:.1} GB" from 10^9, "{:.0} kB" below 10^6, else "{:.1} MB".
std::string size_text(std::uint64_t bytes);

// Time left: "{}h {:02}m" from an hour, "{}s" below a minute, else "{}m {:02}s".
std::string left_text(std::uint64_t secs);

// The cost sentence of a recording-cost reply.
std::string render_cost(const Json& cost);

}  // namespace ondac::cli::record
