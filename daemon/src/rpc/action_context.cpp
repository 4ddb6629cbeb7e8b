/*
 * Builds the context an action runs with from its connection, and reads the wall clock in whole
 * seconds.
 */
#include "rpc/action_context.hpp"

#include <chrono>

#include "rpc/context.hpp"

namespace ondac::daemon::rpc {

std::uint64_t now_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// The connection's `services` must be set. The time is read once, here, so it marks when the
// context was built.
ActionContext action_context(const ConnectionContext& connection) {
  const Services& services = *connection.services;
  return ActionContext{services.provider, services.executor, services.epoch_now(),
                       services.storage,  connection.caller,  services.daemon_pid};
}

}  // namespace ondac::daemon::rpc
