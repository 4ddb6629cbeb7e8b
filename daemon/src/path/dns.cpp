/*
 * Lists the DNS servers a comparison asks, then turns the outcome of each query into the result
 * that is reported. A check carries the server's address, label, domains and optional interface
 * from the first step to the second, where the routing table decides which interface and gateway
 * the result names. Nothing here sends a query or keeps state between calls.
 */
#include "path/dns.hpp"

#include <fmt/format.h>

#include "path/routes.hpp"

namespace ondac::daemon::path::dns {

std::vector<Check> checks(const std::vector<diagnose::Resolver>& resolvers,
                          const std::array<PublicResolver, 4>& publics) {
  std::vector<Check> out;
  out.reserve(resolvers.size() + publics.size());
  for (const auto& r : resolvers) {
    Check c;
    c.label = r.label.value_or("System");
    c.domains = r.domains;
    c.interface = r.interface;
    // Being the default outweighs having domains: a default resolver with domains is still
    // "default", and only a resolver with neither is "unused".
    c.scope = r.is_default ? "default" : (!r.domains.empty() ? "supplemental" : "unused");
    c.address = r.address;
    out.push_back(std::move(c));
  }
  for (const auto& p : publics) {
    Check c;
    c.label = std::string(p.label);
    c.scope = "public";
    c.address = p.address;
    out.push_back(std::move(c));
  }
  return out;
}

diagnose::DnsResult result(const Check& check, const QueryOutcome& outcome,
                           const std::vector<diagnose::Route>& routes,
                           const std::vector<diagnose::NetInterface>& interfaces) {
  diagnose::DnsResult out;
  out.address = check.address;
  out.label = check.label;
  out.scope = check.scope;
  out.domains = check.domains;
  const std::optional<std::string_view> via_interface =
      check.interface ? std::optional<std::string_view>(*check.interface) : std::nullopt;
  // A check bound to an interface is matched against that interface's routes alone, so a narrower
  // route elsewhere cannot claim the query. The pointer refers into `routes` and is read only
  // within this call.
  const diagnose::Route* route = routes::route_for(routes, check.address, via_interface);
  if (route != nullptr) {
    out.interface = route->interface;
    out.gateway = route->gateway;
  } else {
    // With no matching route the bound interface is still named, but the gateway stays unset.
    out.interface = check.interface;
  }
  out.tunnel = out.interface && routes::is_tunnel(*out.interface, interfaces);
  // Without a route to the server (a machine without a default route) no interface carried the
  // query: the text says so rather than name a default route that is not there.
  const std::string via = out.interface ? "through " + *out.interface : std::string("with no route to it");

  if (const auto* error = std::get_if<std::string>(&outcome)) {
    out.outcome = "no_answer";
    out.detail = *error;
    return out;
  }
  const auto& probe = std::get<diagnose::DnsProbe>(outcome);
  if (const auto* reply = std::get_if<diagnose::DnsReply>(&probe)) {
    out.outcome = "answered";
    out.ms = reply->ms;
    // Any reply counts as answered, even an error code: a name that does not exist gives code 3
    // and the detail "response code 3".
    if (reply->rcode != 0) out.detail = fmt::format("response code {}", reply->rcode);
  } else {
    // Silence or refusal reads as "blocked" only when the query's interface is a tunnel. A timeout
    // over utun4 gives "blocked" with "no answer through utun4"; the same timeout over en0 gives
    // "no_answer".
    out.outcome = out.tunnel ? "blocked" : "no_answer";
    out.detail = std::holds_alternative<diagnose::DnsTimeout>(probe) ? fmt::format("no answer {}", via)
                                                                      : fmt::format("refused {}", via);
  }
  return out;
}

}  // namespace ondac::daemon::path::dns
