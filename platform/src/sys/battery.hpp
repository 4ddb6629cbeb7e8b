#pragma once
// The machine's batteries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "sys/roots.hpp"

namespace ondac::sys {

enum class ChargeState : std::uint8_t { Unknown, Charging, Discharging, Empty, Full };

struct BatteryFacts {
  double voltage = 0;        // volts
  double energy = 0;         // joules, the charge times the voltage
  double energy_full = 0;    // joules
  double energy_rate = 0;    // watts, the magnitude of the flow in or out
  ChargeState state = ChargeState::Unknown;
  std::optional<double> temperature_celsius;
  std::optional<std::uint32_t> cycle_count;
  bool operator==(const BatteryFacts&) const = default;
};

// The names of the system batteries (not those of attached devices), in name order. A machine
// without power supplies has none. The error is a text.
Result<std::vector<std::string>, std::string> list_batteries(const Roots& roots);

// The current facts of one battery; the error is a text.
Result<BatteryFacts, std::string> read_battery(const Roots& roots, const std::string& name);

}  // namespace ondac::sys
