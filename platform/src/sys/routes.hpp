#pragma once
// The kernel's IPv4 routing table.

#include <string>
#include <vector>

#include "diagnose/diagnose.hpp"
#include "lib/result.hpp"

namespace ondac::sys {

// Every table's unicast routes and the local table's local routes, in the kernel's order; a route
// over several next hops gives one entry per live hop. Routes outside the local, main and default
// tables are scoped to their interface. The error is a text.
Result<std::vector<diagnose::Route>, std::string> read_routes();

}  // namespace ondac::sys
