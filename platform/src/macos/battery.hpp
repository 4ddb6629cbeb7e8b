#pragma once
// The battery: capacities, voltage, current, charge state, temperature and cycle count.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys/battery.hpp"
#include "sys/roots.hpp"
#include "sys/sensors.hpp"
#include "traits.hpp"

namespace ondac::platform {

// The record of one battery's facts read at `now` (Unix seconds). Capacities are in mAh (mWh when
// the voltage is unknown); the current is negative unless charging or full.
BatteryState battery_state_of(const sys::BatteryFacts& facts, std::uint64_t now);

class MacOSBatteryProvider {
 public:
  // Never fails: a machine without a battery is told so by each reading.
  MacOSBatteryProvider() : MacOSBatteryProvider(sys::Roots{}) {}
  explicit MacOSBatteryProvider(sys::Roots roots) : roots_(std::move(roots)), device_events_(roots_) {}

  // The first battery's state, or System "no battery found" and the reading texts.
  PlatformResult<BatteryState> get_battery_state();

 private:
  sys::Roots roots_;
  std::mutex mutex_;
  sys::DeviceEvents device_events_;
  // The batteries as listed last, kept while no device comes or goes.
  std::optional<std::vector<std::string>> names_;
};

static_assert(BatteryProvider<MacOSBatteryProvider>);

}  // namespace ondac::platform
