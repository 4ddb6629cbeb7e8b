#pragma once
// The network records' values the views and the settings use: connection ids, places of
// addresses, traffic rows, the network scan interval, which new-network alert to announce.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// "412-192.0.2.10:443-51234": protocol and state are not part of it, so ids can repeat.
std::string id_of(const ConnectionSnapshot& c);

// How often the daemon reads per-process network statistics: Auto or a number of seconds.
struct NetworkInterval {
  std::optional<std::int64_t> seconds;  // absent: auto
  static NetworkInterval automatic() { return {}; }
  static NetworkInterval every(std::int64_t s) { return {s}; }
  bool operator==(const NetworkInterval&) const = default;

  std::string label() const;  // "Auto", "15 s"
  std::string json() const;   // "\"auto\"" or the number
  // The JSON text found under "network_interval" ("auto" or a whole number); nothing for any
  // other value, including a number past Int64.
  static std::optional<NetworkInterval> from_json(std::string_view json);
};

// Announces each new-network alert once, never those there before the caller started.
class NewNetworkNotice {
 public:
  std::optional<NewNetworkAlert> update(const std::optional<NewNetworkAlert>& latest);

 private:
  bool started_ = false;
  std::optional<std::uint64_t> newest_at_;
};

}  // namespace ondara::model
