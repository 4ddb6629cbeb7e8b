#pragma once
// Processor tick counters, memory, load, pressure, disk space, processor count and boot session of
// the machine.

#include <array>
#include <cstdint>
#include <optional>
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

// Memory of the machine in bytes.
struct MemoryReading {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint64_t active = 0;
  std::uint64_t wired = 0;       // memory the kernel cannot page out
  std::uint64_t compressed = 0;  // compressed copies of pages held in memory
  std::uint64_t swap_total = 0;
  std::uint64_t swap_used = 0;
  bool operator==(const MemoryReading&) const = default;
};

// The error is a text naming the source: "read /proc/meminfo failed: ...".
Result<MemoryReading, std::string> read_memory(const Roots& roots);

// Load averages over 1, 5 and 15 minutes; the error names the source.
Result<std::array<double, 3>, std::string> read_load_average(const Roots& roots);

// The memory pressure level 1 (normal), 2 (warning) or 4 (critical); absent when the kernel does
// not report pressure.
std::optional<std::uint8_t> read_memory_pressure(const Roots& roots);

struct DiskSpace {
  std::uint64_t free = 0;  // bytes available to unprivileged users
  std::uint64_t total = 0;
};

// The first of the paths whose file system answers; absent when none does.
std::optional<DiskSpace> read_disk_space(const std::vector<std::string>& paths);

// Processors online now.
std::optional<std::uint32_t> read_online_cpus(const Roots& roots);

// The kernel's identifier of this boot.
std::optional<std::string> read_boot_session(const Roots& roots);

}  // namespace ondac::sys
