#pragma once
// How hard the machine is pushing against its thermal limits.

#include <cstdint>
#include <memory>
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
// outside x86 bare metal have none). The thermal zones and their trip points are listed again only
// when the kernel's count of device events (`/sys/kernel/uevent_seqnum`, read before the listing)
// has moved since the last complete listing: a zone, with its trip points, comes and goes with
// such an event. They are listed at every reading when the count cannot be read, or when the last
// listing could not read a zone's temperature or trip points to their end. A trip point's type,
// the driver's for as long as its zone lives, is read when the zone is listed; the temperatures
// and counters read every pass are kept open between readings (`fileio::KeptFile`).
class ThermalReader {
 public:
  explicit ThermalReader(Roots roots);
  ~ThermalReader();
  ThermalReader(ThermalReader&&) noexcept;
  ThermalReader& operator=(ThermalReader&&) noexcept;
  ThermalReading read();

  // Zone listings made so far (tests).
  std::uint64_t zone_listings() const;

 private:
  struct Kept;
  Roots roots_;
  bool counters_found_ = false;
  std::unique_ptr<Kept> kept_;
};

}  // namespace ondac::sys
