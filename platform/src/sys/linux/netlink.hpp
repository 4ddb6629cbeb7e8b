#pragma once
// A netlink socket that sends one request and reads the replies of a dump.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "lib/result.hpp"

namespace ondac::sys::netlink {

// Opens a socket of the protocol, sends the request, and hands each received buffer to on_buffer
// until it returns true (the dump is done). Gives an errno on failure.
Result<bool, int> dump(int protocol, std::span<const std::uint8_t> request,
                       const std::function<bool(std::span<const std::uint8_t>)>& on_buffer);

}  // namespace ondac::sys::netlink
