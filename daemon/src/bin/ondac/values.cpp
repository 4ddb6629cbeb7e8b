/*
 * Turns words and numbers typed on the command line into the names and integers the commands use.
 * The enum functions are plain tables. The three parsers share digits_value, which answers none
 * for malformed text and for overflow alike, so the integer parsers check the characters
 * themselves to choose the right message. Nothing here keeps state, and failures come back as text
 * that quotes the input where there is one.
 */
#include "ondac/values.hpp"

#include <optional>

#include <fmt/format.h>

namespace ondac::cli {

// The last enumerator leaves the switch and is answered after it. A new enumerator needs its own
// case, or it would be answered as "purge".
std::string_view wire_name(ActArg action) {
  switch (action) {
    case ActArg::Background:
      return "background";
    case ActArg::Foreground:
      return "foreground";
    case ActArg::Terminate:
      return "terminate";
    case ActArg::Pause:
      return "pause";
    case ActArg::Resume:
      return "resume";
    case ActArg::StopBackup:
      return "stop_backup";
    case ActArg::Purge:
      break;
  }
  return "purge";
}

std::string_view time_window_name(WindowArg window) {
  switch (window) {
    case WindowArg::LastHour:
      return "LastHour";
    case WindowArg::Last6Hours:
      return "Last6Hours";
    case WindowArg::Last24Hours:
      return "Last24Hours";
    case WindowArg::Last7Days:
      break;
  }
  return "Last7Days";
}

// Must stay in step with time_window_name, for example Last6Hours is 6 * 3600 = 21600.
std::uint64_t span_secs(WindowArg window) {
  switch (window) {
    case WindowArg::LastHour:
      return 3600;
    case WindowArg::Last6Hours:
      return 21600;
    case WindowArg::Last24Hours:
      return 86400;
    case WindowArg::Last7Days:
      break;
  }
  return 604800;
}

namespace {

// The digits of `text` as a number; none when a character is not an ASCII digit, the text is
// empty, or the number does not fit 64 bits.
std::optional<std::uint64_t> digits_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic wraps silently. With v =
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> unit_secs(char c) {
  switch (c) {
    case 's':
      return 1;
    case 'm':
      return 60;
    case 'h':
      return 3600;
    case 'd':
      return 86400;
    default:
      return std::nullopt;
  }
}

// Both bounds are inclusive, and the message in parse_span spells them out as 1m and 7d, so change
// them together.
constexpr std::uint64_t kMinSpan = 60;
constexpr std::uint64_t kMaxSpan = 604'800;

}  // namespace

// "10m" splits into the unit 60 and the number 10, giving 600.
Result<std::uint64_t, std::string> parse_span(std::string_view text) {
  if (text.empty()) return Failure{std::string("empty span")};
  const auto unit = unit_secs(text.back());
  if (!unit) return Failure{fmt::format("'{}' needs a unit: s, m, h or d (for example 10m)", text)};
  std::string_view number = text.substr(0, text.size() - 1);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  const auto n = digits_value(number);
  if (!n) return Failure{fmt::format("'{}' is not a number followed by s, m, h or d", text)};
  // The division comes first so that the products after it cannot wrap. "60s" passes, "59s" is too
  // short and "8d" (691200) too long.
  if (*n > UINT64_MAX / *unit || *n * *unit < kMinSpan || *n * *unit > kMaxSpan) {
    return Failure{fmt::format("'{}' is outside 1m to 7d", text)};
  }
  return *n * *unit;
}

Result<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t min,
                                                  std::uint64_t max) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return Failure{std::string("a number is required")};
  // Once the characters are known to be digits, none from digits_value can only mean overflow,
  // which is reported as out of range.
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return Failure{fmt::format("'{}' is not a whole decimal number", text)};
  }
  const auto v = digits_value(digits);
  if (!v || *v < min || *v > max)
    return Failure{fmt::format("{} is not in {}..={}", text, min, max)};
  return *v;
}

Result<std::int64_t, std::string> parse_signed(std::string_view text, std::int64_t min,
                                               std::int64_t max) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Failure{std::string("a number is required")};
  const auto v = digits_value(digits);
  const bool all_digits = digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!all_digits) return Failure{fmt::format("'{}' is not a whole decimal number", text)};
  const auto out_of_range = [&] { return fmt::format("{} is not in {}..={}", text, min, max); };
  if (!v) return Failure{out_of_range()};
  // Magnitudes up to 2^63 fit the negative side.
  constexpr std::uint64_t kMinMagnitude = static_cast<std::uint64_t>(INT64_MAX) + 1;
  if (negative) {
    if (*v > kMinMagnitude) return Failure{out_of_range()};
    // The magnitude 2^63 has no positive int64 counterpart to negate, so it maps straight to
    // INT64_MIN.
    const std::int64_t value = *v == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(*v);
    if (value < min || value > max) return Failure{out_of_range()};
    return value;
  }
  // The first test must stay first: it keeps the casts after it within int64.
  if (*v > static_cast<std::uint64_t>(INT64_MAX) || static_cast<std::int64_t>(*v) > max ||
      static_cast<std::int64_t>(*v) < min) {
    return Failure{out_of_range()};
  }
  return static_cast<std::int64_t>(*v);
}

}  // namespace ondac::cli
