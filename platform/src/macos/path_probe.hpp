#pragma once
// The path prober's own logic over bytes: ICMP echo requests and the answers that match them, DNS
// queries and the responses that match them, and the grouping of interface addresses. The system
// calls around them live in the facility layer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnose/diagnose.hpp"
#include "lib/ipv4.hpp"
#include "lib/result.hpp"
#include "sys/icmp.hpp"
#include "sys/resolved.hpp"
#include "sys/roots.hpp"
#include "traits.hpp"

namespace ondac::platform::path_probe {

// The payload of every echo request.
inline constexpr std::string_view kEchoPayload = "ondac";

// The Internet checksum (RFC 1071): the complemented ones'-complement sum of the big-endian 16-bit
// words, an odd last byte padded with a zero byte.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes);

// Type 8, code 0, the checksum, the identifier and sequence (big-endian), then the payload.
std::vector<std::uint8_t> echo_request(std::uint16_t identifier, std::uint16_t sequence);

using IcmpAnswer = sys::IcmpAnswer;

// An ICMP message (no IP header in front) answering the request with this identifier and sequence:
// an echo reply (type 0) carrying them, or a destination-unreachable (3) or time-exceeded (11)
// message quoting the request. Anything else, short or malformed, is no answer.
std::optional<IcmpAnswer> match_icmp(std::span<const std::uint8_t> icmp, std::uint16_t identifier,
                                     std::uint16_t sequence);

// The same over a datagram that starts with its IPv4 header, as a raw socket receives it.
std::optional<IcmpAnswer> match_ip_datagram(std::span<const std::uint8_t> datagram,
                                            std::uint16_t identifier, std::uint16_t sequence);

// The id of a DNS query: the sub-second nanoseconds of the wall clock shifted right by 8 (0 before
// 1970), low 16 bits, exclusive-or the last octet of the server.
std::uint16_t dns_query_id(std::int64_t wall_clock_ns, Ipv4Addr server);

// One A query for the name, recursion desired. Trailing dots are dropped; an empty name, a name of
// more than 253 bytes or an empty or longer than 63 bytes label gives "not a DNS name: {}" with the
// name as passed.
Result<std::vector<std::uint8_t>, std::string> dns_query_message(std::uint16_t id,
                                                                 std::string_view name);

// The response code of a response to the query with this id; nothing for a datagram shorter than a
// header, with another id or without the response bit.
std::optional<std::uint8_t> dns_response_rcode(std::span<const std::uint8_t> datagram,
                                               std::uint16_t id);

// Interfaces from (name, address) pairs in the system's order: one per name, in the order names
// first appear, its addresses in order; no service names.
std::vector<diagnose::NetInterface> group_interfaces(
    const std::vector<std::pair<std::string, Ipv4Addr>>& addresses);

// The resolvers of the local caching resolver's state. First each link's servers in the resolver's
// order, with the link's interface (a link `interface_name` no longer knows is skipped), the
// service that uses that interface as label, its domains (trailing dots removed, the root domain
// dropped) and as default whether it takes the queries no domain routes elsewhere: the link's own
// say, else when it has no routing-only domain or routes the root domain. Then the global servers,
// general, with the global domains. A server named twice is one resolver: default when either is,
// the domains merged, the first interface (and its label) kept.
std::vector<diagnose::Resolver> resolvers_from_resolved(
    const sys::ResolvedState& state, const std::function<std::optional<std::string>(int)>& interface_name,
    const std::map<std::string, std::string>& services = {});

// The interfaces that count as tunnels whatever their name: these link kinds carry only tunnelled
// traffic.
bool tunnel_kind(std::string_view kind);

}  // namespace ondac::platform::path_probe

namespace ondac::platform {

// The path prober of this machine. Holds nothing between calls: each opens what it needs and
// closes it before returning. Every call blocks, up to its time limit for echoes and queries.
class MacOSPathProber final : public PathProber {
 public:
  // `dns_port` is 53 but for tests, which query stubs on free loopback ports; `system_bus` is the
  // address of the bus the local caching resolver and the network manager are asked on (empty:
  // the system bus).
  explicit MacOSPathProber(sys::Roots roots = sys::Roots::live(), std::uint16_t dns_port = 53,
                           std::string system_bus = {});

  PlatformResult<std::optional<diagnose::EchoReply>> echo(Ipv4Addr target, std::uint8_t ttl,
                                                          std::uint16_t identifier, std::uint16_t sequence,
                                                          std::chrono::milliseconds timeout) override;
  PlatformResult<std::vector<diagnose::Route>> routes() override;
  // Service names from the network manager's active connections, when it runs.
  PlatformResult<std::vector<diagnose::NetInterface>> interfaces() override;
  // When the resolver configuration names only the local caching resolver and that resolver
  // answers on the bus: its servers per link (a VPN's split DNS among them), labelled with the
  // service of their interface. Otherwise the general resolvers of the configuration files; no
  // domains, labels or interfaces.
  PlatformResult<std::vector<diagnose::Resolver>> resolvers() override;
  PlatformResult<diagnose::DnsProbe> dns_query(Ipv4Addr server, std::string_view name,
                                               std::optional<std::string_view> interface,
                                               std::chrono::milliseconds timeout) override;

 private:
  sys::Roots roots_;
  std::uint16_t dns_port_;
  std::string system_bus_;
};

}  // namespace ondac::platform
