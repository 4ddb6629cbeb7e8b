#pragma once
// Queries of the machine's latest readings: system state, CPU breakdown, memory pressure and the
// live connections.

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace ondac {
struct JsonRpcRequest;
struct JsonRpcResponse;
struct SystemState;
}  // namespace ondac

namespace ondac::daemon::rpc {

struct ConnectionContext;

// The memory object of one system state: the RAM counters, free RAM (never below 0), the used
// share in percent, the thermal state and the optional sensor readings.
nlohmann::json memory_pressure(const SystemState& system);

asio::awaitable<JsonRpcResponse> get_system_state(ConnectionContext& context,
                                                  const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_cpu_breakdown(ConnectionContext& context,
                                                   const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_memory_pressure(ConnectionContext& context,
                                                     const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_connections(ConnectionContext& context,
                                                 const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
