#pragma once
// Bytes per (process name, remote address) since the last flush, at most 256 pairs; traffic of
// further pairs is summed under ("(other)", 0.0.0.0).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/host_traffic.hpp"
#include "traits.hpp"

namespace ondac::daemon::monitor {

// One (process name, remote address, bytes) entry of a pass.
struct HostEntry {
  std::string process;
  std::string remote_ip;
  platform::HostBytes bytes;
  bool operator==(const HostEntry&) const = default;
};

class HostTraffic {
 public:
  static constexpr std::size_t kMaxPairs = 256;
  static constexpr std::string_view kOtherProcess = "(other)";
  static constexpr std::string_view kOtherAddress = "0.0.0.0";

  void add(const std::vector<HostEntry>& entries);
  // One row per held pair, in no defined order; the store is empty afterwards.
  std::vector<storage::HostTrafficRow> drain();
  std::size_t size() const { return held_.size(); }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& k) const noexcept {
      return std::hash<std::string>{}(k.first) * 31U ^ std::hash<std::string>{}(k.second);
    }
  };
  std::unordered_map<std::pair<std::string, std::string>, platform::HostBytes, PairHash> held_;
};

}  // namespace ondac::daemon::monitor
