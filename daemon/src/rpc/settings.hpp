#pragma once
// The user settings a client reads and changes at run time: the action switches, the action log,
// the sampling periods and the parallel-builds warning. A change is stored first and applied to
// the shared state second, so a restart keeps it and a failed store leaves the state as it was.

#include <optional>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace ondac {
struct JsonRpcResponse;
}

namespace ondac::daemon {
struct SharedState;
}

namespace ondac::storage {
class Storage;
}

namespace ondac::daemon::rpc {

struct ActionContext;
struct Caller;
struct SettingWriters;

namespace actions {

// {"caller", "settings": {kind: {"cli", "enabled"}}} for all five kinds.
asio::awaitable<JsonRpcResponse> get_settings(ActionContext context,
                                              std::optional<nlohmann::json> id);
// The app only; answers as `get_settings` after the change.
asio::awaitable<JsonRpcResponse> set_settings(ActionContext context, const nlohmann::json& params,
                                              std::optional<nlohmann::json> id);
// The newest entries, newest first: `limit` (default 50, at most 500).
asio::awaitable<JsonRpcResponse> get_log(ActionContext context, const nlohmann::json& params,
                                         std::optional<nlohmann::json> id);

}  // namespace actions

namespace builds {

// {"min_builds", "min_minutes", "warning"}; never fails.
asio::awaitable<JsonRpcResponse> get(SharedState& state, std::optional<nlohmann::json> id);
// The app or the command-line client; answers as `get` after the change.
asio::awaitable<JsonRpcResponse> set(SharedState& state, storage::Storage& store,
                                     SettingWriters& writers, const nlohmann::json& params,
                                     const Caller& caller, std::optional<nlohmann::json> id);

}  // namespace builds

}  // namespace ondac::daemon::rpc
