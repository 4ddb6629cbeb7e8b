// probe: the path prober's five calls on this machine, as JSON. Addresses are numeric: nothing
// here resolves a name.

#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands.hpp"
#include "lib/json_value.hpp"
#include "macos/path_probe.hpp"

namespace ondac::dev {
namespace {

using platform::MacOSPathProber;

// Handlers check their arguments, make one call on a temporary MacOSPathProber and print the
// result as JSON on stdout, with errors on stderr. A missing echo reply, a DNS timeout or a
// refusal is a finding, not an error, and gives status 0. Status 1 covers prober errors and wrong
// usage, and 2 an address that does not parse. The limit here bounds the two calls that wait for
// the network, echo and dns_query; the usage texts below state it as 2 s and must change with it.
constexpr std::chrono::milliseconds kProbeLimit{2000};

int probe_fail(std::string_view text) {
  std::cerr << "ondac-dev probe: " << text << '\n';
  return 1;
}

void probe_print(const Json& value) { std::cout << write_json_value(value) << '\n'; }

Json probe_address(const Ipv4Addr& a) { return a.to_string(); }

// Prints its own message on failure, so callers only have to return 2.
std::optional<Ipv4Addr> probe_numeric(const char* text) {
  auto a = Ipv4Addr::parse(text);
  if (!a) std::cerr << "ondac-dev probe: not a dotted IPv4 address: " << text << '\n';
  return a;
}

int probe_echo(std::span<char* const> args) {
  if (args.empty()) return probe_fail("usage: probe echo ADDR [--ttl N]");
  const auto target = probe_numeric(args[0]);
  if (!target) return 2;
  unsigned ttl = 64;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // The value must follow the flag and is consumed by the ++i below. A trailing --ttl without a
    // value therefore ends up in the else branch as an unexpected argument.
    if (std::strcmp(args[i], "--ttl") == 0 && i + 1 < args.size()) {
      const char* text = args[++i];
      const auto len = std::strlen(text);
      auto [ptr, ec] = std::from_chars(text, text + len, ttl);
      // The range is checked while ttl is still a full unsigned; the later cast to 8 bits would
      // turn 256 into 0.
      if (ec != std::errc() || ptr != text + len || ttl < 1 || ttl > 255) return probe_fail("--ttl takes 1 to 255");
    } else {
      return probe_fail(std::string("unexpected argument: ") + args[i]);
    }
  }
  // The ICMP identifier has 16 bits, so only the low half of the pid is used: pid 70000 gives
  // 4464. Runs at the same time thus normally carry different identifiers.
  const auto id = static_cast<std::uint16_t>(::getpid() & 0xffff);
  auto reply = MacOSPathProber().echo(*target, static_cast<std::uint8_t>(ttl), id, 1, kProbeLimit);
  if (!reply.ok()) return probe_fail(reply.error().text());
  // The call itself worked but no answer came within the limit; null stands for that.
  if (!reply.value()) {
    probe_print(Json(nullptr));
    return 0;
  }
  const auto& r = *reply.value();
  Json j = Json::object();
  // The sender need not be the target: with a small --ttl a router on the way may answer with type
  // 11 (time exceeded), while the target's echo reply has type 0.
  j["from"] = probe_address(r.from);
  j["rtt_ms"] = r.rtt_ms;
  j["icmp_type"] = r.icmp_type;
  j["icmp_code"] = r.icmp_code;
  probe_print(j);
  return 0;
}

int probe_routes(std::span<char* const> args) {
  if (!args.empty()) return probe_fail("routes takes no arguments");
  auto routes = MacOSPathProber().routes();
  if (!routes.ok()) return probe_fail(routes.error().text());
  Json out = Json::array();
  for (const auto& r : routes.value()) {
    Json j = Json::object();
    j["destination"] = probe_address(r.destination);
    j["interface"] = r.interface;
    j["prefix"] = r.prefix;
    j["scoped"] = r.scoped;
    // A route without a gateway keeps the key with null, so the objects all have the same fields.
    j["gateway"] = r.gateway ? probe_address(*r.gateway) : Json(nullptr);
    out.push_back(std::move(j));
  }
  probe_print(out);
  return 0;
}

int probe_interfaces(std::span<char* const> args) {
  if (!args.empty()) return probe_fail("interfaces takes no arguments");
  auto interfaces = MacOSPathProber().interfaces();
  if (!interfaces.ok()) return probe_fail(interfaces.error().text());
  Json out = Json::array();
  // An interface without a known service or kind is still listed, with null in those fields, and
  // one without addresses has an empty array.
  for (const auto& i : interfaces.value()) {
    Json j = Json::object();
    j["name"] = i.name;
    Json addresses = Json::array();
    for (const auto& a : i.addresses) addresses.push_back(probe_address(a));
    j["addresses"] = std::move(addresses);
    j["service"] = i.service ? Json(*i.service) : Json(nullptr);
    j["kind"] = i.kind ? Json(*i.kind) : Json(nullptr);
    out.push_back(std::move(j));
  }
  probe_print(out);
  return 0;
}

int probe_resolvers(std::span<char* const> args) {
  if (!args.empty()) return probe_fail("resolvers takes no arguments");
  auto resolvers = MacOSPathProber().resolvers();
  if (!resolvers.ok()) return probe_fail(resolvers.error().text());
  Json out = Json::array();
  for (const auto& r : resolvers.value()) {
    Json j = Json::object();
    j["address"] = probe_address(r.address);
    j["default"] = r.is_default;
    j["domains"] = r.domains;
    j["label"] = r.label ? Json(*r.label) : Json(nullptr);
    j["interface"] = r.interface ? Json(*r.interface) : Json(nullptr);
    out.push_back(std::move(j));
  }
  probe_print(out);
  return 0;
}

int probe_dns(std::span<char* const> args) {
  // The order is fixed: the option can only come after SERVER and NAME, since args[2] is the one
  // place where it is looked for.
  if (args.size() != 2 && args.size() != 4) return probe_fail("usage: probe dns SERVER NAME [--interface IF]");
  const auto server = probe_numeric(args[0]);
  if (!server) return 2;
  // Left empty when no interface is named. When set, it views the argv text, which outlives the
  // query.
  std::optional<std::string_view> interface;
  if (args.size() == 4) {
    if (std::strcmp(args[2], "--interface") != 0) return probe_fail(std::string("unexpected argument: ") + args[2]);
    interface = args[3];
  }
  auto probe = MacOSPathProber().dns_query(*server, args[1], interface, kProbeLimit);
  if (!probe.ok()) return probe_fail(probe.error().text());
  Json j = Json::object();
  // Any answer from the server counts as a reply, including one whose rcode reports an error such
  // as 3, name does not exist.
  if (const auto* reply = std::get_if<diagnose::DnsReply>(&probe.value())) {
    j["outcome"] = "reply";
    j["rcode"] = reply->rcode;
    j["ms"] = reply->ms;
  } else if (std::holds_alternative<diagnose::DnsTimeout>(probe.value())) {
    j["outcome"] = "timeout";
  } else {
    // Takes whatever is neither a reply nor a timeout, so a new alternative in the variant would
    // be printed as "refused" until it gets its own branch.
    j["outcome"] = "refused";
  }
  probe_print(j);
  return 0;
}

constexpr std::array kProbe{
    Command{"probe", "echo", "ADDR [--ttl N]: one ICMP echo to a numeric address (2 s limit)", probe_echo},
    Command{"probe", "routes", "the IPv4 routes the path prober reads", probe_routes},
    Command{"probe", "interfaces", "the interfaces that are up with their IPv4 addresses and link kinds", probe_interfaces},
    Command{"probe", "resolvers", "the configured DNS servers", probe_resolvers},
    Command{"probe", "dns", "SERVER NAME [--interface IF]: one A query to a numeric server (2 s limit)", probe_dns},
};

// Defined after the table and run before main, it copies the entries into the same registry the
// other groups use.
const Registrar kProbeRegistered{kProbe};

}  // namespace
}  // namespace ondac::dev
