#pragma once
// New networks: a process that reaches an autonomous system it has not used in the last seven
// days raises an alert. The check runs in every host-traffic flush, before the flush's rows are
// stored, so they are judged only against earlier history; during the first day after learning
// starts it learns and raises nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "geo/geo.hpp"
#include "lib/network.hpp"
#include "storage/host_traffic.hpp"

namespace ondac::storage {
class Storage;
}

namespace ondac::daemon::monitor {

// (process name, AS number) -> the latest five-minute bucket start in which the pair was seen.
using NetworkPairs = std::map<std::pair<std::string, std::uint32_t>, std::uint64_t>;

inline constexpr std::uint64_t kNetworkLookBackSecs = 604'800;
inline constexpr std::uint64_t kNetworkLearningSecs = 86'400;

// The pairs of the stored history: rows whose address does not read or has no AS are skipped;
// addresses of one AS collapse into one pair with the latest bucket.
NetworkPairs baseline(const geo::GeoLookup& geo, const std::vector<storage::HostPair>& rows);

// The stored learning start: an unsigned decimal number, one leading "+" allowed; none otherwise.
std::optional<std::uint64_t> read_learning_start(std::string_view text);

class NewNetworks {
 public:
  // Runs a job on the blocking worker pool; empty: on the calling task.
  using Runner = std::function<void(std::function<void()>)>;

  // The alerts of these rows, in row order: at most one per process and AS. The first check
  // builds the baseline of a week of stored pairs on `runner` (a hundred thousand pairs take a
  // few hundred milliseconds, too long for the event loop).
  asio::awaitable<std::vector<NewNetworkAlert>> check(const std::vector<storage::HostTrafficRow>& rows,
                                                      std::uint64_t now, storage::Storage& store,
                                                      const geo::GeoLookup& geo, Runner runner = {});
  const std::optional<NetworkPairs>& pairs() const { return map_; }

 private:
  std::optional<NetworkPairs> map_;  // absent until a history read succeeds
};

}  // namespace ondac::daemon::monitor
