#pragma once
// What the action handlers receive: the services they act through, the caller, the time of the
// request and the daemon's own pid. Built afresh for each request.

#include <cstdint>
#include <memory>

#include "rpc/caller.hpp"

namespace ondac::platform {
class ProcessProvider;
}

namespace ondac::storage {
class Storage;
}

namespace ondac::daemon::rpc {

class ActionExecutor;
struct ConnectionContext;

struct ActionContext {
  std::shared_ptr<platform::ProcessProvider> provider;
  std::shared_ptr<ActionExecutor> executor;
  std::uint64_t now = 0;  // seconds since 1970; 0 when the clock reads before 1970
  std::shared_ptr<storage::Storage> storage;
  Caller caller;
  std::int32_t daemon_pid = 0;
};

// New shared references to the provider, executor and store, a copy of the caller, the current
// epoch second and the daemon's pid.
ActionContext action_context(const ConnectionContext& context);

}  // namespace ondac::daemon::rpc
