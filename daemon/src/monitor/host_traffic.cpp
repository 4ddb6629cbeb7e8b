/*
 * Sums traffic by process and address between drains, folding new pairs into one shared row once
 * the table is full.
 */
#include "monitor/host_traffic.hpp"

namespace ondac::daemon::monitor {

void HostTraffic::add(const std::vector<HostEntry>& entries) {
  for (const auto& e : entries) {
    // Idle entries must not use up a slot.
    if (e.bytes.bytes_in == 0 && e.bytes.bytes_out == 0) continue;
    std::pair<std::string, std::string> key{e.process, e.remote_ip};
    auto it = held_.find(key);
    if (it == held_.end()) {
      // Pairs already held keep their own rows; the shared row can be entry 257.
      if (held_.size() >= kMaxPairs) key = {std::string(kOtherProcess), std::string(kOtherAddress)};
      it = held_.try_emplace(std::move(key)).first;
    }
    it->second.add(e.bytes.bytes_in, e.bytes.bytes_out);
  }
}

std::vector<storage::HostTrafficRow> HostTraffic::drain() {
  std::vector<storage::HostTrafficRow> rows;
  rows.reserve(held_.size());
  for (auto& [key, bytes] : held_) {
    rows.push_back(storage::HostTrafficRow{key.first, key.second, bytes.bytes_in, bytes.bytes_out});
  }
  held_.clear();
  return rows;
}

}  // namespace ondac::daemon::monitor
