/*
 * Finds the machine's first battery and turns its raw facts into a BatteryState. get_battery_state
 * holds the mutex for the whole reading, lists batteries again when the device count moved or no
 * listing is kept, then hands the facts and the clock to battery_state_of. That does its
 * arithmetic in float and goes through saturating conversions, so extreme readings cannot overflow
 * an integer.
 */
#include "macos/battery.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace ondac::platform {
namespace battery_state_detail {

std::uint32_t to_u32(float v) {
  if (!(v > 0.0f)) return 0;  // negative and NaN
  // Casting an out-of-range float is undefined. 4294967295 has no exact float and would round up
  // to 4294967296, hence the bound at 2^32 with >=.
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace battery_state_detail

BatteryState battery_state_of(const sys::BatteryFacts& f, std::uint64_t now) {
  using namespace battery_state_detail;
  const float v = static_cast<float>(f.voltage);
  // At 0.1 V or below, or NaN, the divisor becomes 1 and the results stay in mWh and mW.
  const float v_div = v > 0.1f ? v : 1.0f;
  BatteryState b;
  // 180000 J / 3600 is 50 Wh, or 50000 mWh; at 12.5 V that gives 4000 mAh.
  b.current_capacity = to_u32(static_cast<float>(f.energy) / 3600.0f * 1000.0f / v_div);
  b.max_capacity = to_u32(static_cast<float>(f.energy_full) / 3600.0f * 1000.0f / v_div);
  b.voltage = to_u32(v * 1000.0f);
  const bool charging = f.state == sys::ChargeState::Charging;
  const bool inflowing = charging || f.state == sys::ChargeState::Full;
  const std::int32_t amperage = to_i32(static_cast<float>(f.energy_rate) * 1000.0f / v_div);
  // A rate of 10 W at 12.5 V gives 800, stored as -800 while discharging. The minimum has no
  // positive counterpart, so negating it would overflow; it becomes the maximum.
  b.amperage = inflowing ? amperage : (amperage == std::numeric_limits<std::int32_t>::min()
                                           ? std::numeric_limits<std::int32_t>::max()
                                           : -amperage);
  b.is_charging = charging;
  b.external_connected = f.state != sys::ChargeState::Discharging;
  if (f.temperature_celsius && std::isfinite(*f.temperature_celsius)) b.temperature = f.temperature_celsius;
  b.cycle_count = f.cycle_count.value_or(0);
  b.timestamp = now;
  return b;
}

PlatformResult<BatteryState> MacOSBatteryProvider::get_battery_state() {
  std::lock_guard lock(mutex_);
  // The count is read before the listing, so that a battery that comes during it moves the count.
  if (!device_events_.unchanged() || !names_) {
    auto listed = sys::list_batteries(roots_);
    if (!listed) {
      names_.reset();
      return Failure{PlatformError::system("failed to enumerate batteries: " + listed.error())};
    }
    names_ = std::move(listed).value();
  }
  if (names_->empty()) return Failure{PlatformError::system("no battery found")};
  auto facts = sys::read_battery(roots_, names_->front());
  if (!facts) {
    names_.reset();  // listed again at the next reading, whatever the count says
    return Failure{PlatformError::system("failed to read battery: " + facts.error())};
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return battery_state_of(*facts, secs > 0 ? static_cast<std::uint64_t>(secs) : 0);
}

}  // namespace ondac::platform
