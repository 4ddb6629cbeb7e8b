#pragma once
// Processor tick counters of the machine.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "sys/roots.hpp"

namespace ondac::sys {

// Cumulative ticks of one logical processor, full width as the kernel counts them.
struct CoreTicks {
  std::uint64_t user = 0;    // user mode at normal priority, guest time left out
  std::uint64_t nice = 0;    // user mode at lowered priority, guest time left out
  std::uint64_t system = 0;  // kernel mode, interrupts included
  std::uint64_t idle = 0;    // idle, waiting for I/O included
  bool operator==(const CoreTicks&) const = default;
};

// One entry per logical processor in processor order; the error is a text for logs.
Result<std::vector<CoreTicks>, std::string> core_ticks(const Roots& roots);

}  // namespace ondac::sys
