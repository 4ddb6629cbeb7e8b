#pragma once
// Why the machine is slow now: at most five causes from the latest readings (running hot, memory
// short, the GPU busy, processes past a threshold), each with its worst processes and its raw
// figures, and the limits of that answer. A pure read of the shared state.

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace ondac {
struct JsonRpcRequest;
struct JsonRpcResponse;
}  // namespace ondac

namespace ondac::daemon {
struct DaemonState;
}

namespace ondac::daemon::rpc {

struct ConnectionContext;

namespace diagnosis {

// The diagnosis of `state` (read-locked by the caller), as its reply value.
nlohmann::json diagnosis(const DaemonState& state);

}  // namespace diagnosis

asio::awaitable<JsonRpcResponse> get_diagnosis(ConnectionContext& context, const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
