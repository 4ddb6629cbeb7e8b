/*
 * Turns a typed duration into whole seconds and renders byte counts, remaining time and a JSON
 * cost object as short text for the client. The functions keep no state; only the cost line builds
 * on another of them, the size formatter. Bad durations come back as error text quoting the input.
 */
#include "ondac/record.hpp"

#include <fmt/format.h>

#include "ondac/output.hpp"

namespace ondac::cli::record {

Result<std::uint64_t, std::string> parse_duration(std::string_view text) {
  const auto not_duration = [&] {
    return Failure{fmt::format("'{}' is not a duration like 15m, 1h or 1d", text)};
  };
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return not_duration();

  std::uint64_t n = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const auto d = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before the multiply, since n * 10 + d would wrap silently and pass as a small number.
    if (n > (UINT64_MAX - d) / 10) return not_duration();
    n = n * 10 + d;
  }
  std::uint64_t unit = 1;
  const std::string_view rest = text.substr(digits);
  // A bare number counts as seconds: "90" gives 90, "15m" gives 15 * 60 = 900.
  if (!rest.empty()) {
    if (rest.size() != 1) return not_duration();
    switch (rest.front()) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        return not_duration();
    }
  }
  // Dividing the limit by the unit keeps the product below from wrapping.
  if (n == 0 || n > UINT64_MAX / unit) {
    return Failure{fmt::format("'{}' is not a positive duration", text)};
  }
  return n * unit;
}

std::string size_text(std::uint64_t bytes) {
  const auto b = static_cast<double>(bytes);
  if (bytes >= 1'000'000'000) return fixed(b / 1e9, 1) + " GB";
  if (bytes < 1'000'000) return fixed(b / 1000.0, 0) + " kB";
  return fixed(b / 1e6, 1) + " MB";
}

std::string left_text(std::uint64_t secs) {
  // Seconds are dropped from an hour up: 3725 gives "1h 02m".
  if (secs >= 3600) return fmt::format("{}h {:02}m", secs / 3600, secs % 3600 / 60);
  if (secs < 60) return fmt::format("{}s", secs);
  return fmt::format("{}m {:02}s", secs / 60, secs % 60);
}

std::string render_cost(const Json& cost) {
  const Json& per_hour = member(cost, "bytes_per_hour");
  std::optional<std::uint64_t> bytes;
  // Unsigned comes first because values above INT64_MAX would not survive the signed read.
  if (per_hour.is_number_unsigned()) {
    bytes = per_hour.get<std::uint64_t>();
  } else if (per_hour.is_number_integer() && per_hour.get<std::int64_t>() >= 0) {
    bytes = static_cast<std::uint64_t>(per_hour.get<std::int64_t>());
  }
  // Negative, fractional or non-numeric values end here; zero does not.
  if (!bytes) return "cost per hour unknown: no process row is stored yet";
  return fmt::format("about {} per hour ({} processes every 30 s)", size_text(*bytes),
                     json_text(member(cost, "processes")));
}

}  // namespace ondac::cli::record
