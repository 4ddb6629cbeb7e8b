#include "ondac/record.hpp"

#include <fmt/format.h>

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
    if (n > (UINT64_MAX - d) / 10) return not_duration();
    n = n * 10 + d;
  }
  std::uint64_t unit = 1;
  const std::string_view rest = text.substr(digits);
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
  if (n == 0 || n > UINT64_MAX / unit) {
    return Failure{fmt::format("'{}' is not a positive duration", text)};
  }
  return n * unit;
}

}  // namespace ondac::cli::record
