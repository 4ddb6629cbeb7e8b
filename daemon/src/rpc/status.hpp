#pragma once
// The daemon's health and settings at a glance: the status reply.

#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lib/version.hpp"
#include "spine/collector.hpp"

namespace ondac {
struct JsonRpcRequest;
struct JsonRpcResponse;
}  // namespace ondac

namespace ondac::daemon {
struct DaemonState;
}

namespace ondac::daemon::rpc {

struct ConnectionContext;

inline constexpr std::string_view kDaemonVersion = kOndaraVersion;

// The status object of `state` with ages measured at the monotonic `now`; the caller holds the
// state's lock.
nlohmann::json status_value(const DaemonState& state, Instant now);

asio::awaitable<JsonRpcResponse> get_status(ConnectionContext& context, const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
