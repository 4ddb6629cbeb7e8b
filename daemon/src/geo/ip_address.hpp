#pragma once
// IP addresses as the geo service reads them: one strict parser for every address that comes from
// outside (a LookupGeo request, a stored remote address, the baseline's history rows).

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ondac::daemon::geo {

// An unsigned 128-bit number as two halves, for the pack's keys: an IPv4 address is its 32-bit
// value, an IPv6 address its 128-bit value, the first address byte most significant.
struct U128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  auto operator<=>(const U128&) const = default;
  bool operator==(const U128&) const = default;
};

struct IpAddress {
  enum class Family : std::uint8_t { V4, V6 };

  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};  // network order; an IPv4 address uses the first four

  // The whole text must be one address: a dotted quad of four decimal parts 0 to 255 without
  // leading zeros, or an IPv6 text form (groups may keep leading zeros; an embedded IPv4 part
  // follows the IPv4 rule). No zone index, no spaces, no embedded NUL, nothing around it.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress v4(std::uint32_t value);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);

  bool is_v4() const { return family == Family::V4; }
  // ::ffff:a.b.c.d becomes a.b.c.d; every other address stays as it is.
  IpAddress unmapped() const;
  // The key form of the pack.
  U128 number() const;

  bool operator==(const IpAddress&) const = default;
};

}  // namespace ondac::daemon::geo
