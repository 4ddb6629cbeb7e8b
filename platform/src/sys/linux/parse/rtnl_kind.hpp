#pragma once
// The kinds of the links of an rtnetlink link dump ("tun", "wireguard", "veth", ...).

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace ondac::sys::parse {

struct KindReplies {
  std::map<std::string, std::string> kinds;  // by interface name
  bool done = false;
  int error = 0;  // errno of an error reply or of a malformed buffer
};

// Adds the kinds of one received buffer; links without a name or kind are skipped. Sets `done` at
// the end of the dump.
void parse_kind_messages(std::span<const std::uint8_t> bytes, KindReplies& out);

}  // namespace ondac::sys::parse
