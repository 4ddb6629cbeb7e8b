#pragma once
// A close look at one live process, read from the system at the moment of the request: its
// cumulative counters, its descriptor count and up to 500 of its open files and sockets.

#include <asio/awaitable.hpp>

namespace ondac {
struct JsonRpcRequest;
struct JsonRpcResponse;
}  // namespace ondac

namespace ondac::daemon::rpc {

struct ConnectionContext;

inline constexpr std::size_t kInspectFileLimit = 500;

asio::awaitable<JsonRpcResponse> get_process_inspect(ConnectionContext& context, const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
