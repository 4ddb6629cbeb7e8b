#include "rpc/action_context.hpp"

#include <chrono>

#include "rpc/context.hpp"

namespace ondac::daemon::rpc {

ActionContext action_context(const ConnectionContext& connection) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const auto& services = *connection.services;
  return ActionContext{services.provider, services.executor, secs > 0 ? static_cast<std::uint64_t>(secs) : 0,
                       services.storage,  connection.caller,  services.daemon_pid};
}

}  // namespace ondac::daemon::rpc
