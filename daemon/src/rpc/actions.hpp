#pragma once
// ApplyAction: the one request that changes other processes or the machine. It checks the caller,
// the user's settings, the target's identity and its protection, runs the action on the action
// pool, logs every attempt that reaches a decision and, for terminate, follows up with SIGKILL
// when the same run still lives after the delay.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/jsonrpc.hpp"
#include "rpc/action_context.hpp"
#include "rpc/peer_warnings.hpp"
#include "storage/actions.hpp"

namespace ondac::actions {
class WorkerPool;
}

namespace ondac::daemon::rpc::actions {

inline constexpr std::uint64_t kKillAfterSecs = 5;

// The refusals the store counts without writing (see `storage::actions::kBurstSecs`) are written
// into their rows at the latest this long after the first of them, flood or not.
struct RefusalCounts {
  std::chrono::milliseconds delay{std::chrono::seconds(storage::actions::kBurstSecs)};
  std::atomic<bool> due{false};  // a write is on its way
};

// What the handler needs beside its context: where the executor runs, how long a terminated
// process has before the SIGKILL, and what the protection rule compares with.
struct ApplyRuntime {
  std::shared_ptr<ondac::actions::WorkerPool> pool;
  std::chrono::milliseconds kill_delay{kKillAfterSecs * 1000};
  std::uint32_t uid_min = 1000;
  std::vector<std::string> installed;  // the app's and the command-line client's paths
  // Spaces "Action refused" over all connections; none says each.
  std::shared_ptr<PeerWarnings> warnings;
  // None leaves the counts to the store's next write or read.
  std::shared_ptr<RefusalCounts> counts;
};

asio::awaitable<JsonRpcResponse> apply(ActionContext context, Json params, std::optional<Json> id,
                                       ApplyRuntime runtime);

// The dispatcher's entry: the context and runtime from the connection's services.
asio::awaitable<JsonRpcResponse> apply_action(ConnectionContext& connection, const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc::actions
