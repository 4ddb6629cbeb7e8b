#pragma once
// Byte counters of the machine's network interfaces.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace ondac::sys {

struct InterfaceCounters {
  std::uint32_t index = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  bool operator==(const InterfaceCounters&) const = default;
};

// The interfaces that are up and not loopback, with their 64-bit counters. The error is a text.
Result<std::vector<InterfaceCounters>, std::string> read_interface_counters();

// The same over one netlink socket kept open from reading to reading, the links listed again only
// when one came, went or changed (the counters alone are asked for in between). Thread-safe.
class InterfaceCountersReader {
 public:
  InterfaceCountersReader();
  ~InterfaceCountersReader();
  InterfaceCountersReader(const InterfaceCountersReader&) = delete;
  InterfaceCountersReader& operator=(const InterfaceCountersReader&) = delete;
  Result<std::vector<InterfaceCounters>, std::string> read();
  // The readings that listed the links (tests).
  std::uint64_t link_dumps() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondac::sys
