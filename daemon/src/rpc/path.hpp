#pragma once
// The network diagnose methods: StartDiagnose starts a path run for the calling connection,
// CompareDns asks every resolver the same name at once, GetNetworkPaths tells the tunnels and the
// route to a target. Any admitted peer may call them.

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "lib/json_value.hpp"
#include "lib/result.hpp"

namespace ondac {
struct JsonRpcRequest;
struct JsonRpcResponse;
}  // namespace ondac

namespace ondac::daemon::rpc {

struct ConnectionContext;

namespace path {

// `params.target` trimmed, when it passes the host-name rule; else the error text.
Result<std::string, std::string> target(const Json& params);

// `run`: a JSON integer 0 to 2^64-1; anything else gives 1.
std::uint64_t run_number(const Json& params);

}  // namespace path

asio::awaitable<JsonRpcResponse> start_diagnose(ConnectionContext& context, const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> compare_dns(ConnectionContext& context, const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_network_paths(ConnectionContext& context, const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
