#pragma once
// How hard the machine is pushing against its thermal limits.

#include <cstdint>
#include <optional>

#include "sys/roots.hpp"

namespace ondac::sys {

enum class ThermalPressure : std::uint8_t { Unknown, Nominal, Fair, Serious, Critical };

struct ThermalReading {
  // From the kernel's trip points: a critical or hot trip crossed is Critical, a passive one
  // Serious, an active (fan) one Fair, none Nominal; no zone with trips is Unknown.
  ThermalPressure trips = ThermalPressure::Unknown;
  // Times the processors were throttled since boot, summed; absent when the kernel does not count.
  std::optional<std::uint64_t> throttle_count;
};

ThermalReading read_thermal(const Roots& roots);

}  // namespace ondac::sys
