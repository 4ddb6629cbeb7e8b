#pragma once
// Bytes exchanged per (process name, remote address) in five-minute buckets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.hpp"
#include "storage/error.hpp"

namespace ondac::storage {

class Connection;

// One (process name, remote address) pair of the traffic held since the last drain.
struct HostTrafficRow {
  std::string process;
  std::string remote_ip;  // as the platform reports it; stored in its standard text form
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  bool operator==(const HostTrafficRow&) const = default;
};

// The bytes of one (process, remote address) pair summed over a range.
struct HostTrafficTotal {
  std::string process;
  std::string remote_ip;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  bool operator==(const HostTrafficTotal&) const = default;
};

// A pair seen since some time, with the start of its latest bucket.
struct HostPair {
  std::string process;
  std::string remote_ip;
  std::uint64_t last_bucket = 0;
  bool operator==(const HostPair&) const = default;
};

namespace host_traffic {

// The standard text of an address: the dotted quad for IPv4, the canonical compressed form for
// IPv6, so that one host is one key however the reader spelled it. A text that is no address is
// kept as it is.
std::string canonical_address(std::string_view text);

// Adds the rows' bytes to the bucket's stored totals. One transaction.
Result<std::monostate, SqliteError> store(Connection& c, const std::vector<HostTrafficRow>& rows,
                                          std::uint64_t bucket);

// Buckets overlapping [since, until]; one process or all; largest total first, then process and
// address; at most `limit` pairs.
Result<std::vector<HostTrafficTotal>, SqliteError> totals(Connection& c,
                                                          const std::optional<std::string>& process,
                                                          std::uint64_t since, std::uint64_t until,
                                                          std::uint64_t limit);
// Every pair with a bucket at or after `since`, in no defined order.
Result<std::vector<HostPair>, SqliteError> pairs(Connection& c, std::uint64_t since);

}  // namespace host_traffic
}  // namespace ondac::storage
