#pragma once
// Network detail (whether traffic is recorded per remote host, and how often the traffic counters
// are read) and the new-network alerts: read by any peer, changed or acknowledged only by the
// installed app or command-line client.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/json_value.hpp"
#include "lib/network.hpp"

namespace ondac {
struct JsonRpcRequest;
struct JsonRpcResponse;
}  // namespace ondac

namespace ondac::daemon {
struct DaemonState;
}

namespace ondac::daemon::rpc {

struct ConnectionContext;

namespace network {
// { network_interval, on } of the state; the caller holds its lock.
Json view(const DaemonState& state);
}  // namespace network

namespace new_networks {

struct AlertKey {
  std::uint64_t at = 0;
  std::string process;
  std::uint32_t asn = 0;
  bool operator==(const AlertKey&) const = default;
};

// An object { at, process, asn } (other keys ignored) or an array [at, process, asn]; none for
// anything else.
std::optional<AlertKey> read_key(const Json& value);

// The alerts, most recently appended first.
JsonRpcResponse newest_first(const std::vector<NewNetworkAlert>& alerts, std::optional<Json> id);

}  // namespace new_networks

asio::awaitable<JsonRpcResponse> get_network_detail(ConnectionContext& context, const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> set_network_detail(ConnectionContext& context, const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_new_networks(ConnectionContext& context, const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> ack_new_networks(ConnectionContext& context, const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
