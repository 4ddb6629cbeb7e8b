#pragma once
// The argument vector of a process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/roots.hpp"

namespace ondac::platform::args {

// The argument area split at its zero bytes, program name first. Absent for pid ≤ 0, an
// unreadable or empty area (kernel threads, zombies), or an area longer than the read limit, since
// a cut list would misstate the command.
std::optional<std::vector<std::string>> process_args(const sys::Roots& roots, std::int32_t pid);
std::optional<std::vector<std::string>> process_args(std::int32_t pid);  // this machine

// The split alone: strings up to each zero byte, the last one also without it; invalid UTF-8 replaced.
std::vector<std::string> split_arguments(std::string_view area);

inline constexpr std::size_t kArgumentAreaLimit = 1 << 20;

}  // namespace ondac::platform::args
