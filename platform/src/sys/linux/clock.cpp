#include "sys/clock.hpp"

#include <time.h>
#include <unistd.h>

#include "sys/linux/fileio.hpp"
#include "sys/mul_div.hpp"
#include "sys/linux/parse/cpu_stat.hpp"

namespace ondac::sys {

std::uint64_t ticks_per_second() {
  static const std::uint64_t ticks = [] {
    const long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? static_cast<std::uint64_t>(t) : 100u;
  }();
  return ticks;
}

std::optional<std::uint64_t> boot_ns_now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::optional<std::uint64_t> boot_ticks_now() {
  const auto ns = boot_ns_now();
  if (!ns) return std::nullopt;
  return mul_div(*ns, ticks_per_second(), 1'000'000'000u);
}

std::optional<std::uint64_t> boot_time_unix(const Roots& roots) {
  auto text = fileio::read_file(roots.proc + "/stat", roots.errno_sidecars, 1 << 20);
  if (!text) return std::nullopt;
  return parse::parse_boot_time(*text);
}

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace ondac::sys
