#pragma once
// The kernel's clocks as the process readings need them: start stamps are clock ticks since boot.

#include <cstdint>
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

// Monotonic nanoseconds, for elapsed times.
std::int64_t monotonic_ns();

}  // namespace ondac::sys
