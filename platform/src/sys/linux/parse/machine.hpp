#pragma once
// The machine-wide files of the kernel: memory, load, pressure, zram, processor lists.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ondac::sys::parse {

// The meminfo fields the memory reading needs, in kB as the file writes them.
struct Meminfo {
  std::uint64_t mem_total = 0;
  std::uint64_t mem_available = 0;
  std::uint64_t active = 0;
  std::uint64_t unevictable = 0;
  std::uint64_t s_unreclaim = 0;
  std::uint64_t kernel_stack = 0;
  std::uint64_t page_tables = 0;
  std::uint64_t zswap = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_free = 0;
};

// Absent when MemTotal, MemAvailable, SwapTotal or SwapFree is missing or a value does not read;
// the other fields are 0 when the kernel does not have them.
std::optional<Meminfo> parse_meminfo(std::string_view text);

// The three averages at the head of loadavg.
std::optional<std::array<double, 3>> parse_loadavg(std::string_view text);

// The pressure level of /proc/pressure/memory: 4 when "full avg10" >= 10 or "some avg10" >= 40,
// 2 when "some avg10" >= 10, else 1. Absent when the "some" line does not read.
std::optional<std::uint8_t> parse_memory_pressure(std::string_view text);

// mem_used_total (the third field) of a zram device's mm_stat, bytes.
std::optional<std::uint64_t> parse_zram_used(std::string_view text);

// The number of processors in a list such as "0-3,5,7-8".
std::optional<std::uint32_t> parse_cpu_list_count(std::string_view text);

}  // namespace ondac::sys::parse
