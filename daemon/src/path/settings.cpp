/*
 * Checks text from outside before it is used: host names against a fixed character set, and the
 * two stored settings of the DNS comparison. A bad value is refused as a whole, with a text saying
 * why for the settings, so no partly read setting gets out.
 */
#include "path/settings.hpp"

#include <fmt/format.h>

#include "lib/json_value.hpp"

namespace ondac::daemon::path {

std::optional<std::string> host_name(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of(kSpace);
  const std::string_view name = text.substr(first, last - first + 1);
  // The length limit applies after trimming. Refusing a leading "-" also keeps a name from looking
  // like a command-line option.
  if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.') return std::nullopt;
  for (const char c : name) {
    // Plain ranges keep the test independent of the locale and refuse non-ASCII bytes.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  return std::string(name);
}

Result<std::array<Ipv4Addr, 4>, std::string> parse_public_resolvers(std::string_view stored) {
  // Parsing with exceptions turned off yields a discarded value for malformed JSON, which the next
  // test catches.
  const Json value = Json::parse(stored, nullptr, false);
  if (value.is_discarded() || !value.is_array() || value.size() != 4) {
    return Failure{std::string("not a JSON array of four IPv4 addresses")};
  }
  std::array<Ipv4Addr, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    // An entry that is not a string gives a null pointer and is refused like a bad address; a
    // number in third place reports "entry 3".
    const auto* text = value[i].get_ptr<const std::string*>();
    const auto address = text ? Ipv4Addr::parse(*text) : std::nullopt;
    if (!address) return Failure{fmt::format("entry {} is not a dotted IPv4 address", i + 1)};
    out[i] = *address;
  }
  return out;
}

Result<std::string, std::string> parse_default_name(std::string_view stored) {
  auto name = host_name(stored);
  if (!name) return Failure{std::string("not a host name")};
  return std::move(*name);
}

}  // namespace ondac::daemon::path
