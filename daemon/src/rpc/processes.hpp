#pragma once
// Questions about individual processes of the latest scored list: the worst ones (or those with
// the most open descriptors), the tree by parent (its text: rpc/process_tree.hpp), one process in
// detail, the threads of one live process, and the processes AI agents left behind. Also what
// other handlers share: the rated form of a process, the lookup by name and the reply for a reused
// pid.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/jsonrpc.hpp"
#include "lib/process.hpp"

namespace ondac::daemon::rpc {

struct ConnectionContext;

// The process record with `rates` added (null when the sample has none).
Json with_rates(const ScoredProcess& process);

// The processes named `name` byte for byte; when there are none, those whose name equals it
// ignoring ASCII letter case. In list order.
std::vector<const ScoredProcess*> processes_named(const std::vector<ScoredProcess>& processes,
                                                  std::string_view name);

// -32005: `pid` now names a run that started at `actual`, not the `expected` one.
JsonRpcResponse identity_mismatch(std::int32_t pid, std::uint64_t expected, std::uint64_t actual,
                                  std::optional<Json> id);

asio::awaitable<JsonRpcResponse> get_processes(ConnectionContext& context,
                                               const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_process_tree(ConnectionContext& context,
                                                  const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_process_detail(ConnectionContext& context,
                                                    const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_process_threads(ConnectionContext& context,
                                                     const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> get_left_behind(ConnectionContext& context,
                                                 const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
