/*
 * Turns sampling periods from stored text and from request parameters into checked numbers of
 * seconds. Both paths apply the same bounds, but bad stored text gives an empty optional while a
 * bad request gives a message for the caller.
 */
#include "storage/sampling.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ondac::storage {

namespace {
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

std::optional<std::uint64_t> Sampling::stored_period(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // White space goes first and the sign after it, so " +5 " gives 5 while "+ 5" and "++5" are
  // refused: what follows the sign must be a digit.
  std::string_view s = *text;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // from_chars would accept neither a sign nor white space here, but it would stop at the first
  // non-digit; the whole rest must be digits.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Catches overflow through `ec` and trailing text through `end`: "12x" stops at the x and is
  // refused, while "007" is 7.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  if (value < kMinSecs || value > kMaxSecs) return std::nullopt;
  return value;
}

namespace {

// Absent: none (not given). Given: the period, or the range text.
Result<std::optional<std::uint64_t>, std::string> sampling_given(const nlohmann::json& params,
                                                                 const char* key) {
  // Parameters that are no object count as giving neither key, so `from_json` answers with its
  // "give ..." message.
  if (!params.is_object()) return std::optional<std::uint64_t>{};
  const auto it = params.find(key);
  if (it == params.end()) return std::optional<std::uint64_t>{};
  std::optional<std::uint64_t> value;
  // JSON integers may be held as unsigned or signed, so both forms are accepted. Null, text,
  // negative numbers and fractions such as 5.0 leave `value` empty and end in the range error.
  if (it->is_number_unsigned()) {
    value = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    value = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  if (!value || *value < Sampling::kMinSecs || *value > Sampling::kMaxSecs) {
    return Failure{
        fmt::format("'{}' must be {} to {} seconds", key, Sampling::kMinSecs, Sampling::kMaxSecs)};
  }
  return value;
}

}  // namespace

Result<Sampling, std::string> Sampling::from_json(const nlohmann::json& params,
                                                  std::uint64_t process_secs,
                                                  std::uint64_t system_secs) {
  auto process = sampling_given(params, "process_secs");
  if (!process.ok()) return Failure{process.error()};
  auto system = sampling_given(params, "system_secs");
  if (!system.ok()) return Failure{system.error()};
  if (!process.value() && !system.value()) {
    return Failure{std::string("give 'process_secs', 'system_secs' or both")};
  }
  return Sampling{process.value().value_or(process_secs), system.value().value_or(system_secs)};
}

}  // namespace ondac::storage
