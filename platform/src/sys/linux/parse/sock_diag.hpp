#pragma once
// Replies of the kernel's socket-diagnostics netlink dumps.

#include <cstdint>
#include <span>
#include <vector>

#include "sys/fds.hpp"

namespace ondac::sys::parse {

struct DiagReplies {
  std::vector<InetSocket> inet;
  std::vector<std::uint64_t> unix_inodes;
  bool done = false;  // the dump's closing message was seen
  int error = 0;      // errno of an error message, 0 when none
};

// Reads every message of one received buffer into `out`. Internet messages get the protocol given
// (the reply does not say it). A message cut short ends the buffer's reading with EPROTO.
void parse_diag_messages(std::span<const std::uint8_t> bytes, SocketProtocol protocol, DiagReplies& out);

}  // namespace ondac::sys::parse
