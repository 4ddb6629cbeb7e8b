/*
 * Builds and checks the ICMP and DNS messages that probe a network path, and lists the machine's
 * routes, interfaces and resolvers. The free functions work on bytes and lists alone; the prober's
 * methods do the system reads and turn their failures into system errors. For an echo, the prober
 * hands the functions that build and match messages to sys::icmp_echo, while dns_query sends its
 * own message and accepts a datagram through dns_response_rcode. Interfaces and resolvers are
 * joined from several readings, and some of these may fail without failing the whole.
 */
#include "macos/path_probe.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>

#include <fmt/format.h>

#include "sys/netconfig.hpp"
#include "sys/netservices.hpp"
#include "sys/resolved.hpp"
#include "sys/routes.hpp"
#include "sys/udp.hpp"

namespace ondac::platform::path_probe {
namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kUnreachable = 3;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::uint8_t kProtocolIcmp = 1;

// Most significant byte first, as on the network. There is no bounds check: callers make sure that
// at + 1 is inside the span.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length of the IPv4 header at the front, or nothing when it is not a sound one.
std::optional<std::size_t> ip_header_length(std::span<const std::uint8_t> b) {
  if (b.empty()) return std::nullopt;
  // The low four bits count words of four bytes. A first byte of 0x45 gives 5, so 20 bytes, the
  // shortest header there is; options make it longer.
  const std::size_t ihl = b[0] & 0x0f;
  if (ihl < 5) return std::nullopt;
  if (b.size() < ihl * 4) return std::nullopt;
  return ihl * 4;
}

}  // namespace

// The ones' complement sum of 16-bit words, with carries folded back in. The words 0x0800 and
// 0xf900 add up to 0x10100, fold to 0x0101 and give 0xfefe.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += be16(bytes, i);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> echo_request(std::uint16_t identifier, std::uint16_t sequence) {
  std::vector<std::uint8_t> out{kEchoRequest, 0, 0, 0};
  put16(out, identifier);
  put16(out, sequence);
  out.insert(out.end(), kEchoPayload.begin(), kEchoPayload.end());
  // Computed while the two checksum bytes are still zero, as the sum requires, and over the
  // payload too; then written into their place.
  const std::uint16_t sum = internet_checksum(out);
  out[2] = static_cast<std::uint8_t>(sum >> 8);
  out[3] = static_cast<std::uint8_t>(sum);
  return out;
}

// A reply carries the identifier and sequence itself. An error message carries them inside the
// datagram it quotes, so that quoted request is unpacked first. Other types are no answer to an
// echo, and the type and code given back are those of the outer message.
std::optional<IcmpAnswer> match_icmp(std::span<const std::uint8_t> icmp, std::uint16_t identifier,
                                     std::uint16_t sequence) {
  if (icmp.size() < 2) return std::nullopt;
  const IcmpAnswer answer{icmp[0], icmp[1]};
  std::span<const std::uint8_t> echo;  // the message carrying the identifier and sequence
  if (answer.type == kEchoReply) {
    echo = icmp;
  } else if (answer.type == kUnreachable || answer.type == kTimeExceeded) {
    // An error has eight bytes of its own before the quoted datagram.
    if (icmp.size() <= 8) return std::nullopt;
    const auto quoted = icmp.subspan(8);
    const auto header = ip_header_length(quoted);
    // Something must follow the quoted IP header, since echo[0] is read below.
    if (!header || icmp.size() < 18 || quoted.size() == *header) return std::nullopt;
    if (quoted[9] != kProtocolIcmp) return std::nullopt;
    echo = quoted.subspan(*header);
    // Just a quoted echo request can be the one sent here.
    if (echo[0] != kEchoRequest) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The identifier and sequence end at byte eight. Errors may quote no more than that after the IP
  // header, so asking for the payload would reject real answers.
  if (echo.size() < 8) return std::nullopt;
  if (be16(echo, 4) != identifier || be16(echo, 6) != sequence) return std::nullopt;
  return answer;
}

// For datagrams that still begin with their IP header, options included; the rest goes through the
// same match.
std::optional<IcmpAnswer> match_ip_datagram(std::span<const std::uint8_t> datagram,
                                            std::uint16_t identifier, std::uint16_t sequence) {
  const auto header = ip_header_length(datagram);
  if (!header) return std::nullopt;
  return match_icmp(datagram.subspan(*header), identifier, sequence);
}

std::uint16_t dns_query_id(std::int64_t wall_clock_ns, Ipv4Addr server) {
  const std::int64_t sub_second = wall_clock_ns < 0 ? 0 : wall_clock_ns % 1'000'000'000;
  // The shift drops the fastest bits and the cast keeps the low 16. With 512'000 ns into the
  // second and a last octet of 9, 2000 xor 9 gives 2009. A clock before the epoch counts as zero.
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(sub_second) >> 8) ^
                                    server.octets[3]);
}

Result<std::vector<std::uint8_t>, std::string> dns_query_message(std::uint16_t id,
                                                                 std::string_view name) {
  std::string_view trimmed = name;
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  // The message quotes the name as it was given, with its trailing dots.
  const auto refuse = [&] { return Failure{fmt::format("not a DNS name: {}", name)}; };
  if (trimmed.empty() || trimmed.size() > 253) return refuse();
  std::vector<std::uint8_t> out;
  // The encoded name is two bytes longer than the text: each dot becomes a length byte, with one
  // more in front and a zero at the end. "a.bc" turns into 1 a 2 b c 0. Type and class take the
  // other four bytes.
  out.reserve(12 + trimmed.size() + 6);
  put16(out, id);
  put16(out, 0x0100);  // recursion desired
  put16(out, 1);       // one question
  // The answer, authority and additional counts, two bytes each.
  out.insert(out.end(), 6, 0);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = trimmed.find('.', start);
    const std::string_view label =
        trimmed.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty labels come from a leading dot or two dots in a row. A zero length would end the name
    // early, and 63 is the longest label DNS allows.
    if (label.empty() || label.size() > 63) return refuse();
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  out.push_back(0);
  put16(out, 1);  // A
  put16(out, 1);  // IN
  return out;
}

std::optional<std::uint8_t> dns_response_rcode(std::span<const std::uint8_t> datagram,
                                               std::uint16_t id) {
  // The top bit of the third byte marks a response, so a copy of the query itself is not accepted.
  if (datagram.size() < 12 || be16(datagram, 0) != id || (datagram[2] & 0x80) == 0) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(datagram[3] & 0x0f);
}

// Interfaces keep the order in which they first appear, and so do the addresses of each. Entries
// of one interface need not be neighbours.
std::vector<diagnose::NetInterface> group_interfaces(
    const std::vector<std::pair<std::string, Ipv4Addr>>& addresses) {
  std::vector<diagnose::NetInterface> out;
  for (const auto& entry : addresses) {
    const std::string& name = entry.first;
    const Ipv4Addr& address = entry.second;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& i) { return i.name == name; });
    if (it == out.end()) {
      out.push_back({name, {address}, std::nullopt, std::nullopt});
    } else {
      it->addresses.push_back(address);
    }
  }
  return out;
}

}  // namespace ondac::platform::path_probe

namespace ondac::platform::path_probe {

namespace resolved_rules {

// "corp.example." becomes "corp.example"; "." is left empty and gives nothing, which callers read
// as the root.
std::optional<std::string> domain_name(std::string_view name) {
  while (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// Keeps one entry per address. A repeated server adds the domains it lacks and can make the entry
// a default, never the reverse.
void add_resolver(std::vector<diagnose::Resolver>& out, diagnose::Resolver r) {
  auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.address == r.address; });
  if (it == out.end()) {
    out.push_back(std::move(r));
    return;
  }
  it->is_default = it->is_default || r.is_default;
  for (auto& d : r.domains) {
    if (std::find(it->domains.begin(), it->domains.end(), d) == it->domains.end()) it->domains.push_back(std::move(d));
  }
  // The first known interface stays. A label is taken only together with the interface it
  // describes.
  if (!it->interface && r.interface) {
    it->interface = std::move(r.interface);
    if (r.label) it->label = std::move(r.label);
  }
}

}  // namespace resolved_rules

// Servers of links are added first and the global ones after them, so an address found in both
// keeps its link and label and becomes a default.
std::vector<diagnose::Resolver> resolvers_from_resolved(
    const sys::ResolvedState& state, const std::function<std::optional<std::string>(int)>& interface_name,
    const std::map<std::string, std::string>& services) {
  using namespace resolved_rules;
  const auto domains_of = [&](int ifindex) {
    std::vector<std::string> out;
    bool routing_only = false;
    bool routes_root = false;
    for (const auto& d : state.domains) {
      if (d.ifindex != ifindex) continue;
      routing_only = routing_only || d.routing_only;
      auto name = domain_name(d.name);
      if (!name) {
        routes_root = routes_root || d.routing_only;
        continue;
      }
      if (std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(std::move(*name));
    }
    // A link with a routing-only domain serves just its own domains, unless the root is among the
    // routing-only ones. "corp.example" alone gives false; with "." beside it the result is true.
    return std::tuple{out, !routing_only || routes_root};
  };
  std::vector<diagnose::Resolver> out;
  std::map<int, std::optional<std::string>> names;
  for (const auto& server : state.servers) {
    if (server.ifindex == 0) continue;
    auto known = names.find(server.ifindex);
    // Missing names are remembered too, so each link is looked up once however many servers it
    // has.
    if (known == names.end()) known = names.emplace(server.ifindex, interface_name(server.ifindex)).first;
    if (!known->second) continue;  // the link is gone
    auto [domains, general] = domains_of(server.ifindex);
    // An explicit setting for the link overrides what its domains suggest.
    if (const auto said = state.default_route.find(server.ifindex); said != state.default_route.end()) {
      general = said->second;
    }
    std::optional<std::string> label;
    if (const auto service = services.find(*known->second); service != services.end()) label = service->second;
    add_resolver(out, {std::move(domains), std::move(label), known->second, server.address, general});
  }
  for (const auto& server : state.servers) {
    if (server.ifindex != 0) continue;
    add_resolver(out, {std::get<0>(domains_of(0)), std::nullopt, std::nullopt, server.address, true});
  }
  return out;
}

// The whole kind must match; a longer word that begins with one of these does not.
bool tunnel_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 5> kKinds = {"tun", "wireguard", "ppp", "xfrm", "vti"};
  return std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end();
}

}  // namespace ondac::platform::path_probe

namespace ondac::platform {

MacOSPathProber::MacOSPathProber(sys::Roots roots, std::uint16_t dns_port, std::string system_bus)
    : roots_(std::move(roots)), dns_port_(dns_port), system_bus_(std::move(system_bus)) {}

PlatformResult<std::optional<diagnose::EchoReply>> MacOSPathProber::echo(Ipv4Addr target, std::uint8_t ttl,
                                                                         std::uint16_t identifier,
                                                                         std::uint16_t sequence,
                                                                         std::chrono::milliseconds timeout) {
  static constexpr sys::EchoCodec kCodec{path_probe::echo_request, path_probe::match_icmp,
                                         path_probe::match_ip_datagram};
  auto answer = sys::icmp_echo(kCodec, target, ttl, identifier, sequence, timeout);
  if (!answer.ok()) return Failure{PlatformError::system(std::move(answer).error())};
  // Silence within the timeout is a successful result without a reply, not an error.
  if (!answer.value()) return std::optional<diagnose::EchoReply>{};
  const auto& a = *answer.value();
  return std::optional{diagnose::EchoReply{a.from, a.rtt_ms, a.icmp.type, a.icmp.code}};
}

PlatformResult<std::vector<diagnose::Route>> MacOSPathProber::routes() {
  auto routes = sys::read_routes();
  if (!routes.ok()) return Failure{PlatformError::system(std::move(routes).error())};
  return std::move(routes).value();
}

PlatformResult<std::vector<diagnose::NetInterface>> MacOSPathProber::interfaces() {
  auto addresses = sys::read_interface_addresses();
  if (!addresses.ok()) return Failure{PlatformError::system(std::move(addresses).error())};
  // The list is built from addresses, so an interface without one does not appear. The services
  // and kinds below only add to its entries.
  auto out = path_probe::group_interfaces(addresses.value());
  // Without the network manager there are no service names.
  const auto services = sys::read_network_services(system_bus_);
  for (auto& interface : out) {
    if (const auto it = services.find(interface.name); it != services.end()) interface.service = it->second;
  }
  // Without the kinds the names alone tell the tunnels.
  auto kinds = sys::read_link_kinds();
  if (kinds.ok()) {
    for (auto& interface : out) {
      const auto it = kinds.value().find(interface.name);
      if (it != kinds.value().end()) interface.kind = it->second;
    }
  }
  return out;
}

PlatformResult<std::vector<diagnose::Resolver>> MacOSPathProber::resolvers() {
  // A file that names just the local stub would hide the real servers, so they are asked for over
  // the bus. If that gives nothing, the addresses read below serve as the answer, each as a
  // default without an interface.
  if (sys::names_only_local_stub(roots_)) {
    if (const auto state = sys::read_resolved(system_bus_)) {
      return path_probe::resolvers_from_resolved(*state, sys::interface_name,
                                                 sys::read_network_services(system_bus_));
    }
  }
  auto servers = sys::read_resolver_addresses(roots_);
  if (!servers.ok()) return Failure{PlatformError::system(std::move(servers).error())};
  std::vector<diagnose::Resolver> out;
  for (const auto& address : servers.value()) {
    // One server named twice is one resolver.
    if (std::any_of(out.begin(), out.end(), [&](const auto& r) { return r.address == address; })) continue;
    out.push_back({{}, std::nullopt, std::nullopt, address, true});
  }
  return out;
}

PlatformResult<diagnose::DnsProbe> MacOSPathProber::dns_query(Ipv4Addr server, std::string_view name,
                                                              std::optional<std::string_view> interface,
                                                              std::chrono::milliseconds timeout) {
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // The id is also captured by the check below, which ties the accepted datagram to this query.
  const std::uint16_t id = path_probe::dns_query_id(wall, server);
  auto query = path_probe::dns_query_message(id, name);
  if (!query.ok()) return Failure{PlatformError::system(std::move(query).error())};
  std::uint8_t rcode = 0;
  auto exchange = sys::udp_exchange(server, dns_port_, interface, query.value(), timeout,
                                    [&](std::span<const std::uint8_t> datagram) {
                                      const auto code = path_probe::dns_response_rcode(datagram, id);
                                      if (code) rcode = *code;
                                      // False tells the exchange that the datagram is not the
                                      // answer to this query. The code is stored only on a match,
                                      // so a stray datagram cannot change it.
                                      return code.has_value();
                                    });
  if (!exchange.ok()) return Failure{PlatformError::system(std::move(exchange).error())};
  switch (exchange.value().outcome) {
    case sys::UdpOutcome::Answered:
      // Any response code counts as a reply, errors such as an unknown name included: the server
      // did answer.
      return diagnose::DnsProbe{diagnose::DnsReply{rcode, exchange.value().ms}};
    case sys::UdpOutcome::Refused:
      return diagnose::DnsProbe{diagnose::DnsRefused{}};
    // A timeout and a refusal are findings about the server, so they are returned as results and
    // not as failures.
    case sys::UdpOutcome::Timeout:
      break;
  }
  return diagnose::DnsProbe{diagnose::DnsTimeout{}};
}

}  // namespace ondac::platform
