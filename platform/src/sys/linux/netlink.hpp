#pragma once
// A netlink socket that sends one request and reads the replies of a dump.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace ondac::sys::netlink {

// Opens a socket of the protocol, sends the request, and hands each received buffer to on_buffer
// until it returns true (the dump is done). Gives an errno on failure.
Result<bool, int> dump(int protocol, std::span<const std::uint8_t> request,
                       const std::function<bool(std::span<const std::uint8_t>)>& on_buffer);

// The same over one socket kept open from dump to dump, which spares the socket's opening, set-up
// and closing at each. It is closed after a dump that did not end as on_buffer says (a failure, a
// timeout) or that the caller calls failed (`close`), so that no reply of an unfinished dump can be
// read as a reply of the next. Not thread-safe.
class DumpSocket {
 public:
  explicit DumpSocket(int protocol) : protocol_(protocol) {}
  ~DumpSocket();
  DumpSocket(const DumpSocket&) = delete;
  DumpSocket& operator=(const DumpSocket&) = delete;

  Result<bool, int> dump(std::span<const std::uint8_t> request,
                         const std::function<bool(std::span<const std::uint8_t>)>& on_buffer);
  void close();

 private:
  int protocol_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace ondac::sys::netlink
