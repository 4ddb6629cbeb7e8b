#pragma once
// Replies of an rtnetlink link dump.

#include <cstdint>
#include <span>
#include <vector>

#include "sys/netif.hpp"

namespace ondac::sys::parse {

struct LinkReplies {
  std::vector<InterfaceCounters> links;  // up, not loopback, with 64-bit statistics
  bool done = false;
  int error = 0;  // errno of an error reply or of a malformed buffer
};

// Adds the links of one received buffer; sets `done` at the end of the dump.
void parse_link_messages(std::span<const std::uint8_t> bytes, LinkReplies& out);

}  // namespace ondac::sys::parse
