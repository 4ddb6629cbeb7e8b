#include "ondara/model/kit/format.hpp"

#include <fmt/format.h>

// fmt, not printf: it rounds the same way but never reads the C locale, which Qt sets from the
// environment at start-up (a German locale would turn every point into a comma).

namespace ondara::model::format {
namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

}  // namespace

std::string bytes(std::uint64_t b) {
  if (b == 0) return "0";
  if (b < 1024) return fmt::format("{} B", b);
  const double d = static_cast<double>(b);
  if (b < 1'048'576) return fmt::format("{:.0f} KB", d / kKiB);
  if (b < 104'857'600) return fmt::format("{:.1f} MB", d / kMiB);
  if (b < 1'073'741'824) return fmt::format("{:.0f} MB", d / kMiB);
  return fmt::format("{:.1f} GB", d / kGiB);
}

std::string rate(double r) {
  if (r < 1024) return fmt::format("{:.0f} B/s", r);
  if (r < 1'048'576) return fmt::format("{:.0f} KB/s", r / kKiB);
  if (r < 1'048'576'000) return fmt::format("{:.1f} MB/s", r / kMiB);
  if (r < 107'374'182'400.0) return fmt::format("{:.1f} GB/s", r / kGiB);
  return fmt::format("{:.0f} GB/s", r / kGiB);
}

std::string cores(double c) {
  if (c < 1) return fmt::format("{:.2f} cores", c);
  std::string text = fmt::format("{:.1f}", c);
  return text == "1.0" ? "1.0 core" : text + " cores";
}

std::string cpu(double percent_of_core) { return cores(percent_of_core / 100); }

std::string gigabytes(std::uint64_t b) {
  const double g = static_cast<double>(b) / kGiB;
  return g < 10 ? fmt::format("{:.1f}G", g) : fmt::format("{:.0f}G", g);
}

std::string temperature(double celsius) { return fmt::format("{:.1f}°C", celsius); }

std::string amperage(std::int32_t m) {
  if (m >= -999 && m <= 999) return fmt::format("{} mA", m);
  return fmt::format("{:.1f} A", m / 1000.0);
}

}  // namespace ondara::model::format
