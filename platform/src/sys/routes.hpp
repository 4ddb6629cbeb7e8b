#pragma once
// The kernel's IPv4 routing table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnose/diagnose.hpp"
#include "lib/result.hpp"

namespace ondac::sys {

// Every table's unicast routes and the local table's local routes, in the kernel's order; a route
// over several next hops gives one entry per live hop. A route is unscoped when the policy rules
// let the machine's ordinary (unmarked) traffic take it, else scoped to its interface; when the
// rules cannot be read, routes outside the local, main and default tables are scoped. The error is
// a text.
Result<std::vector<diagnose::Route>, std::string> read_routes();

// One IPv4 default route with the table that holds it and its metric (lower wins).
struct DefaultRoute {
  std::string interface;
  std::optional<Ipv4Addr> gateway;
  std::uint32_t table = 0;
  std::uint32_t metric = 0;
  bool operator==(const DefaultRoute&) const = default;
};

// The IPv4 default routes of every table, in the kernel's order. The error is a text.
Result<std::vector<DefaultRoute>, std::string> read_default_routes();

}  // namespace ondac::sys
