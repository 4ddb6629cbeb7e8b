#pragma once
// The kernel's clocks as the process readings need them: start stamps are clock ticks since boot.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sys/roots.hpp"

namespace ondac::sys {

// Ticks per second of the kernel's process clocks (CLK_TCK); 100 when it cannot be read.
std::uint64_t ticks_per_second();

// Time since boot, suspend included, in clock ticks: the unit of process start stamps.
std::optional<std::uint64_t> boot_ticks_now();

// Time since boot, suspend included, in nanoseconds.
std::optional<std::uint64_t> boot_ns_now();

// Unix time of the boot, whole seconds (`btime` of the kernel's statistics file).
std::optional<std::uint64_t> boot_time_unix(const Roots& roots);

// Whether the wall clock was set since the previous call: stepped by clock_settime, settimeofday
// or an offset adjustment, a leap second, or a resume from suspend, all of which the kernel
// announces to a timer that asks to be cancelled by them (TFD_TIMER_CANCEL_ON_SET). Slewing never
// moves the wall clock against the boot clock, so it is not announced and needs not be. Without
// such a timer every call answers true. Not thread-safe.
class WallClockSteps {
 public:
  WallClockSteps();
  ~WallClockSteps();
  WallClockSteps(const WallClockSteps&) = delete;
  WallClockSteps& operator=(const WallClockSteps&) = delete;
  bool stepped();

 private:
  bool arm();
  int fd_ = -1;
};

// The boot time of `boot_time_unix`, read once and again only after the wall clock was set: the
// kernel derives it from the wall clock's offset to the boot clock, which nothing else moves.
// A failed reading is tried again at the next call. `clock_set` answers whether the clock was set
// since it was last asked (empty: a `WallClockSteps`). Thread-safe.
class BootTime {
 public:
  explicit BootTime(Roots roots, std::function<bool()> clock_set = {});
  ~BootTime();
  BootTime(const BootTime&) = delete;
  BootTime& operator=(const BootTime&) = delete;
  std::optional<std::uint64_t> unix_secs();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Monotonic nanoseconds, for elapsed times.
std::int64_t monotonic_ns();

}  // namespace ondac::sys
