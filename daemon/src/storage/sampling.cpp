#include "storage/sampling.hpp"

#include <charconv>

namespace ondac::storage {

namespace {
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

std::optional<std::uint64_t> Sampling::stored_period(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // from_chars would accept neither a sign nor white space here, but it would stop at the first
  // non-digit; the whole rest must be digits.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  if (value < kMinSecs || value > kMaxSecs) return std::nullopt;
  return value;
}

}  // namespace ondac::storage
