#pragma once
// The host-name rule of targets and query names, and the two stored settings of the DNS
// comparison: "dns_public_resolvers" (a JSON array of four dotted IPv4 addresses, in the order
// Google, Cloudflare, Quad9, OpenDNS) and "dns_default_name" (a host name).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "lib/ipv4.hpp"
#include "lib/result.hpp"

namespace ondac::daemon::path {

inline constexpr std::string_view kPublicResolversSetting = "dns_public_resolvers";
inline constexpr std::string_view kDefaultNameSetting = "dns_default_name";

// The text trimmed of white space at both ends when it is 1 to 253 bytes of ASCII letters, digits,
// "-" and "." not beginning with "-" or "."; none otherwise.
std::optional<std::string> host_name(std::string_view text);

// The stored addresses; the error says what is wrong.
Result<std::array<Ipv4Addr, 4>, std::string> parse_public_resolvers(std::string_view stored);

// The stored name, checked with the host-name rule.
Result<std::string, std::string> parse_default_name(std::string_view stored);

}  // namespace ondac::daemon::path
