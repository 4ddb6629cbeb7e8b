#pragma once
// Network path and DNS diagnostics: the events of one path run, the routes and tunnels of the
// machine, the answers of its resolvers, and the routing-table, interface, resolver and query
// readings they are built from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/ipv4.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::diagnose {

// One ICMP answer to an echo request.
struct EchoReply {
  Ipv4Addr from;  // the answering router or host
  double rtt_ms = 0;
  std::uint8_t icmp_type = 0;
  std::uint8_t icmp_code = 0;
  bool operator==(const EchoReply&) const = default;
};

// ---- events of one path run ---------------------------------------------------------------------
// Each kind carries the caller's run number, so a client can drop the events of a run it replaced.
// `kEvent` is the kind's name, the first member of its JSON object.

struct ResolvedEvent {
  static constexpr std::string_view kEvent = "resolved";
  std::uint64_t run = 0;
  std::string target;  // as asked
  Ipv4Addr ip;
  std::optional<std::string> interface;  // of the route to ip, when the routing table told
  bool operator==(const ResolvedEvent&) const = default;
};

struct PingEvent {
  static constexpr std::string_view kEvent = "ping";
  std::uint64_t run = 0;
  std::uint16_t seq = 0;         // the ping number
  std::optional<double> rtt_ms;  // none when the target sent no echo reply
  bool operator==(const PingEvent&) const = default;
};

// One probe of the path trace.
struct HopEvent {
  static constexpr std::string_view kEvent = "hop";
  std::uint64_t run = 0;
  std::uint8_t ttl = 0;
  std::uint8_t probe = 0;          // the probe number within the hop
  std::optional<EchoReply> reply;  // none when the probe went unanswered
  bool operator==(const HopEvent&) const = default;
};

// The last event of every run.
struct DoneEvent {
  static constexpr std::string_view kEvent = "done";
  std::uint64_t run = 0;
  std::string reason;  // "finished", "stopped" or "failed"
  std::optional<std::string> error;
  bool operator==(const DoneEvent&) const = default;
};

using DiagnoseEvent = std::variant<ResolvedEvent, PingEvent, HopEvent, DoneEvent>;

// ---- routes and tunnels -------------------------------------------------------------------------

struct Tunnel {
  std::string interface;
  std::optional<std::string> service;  // the network service that owns the interface
  std::vector<Ipv4Addr> addresses;
  std::string mode;                   // "full" when it holds the default route, "split" otherwise
  std::vector<std::string> networks;  // "destination/prefix" of the networks routed into it
  bool operator==(const Tunnel&) const = default;
};

// How one target is reached.
struct TargetRoute {
  std::string target;  // as asked
  Ipv4Addr ip;
  std::optional<std::string> interface;
  std::optional<Ipv4Addr> gateway;
  bool tunnel = false;  // the route goes through a tunnel
  bool operator==(const TargetRoute&) const = default;
};

struct NetPaths {
  std::vector<Tunnel> tunnels;
  std::optional<std::string> default_interface;  // of the default route
  std::optional<TargetRoute> target;             // only when a target was asked
  bool operator==(const NetPaths&) const = default;
};

// ---- DNS comparison -----------------------------------------------------------------------------

// One resolver's answer to the compared query.
struct DnsResult {
  Ipv4Addr address;  // the resolver
  std::string label;
  std::string scope;  // "default", "supplemental", "unused" or "public"
  std::vector<std::string> domains;
  std::optional<std::string> interface;  // the query was sent on
  std::optional<Ipv4Addr> gateway;       // router of that interface
  bool tunnel = false;
  std::string outcome;       // "answered", "blocked" or "no_answer"
  std::optional<double> ms;  // query time, when an answer came
  std::optional<std::string> detail;
  bool operator==(const DnsResult&) const = default;
};

struct DnsComparison {
  std::string name;  // the name queried
  std::vector<DnsResult> results;
  bool operator==(const DnsComparison&) const = default;
};

// ---- readings of the machine, never written to JSON ---------------------------------------------

// One IPv4 routing-table entry.
struct Route {
  std::string interface;
  Ipv4Addr destination;
  std::optional<Ipv4Addr> gateway;  // absent for link-level gateways
  bool scoped = false;              // bound to its interface
  std::uint8_t prefix = 32;         // 32 for host routes and routes without a netmask
  bool operator==(const Route&) const = default;
};

// One interface that is up and has IPv4 addresses.
struct NetInterface {
  std::string name;
  std::vector<Ipv4Addr> addresses;  // in the order the system lists them
  std::optional<std::string> service;
  // The link's kind ("tun", "wireguard", "veth", ...) when the system names one: a link of a
  // tunnel kind is a tunnel whatever its name.
  std::optional<std::string> kind;
  bool operator==(const NetInterface&) const = default;
};

// One configured DNS server.
struct Resolver {
  std::vector<std::string> domains;  // the domains it is used for; empty for a general resolver
  std::optional<std::string> label;  // the network service that configured it
  std::optional<std::string> interface;
  Ipv4Addr address;
  bool is_default = false;  // a global server, not restricted to domains
  bool operator==(const Resolver&) const = default;
};

// The outcome of one DNS query.
struct DnsReply {
  std::uint8_t rcode = 0;  // the response code
  double ms = 0;           // from sending to the reply
  bool operator==(const DnsReply&) const = default;
};
// No matching response before the time limit.
struct DnsTimeout {
  bool operator==(const DnsTimeout&) const = default;
};
// The network, host or port refused the datagram.
struct DnsRefused {
  bool operator==(const DnsRefused&) const = default;
};
using DnsProbe = std::variant<DnsReply, DnsTimeout, DnsRefused>;

void write_json(JsonSink& s, const EchoReply& v);
// An object whose first member `event` names the kind, then the kind's members.
void write_json(JsonSink& s, const DiagnoseEvent& v);
void write_json(JsonSink& s, const Tunnel& v);
void write_json(JsonSink& s, const TargetRoute& v);
void write_json(JsonSink& s, const NetPaths& v);
void write_json(JsonSink& s, const DnsResult& v);
void write_json(JsonSink& s, const DnsComparison& v);

}  // namespace ondac::diagnose
