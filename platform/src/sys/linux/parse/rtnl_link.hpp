#pragma once
// Replies of an rtnetlink link dump.

#include <cstdint>
#include <span>
#include <vector>

#include "sys/netif.hpp"

namespace ondac::sys::parse {

// A link as a link dump shows it: whether its counters count (up, not loopback, with 64-bit
// statistics).
struct LinkSeen {
  std::uint32_t index = 0;
  bool counted = false;
  bool operator==(const LinkSeen&) const = default;
};

struct LinkReplies {
  std::vector<InterfaceCounters> links;  // up, not loopback, with 64-bit statistics
  std::vector<LinkSeen> seen;            // every link, in the dump's order
  bool done = false;
  int error = 0;  // errno of an error reply or of a malformed buffer
};

// Adds the links of one received buffer; sets `done` at the end of the dump.
void parse_link_messages(std::span<const std::uint8_t> bytes, LinkReplies& out);

struct StatsReplies {
  std::vector<InterfaceCounters> links;  // every link with 64-bit statistics, in the dump's order
  bool done = false;
  int error = 0;
};

// Adds the links of one received buffer of a statistics dump (RTM_GETSTATS asking for
// IFLA_STATS_LINK_64 alone); sets `done` at the end of the dump.
void parse_stats_messages(std::span<const std::uint8_t> bytes, StatsReplies& out);

}  // namespace ondac::sys::parse
