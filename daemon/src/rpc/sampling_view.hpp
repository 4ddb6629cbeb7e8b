#pragma once
// The sampling periods as clients see them: the `sampling` member of the status reply and the
// answer of a sampling change.

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace ondac {
struct JsonRpcResponse;
}

namespace ondac::daemon {
struct DaemonState;
struct SharedState;
}  // namespace ondac::daemon

namespace ondac::storage {
class Storage;
}

namespace ondac::daemon::rpc {
struct Caller;
struct SettingWriters;
}  // namespace ondac::daemon::rpc

namespace ondac::daemon::rpc::sampling {

// The period of the process pass while a client subscribes or investigates, in seconds.
inline constexpr std::uint64_t kDiagnosticSecs = 1;

// {"diagnostic_secs", "process_secs", "system_secs"}; the caller holds the state's lock.
nlohmann::json view(const DaemonState& state);

// The app or the command-line client changes the periods: stored, then set in the state, then
// answered as `view` of the updated state.
asio::awaitable<JsonRpcResponse> set(SharedState& state, storage::Storage& store,
                                     SettingWriters& writers, const nlohmann::json& params,
                                     const Caller& caller, std::optional<nlohmann::json> id);

}  // namespace ondac::daemon::rpc::sampling
