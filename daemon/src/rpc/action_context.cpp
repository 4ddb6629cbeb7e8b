#include "rpc/action_context.hpp"

#include <chrono>

#include "rpc/context.hpp"

namespace ondac::daemon::rpc {

std::uint64_t now_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

ActionContext action_context(const ConnectionContext& context) {
  const Services& services = *context.services;
  ActionContext out;
  out.provider = services.provider;
  out.executor = services.executor;
  out.now = services.epoch_now();
  out.storage = services.storage;
  out.caller = context.caller;
  out.daemon_pid = services.daemon_pid;
  return out;
}

}  // namespace ondac::daemon::rpc
