#pragma once
// Replies of an rtnetlink IPv4 route dump.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/ipv4.hpp"

namespace ondac::sys::parse {

struct RawRoute {
  std::uint32_t interface = 0;  // index
  Ipv4Addr destination;
  std::optional<Ipv4Addr> gateway;
  bool scoped = false;
  std::uint8_t prefix = 0;
  std::uint32_t table = 0;
  std::uint32_t metric = 0;  // the route's priority; lower wins
  bool operator==(const RawRoute&) const = default;
};

struct RouteReplies {
  std::vector<RawRoute> routes;
  bool done = false;
  bool interrupted = false;  // the table changed during the dump: read it again
  int error = 0;             // errno of an error reply or of a malformed buffer
};

// Adds the routes of one received buffer; sets `done` at the end of the dump.
void parse_route_messages(std::span<const std::uint8_t> bytes, RouteReplies& out);

}  // namespace ondac::sys::parse
