#pragma once
// Scan correlation: a security scanner's processes summed into one CPU consumer over a stored
// history window, and the processes whose disk activity rose and fell with it.

#include <asio/awaitable.hpp>

namespace ondac {
struct JsonRpcRequest;
struct JsonRpcResponse;
}  // namespace ondac

namespace ondac::daemon::rpc {

struct ConnectionContext;

inline constexpr std::size_t kMaxScanners = 32;

asio::awaitable<JsonRpcResponse> get_scan_correlation(ConnectionContext& context, const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
