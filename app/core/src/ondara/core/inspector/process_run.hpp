#pragma once
// Which run of a process a pid names now: its start in clock ticks since boot (field 22 of
// /proc/PID/stat), the same figure the daemon reports as a sample's start time.

#include <cstdint>
#include <functional>
#include <optional>

namespace ondara::core {

// The start of the run pid names now; none when no process has that pid or it cannot be read.
std::optional<std::uint64_t> start_ticks_of(std::int32_t pid);

// The same through an open /proc/PID directory handle.
std::optional<std::uint64_t> start_ticks_at(int proc_dir_fd);

// How views ask; tests put in their own.
using StartTicksProbe = std::function<std::optional<std::uint64_t>(std::int32_t pid)>;

}  // namespace ondara::core
