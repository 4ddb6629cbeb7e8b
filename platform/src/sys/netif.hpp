#pragma once
// Byte counters of the machine's network interfaces.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace ondac::sys {

struct InterfaceCounters {
  std::uint32_t index = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  bool operator==(const InterfaceCounters&) const = default;
};

// The interfaces that are up and not loopback, with their 64-bit counters. The error is a text.
Result<std::vector<InterfaceCounters>, std::string> read_interface_counters();

}  // namespace ondac::sys
