#pragma once
// The DNS comparison's rules: which servers are asked, and how one query's outcome reads.

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "diagnose/diagnose.hpp"
#include "lib/ipv4.hpp"
#include "path/plan.hpp"

namespace ondac::daemon::path::dns {

// One DNS server a comparison asks.
struct Check {
  std::string label;  // the resolver's service name, "System", or the public provider's name
  std::vector<std::string> domains;
  std::optional<std::string> interface;  // the query leaves through it
  std::string scope;                     // "default", "supplemental", "unused" or "public"
  Ipv4Addr address;
  bool operator==(const Check&) const = default;
};

// One check per system resolver in the platform's order, then one per public resolver.
std::vector<Check> checks(const std::vector<diagnose::Resolver>& resolvers,
                          const std::array<PublicResolver, 4>& publics);

// A query's outcome, or the text of a query that could not be made.
using QueryOutcome = std::variant<diagnose::DnsProbe, std::string>;

// The result of one check over the routing table; `interfaces` tells tunnels by link kind too
// (empty: by name alone).
diagnose::DnsResult result(const Check& check, const QueryOutcome& outcome,
                           const std::vector<diagnose::Route>& routes,
                           const std::vector<diagnose::NetInterface>& interfaces);

}  // namespace ondac::daemon::path::dns
