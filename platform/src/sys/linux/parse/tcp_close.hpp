#pragma once
// A TCP socket that closed, as the kernel's record of its close tells it: its final counts, its
// remote end and the process run that last called on it.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <cstring>
#include <optional>
#include <string>

#include "sys/linux/bpf/tcp_open_record.h"
#include "sys/mul_div.hpp"
#include "sys/netstat_feed.hpp"

namespace ondac::sys::parse {

struct TcpClosed {
  std::uint64_t cookie = 0;
  NetRemote remote;
  // Received and acknowledged sent bytes; absent when a value does not fit a signed 64-bit integer.
  std::optional<std::int64_t> rx;
  std::optional<std::int64_t> tx;
  std::optional<NetOwner> owner;
  std::optional<NetRunDetail> detail;  // of the owner, where the record names it
  bool operator==(const TcpClosed&) const = default;
};

// The close a record tells: a socket that left one of `counted` (a mask of TCP state numbers) for
// the closed state (7); absent for any other record. The owner's start is given in clock ticks of
// `ticks_per_second`, as the process files give it; the owner is left out where `owners_named` is
// false (the record names processes by the machine's first pid namespace, not this one's).
inline std::optional<TcpClosed> closed_socket(const ondara_tcp_open& r, std::uint32_t counted, std::uint64_t ticks_per_second,
                                              bool owners_named) {
  constexpr std::uint8_t kClosed = 7;
  if (r.new_state != kClosed || r.old_state >= 32 || (counted & (1u << r.old_state)) == 0) return std::nullopt;
  TcpClosed out;
  out.cookie = r.cookie;
  out.remote.v6 = r.family != 2;  // AF_INET
  std::copy(r.remote, r.remote + (out.remote.v6 ? 16 : 4), out.remote.address.begin());
  out.remote.port = r.remote_port;
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (r.bytes_received <= kMost) out.rx = static_cast<std::int64_t>(r.bytes_received);
  if (r.bytes_acked <= kMost) out.tx = static_cast<std::int64_t>(r.bytes_acked);
  if (owners_named && r.owner_pid != 0 && r.owner_pid <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) &&
      ticks_per_second > 0) {
    // As the kernel turns a start time into the ticks of the process files: whole ticks elapsed.
    const std::uint64_t ticks = mul_div(r.owner_start_ns, ticks_per_second, 1'000'000'000);
    out.owner = NetOwner{static_cast<std::int32_t>(r.owner_pid), ticks};
  }
  return out;
}

// The same for a record that may carry its owner's names and parent (a close's does), which come
// with the owner where it is named.
inline std::optional<TcpClosed> closed_socket(const ondara_tcp_close& r, std::uint32_t counted, std::uint64_t ticks_per_second,
                                              bool owners_named) {
  auto out = closed_socket(r.socket, counted, ticks_per_second, owners_named);
  if (!out || !out->owner || r.owner.comm[0] == 0) return out;
  NetRunDetail d;
  d.ppid = r.owner.ppid <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::int32_t>(r.owner.ppid)
               : 0;
  d.comm.assign(r.owner.comm, ::strnlen(r.owner.comm, sizeof r.owner.comm));
  d.executable_name.assign(r.owner.exe_name, ::strnlen(r.owner.exe_name, sizeof r.owner.exe_name));
  out->detail = std::move(d);
  return out;
}

}  // namespace ondac::sys::parse
