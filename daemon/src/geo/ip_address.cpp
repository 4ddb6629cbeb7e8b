/*
 * Turns address text into a family with network-order bytes, and those bytes into the number that
 * the range tables are searched by. Parsing ends in `v4` or `v6`, and `unmapped` folds a mapped
 * IPv4 address back to its own family. The numbers of the two families overlap, so a caller must
 * pick the table by family as well.
 */
#include "geo/ip_address.hpp"

#include <arpa/inet.h>

#include <string>

#include "lib/ipv4.hpp"

namespace ondac::daemon::geo {
namespace {

bool ip_is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // The longest form, six full groups and a dotted quad, has 6 * 5 + 15 = 45 characters.
  if (text.empty() || text.size() > 45) return std::nullopt;
  if (text.find(':') == std::string_view::npos) {
    auto v4 = Ipv4Addr::parse(text);
    if (!v4) return std::nullopt;
    return IpAddress::v4(v4->bits());
  }
  // Only hex digits, colons and (for an embedded IPv4 part) dots: no zone, space or NUL.
  for (char c : text) {
    if (!ip_is_hex(c) && c != ':' && c != '.') return std::nullopt;
  }
  const auto dot = text.find('.');
  if (dot != std::string_view::npos) {
    const auto last_colon = text.rfind(':');
    if (last_colon > dot || !Ipv4Addr::parse(text.substr(last_colon + 1))) return std::nullopt;
  }
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string copy(text);
  in6_addr raw{};
  if (::inet_pton(AF_INET6, copy.c_str(), &raw) != 1) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = raw.s6_addr[i];
  return IpAddress::v6(bytes);
}

IpAddress IpAddress::v4(std::uint32_t value) {
  IpAddress a;
  a.family = Family::V4;
  a.bytes[0] = static_cast<std::uint8_t>(value >> 24);
  a.bytes[1] = static_cast<std::uint8_t>(value >> 16);
  a.bytes[2] = static_cast<std::uint8_t>(value >> 8);
  a.bytes[3] = static_cast<std::uint8_t>(value);
  return a;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress a;
  a.family = Family::V6;
  a.bytes = bytes;
  return a;
}

IpAddress IpAddress::unmapped() const {
  if (family != Family::V6) return *this;
  for (std::size_t i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return *this;
  }
  if (bytes[10] != 0xff || bytes[11] != 0xff) return *this;
  return IpAddress::v4((std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
                       (std::uint32_t{bytes[14]} << 8) | std::uint32_t{bytes[15]});
}

U128 IpAddress::number() const {
  U128 n;
  if (family == Family::V4) {
    n.lo = (std::uint64_t{bytes[0]} << 24) | (std::uint64_t{bytes[1]} << 16) |
           (std::uint64_t{bytes[2]} << 8) | std::uint64_t{bytes[3]};
    return n;
  }
  for (std::size_t i = 0; i < 8; ++i) n.hi = (n.hi << 8) | bytes[i];
  for (std::size_t i = 8; i < 16; ++i) n.lo = (n.lo << 8) | bytes[i];
  return n;
}

}  // namespace ondac::daemon::geo
