#pragma once
// The working directory of a process.

#include <cstdint>
#include <optional>
#include <string>

#include "sys/roots.hpp"

namespace ondac::platform::cwd {

// Absent when it cannot be read; invalid UTF-8 replaced by U+FFFD.
std::optional<std::string> process_cwd(const sys::Roots& roots, std::int32_t pid);
std::optional<std::string> process_cwd(std::int32_t pid);  // this machine

}  // namespace ondac::platform::cwd
