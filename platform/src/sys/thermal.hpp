#pragma once
// How hard the machine is pushing against its thermal limits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Reads the thermal state pass after pass. The processors' throttle counters are looked for at the
// first reading only: a counter file absent then is not opened again on every pass (most kernels
// outside x86 bare metal have none). The thermal zones are listed on every reading.
class ThermalReader {
 public:
  explicit ThermalReader(Roots roots) : roots_(std::move(roots)) {}
  ThermalReading read();

 private:
  Roots roots_;
  bool counters_found_ = false;
  std::vector<std::string> counters_;  // the counter files present at the first reading
};

}  // namespace ondac::sys
