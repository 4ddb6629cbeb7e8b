#pragma once
// The kernel's IPv4 routing table.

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

}  // namespace ondac::sys
