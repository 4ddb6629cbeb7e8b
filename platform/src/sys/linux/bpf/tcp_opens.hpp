#pragma once
// The TCP sockets of this process's network namespace as they open and close, told by the kernel
// as it happens: a BPF program on the kernel's socket state tracepoint writes each socket that
// enters a counted state (a connect, an accepted child) and each that closes (with its final
// counts and owner) to a ring buffer, which the netstat feed drains at each query and whenever the
// ring is half full; and each run that takes a UDP port. Not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "sys/linux/bpf/tcp_open_record.h"

namespace ondac::sys::bpf {

class TcpOpenEvents {
 public:
  // Loads the program where this process may (BPF rights, the kernel's type information, the
  // process files not forced), through the loader program where it is installed; null, with
  // `reason`, where not.
  static std::unique_ptr<TcpOpenEvents> load(std::string& reason);
  ~TcpOpenEvents();
  TcpOpenEvents(const TcpOpenEvents&) = delete;
  TcpOpenEvents& operator=(const TcpOpenEvents&) = delete;

  // Appends the records written since the last call, oldest first (a record of a socket that is
  // not closing has no owner: its `owner` is all zero). False when some were lost
  // since the last call (the ring was full) or the ring could not be read: sockets may have
  // opened that no record tells.
  // The runs told taking UDP ports go to `udp`.
  bool drain(std::vector<ondara_tcp_close>& out, std::vector<ondara_udp_user>& udp);

  // Whether the runs that take UDP ports are told (the kernel let that program attach).
  bool tells_udp_users() const;

  // Readable (poll) once the ring is half full: it should be drained before the next query.
  int wake_fd() const;

 private:
  struct Impl;
  explicit TcpOpenEvents(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The loader program's work for argument "opens=N": loads the program for the network namespace
// whose inode number is N and sends its link and its two maps' descriptors (or why not) over
// `channel`. Gives the program's exit status.
int serve_tcp_opens(int channel, std::uint32_t netns);

}  // namespace ondac::sys::bpf
