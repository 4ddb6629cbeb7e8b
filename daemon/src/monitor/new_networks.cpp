/*
 * Judges each flush of traffic rows against an in-memory map of process and AS pairs. The first
 * check fills the map from stored history; each check that has a map then works out whether
 * learning still holds alerts back, drops pairs older than the look-back, and records the pairs of
 * its rows. Recording goes on while alerts are held, so what was met during learning is already
 * known when they start.
 */
#include "monitor/new_networks.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "monitor/sampler.hpp"
#include "storage/mod.hpp"
#include "storage/settings.hpp"
#include "sync/await_reply.hpp"
#include "sync/oneshot.hpp"

namespace ondac::daemon::monitor {
namespace {

constexpr std::string_view kNewNetworksTarget = "ondacd::monitor::new_networks";

template <class T>
asio::awaitable<Result<T, storage::StorageError>> new_networks_store(storage::Reply<T> reply) {
  co_return storage::Storage::settle<T, storage::StorageError>(co_await sync::await_reply(std::move(reply)));
}

}  // namespace

NetworkPairs baseline(const geo::GeoLookup& geo, const std::vector<storage::HostPair>& rows) {
  NetworkPairs map;
  for (const auto& row : rows) {
    const auto address = geo::IpAddress::parse(row.remote_ip);
    if (!address) continue;
    const auto match = geo.lookup(*address);
    if (!match || !match->asn) continue;
    // Several addresses can lead to the same AS, in any row order: buckets 900 and then 600 leave
    // 900.
    auto [it, added] = map.try_emplace({row.process, *match->asn}, row.last_bucket);
    if (!added) it->second = std::max(it->second, row.last_bucket);
  }
  return map;
}

std::optional<std::uint64_t> read_learning_start(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses a value that would wrap: 18446744073709551616 gives none instead of 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The reference arguments are used after suspension points, so the caller must keep them alive
// until the coroutine finishes.
asio::awaitable<std::vector<NewNetworkAlert>> NewNetworks::check(const std::vector<storage::HostTrafficRow>& rows,
                                                                 std::uint64_t now, storage::Storage& store,
                                                                 const geo::GeoLookup& geo, Runner runner) {
  std::vector<NewNetworkAlert> alerts;
  if (rows.empty()) co_return alerts;
  // Clamped at 0, because an early clock value would otherwise wrap to a huge start.
  const std::uint64_t since = now > kNetworkLookBackSecs ? now - kNetworkLookBackSecs : 0;

  if (!map_) {
    // On a failed read the map stays absent, so the next check tries the history again.
    auto history = co_await new_networks_store(store.host_pairs(since));
    if (!history) {
      log::warn(kNewNetworksTarget,
                fmt::format("New-network check skipped, host history unreadable: {}", history.error().message()));
      co_return alerts;
    }
    if (!runner) {
      map_ = baseline(geo, *history);
    } else {
      auto [sender, receiver] = sync::oneshot<NetworkPairs>();
      // std::function needs a copyable callable, so the job holds the sender and the rows through
      // shared pointers. The map itself is assigned only after the await, by this coroutine and
      // not by the job.
      auto shared_sender = std::make_shared<sync::OneShotSender<NetworkPairs>>(std::move(sender));
      auto rows_read = std::make_shared<std::vector<storage::HostPair>>(std::move(*history));
      runner([&geo, rows_read, shared_sender] { shared_sender->send(baseline(geo, *rows_read)); });
      auto built = co_await sync::await_reply(std::move(receiver));
      if (!built) co_return alerts;  // the pool is gone: the daemon is stopping
      map_ = std::move(*built);
    }
  }

  // Starts as held, so an unreadable learning start silences the alerts while the rows below are
  // still recorded.
  bool held = true;
  auto stored = co_await new_networks_store(store.network_learning_since(now));
  if (!stored) {
    log::warn(kNewNetworksTarget,
              fmt::format("New-network alerts held, learning start unreadable: {}", stored.error().message()));
  } else {
    std::uint64_t start = now;
    if (*stored) {
      if (auto read = read_learning_start(**stored)) {
        start = *read;
      } else {
        // Taking "now" at every check would hold the alerts for ever: learning restarts now,
        // once, and the alerts resume a day later.
        log::warn(kNewNetworksTarget, "New-network learning start unreadable, learning restarts now",
                  {{"stored", **stored}});
        auto rewritten = co_await new_networks_store(
            store.set_setting(std::string(storage::settings::kNetworkLearningSince), std::to_string(now)));
        if (!rewritten) {
          log::warn(kNewNetworksTarget,
                    fmt::format("New-network learning start not stored: {}", rewritten.error().message()));
        }
      }
    }
    // Saturates instead of wrapping, as a wrapped end would lie in the past and release the alerts
    // early. A start of 1000000 holds them through 1086399 and releases them at 1086400.
    const std::uint64_t until = start > std::numeric_limits<std::uint64_t>::max() - kNetworkLearningSecs
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : start + kNetworkLearningSecs;
    held = now < until;
  }

  // Runs before the rows are recorded, so a pair last seen before the look-back counts as new
  // again.
  std::erase_if(*map_, [&](const auto& entry) { return entry.second < since; });
  const std::uint64_t bucket = now / 300 * 300;
  for (const auto& row : rows) {
    if (is_unnamed(row.process)) continue;
    const auto address = geo::IpAddress::parse(row.remote_ip);
    if (!address) continue;
    const auto match = geo.lookup(*address);
    if (!match || !match->asn) continue;
    // Refreshes the bucket of a known pair and reports an addition only for an absent one, so a
    // pair repeated within the rows alerts once.
    auto [it, added] = map_->insert_or_assign({row.process, *match->asn}, bucket);
    (void)it;
    if (added && !held) alerts.push_back(NewNetworkAlert{now, row.process, *match->asn, match->org});
  }
  co_return alerts;
}

}  // namespace ondac::daemon::monitor
