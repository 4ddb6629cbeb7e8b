#pragma once
// What the action handlers reach for one request: the process provider, the action executor, the
// request's time, the store, the caller and the daemon's own pid.

#include <cstdint>
#include <memory>

#include "rpc/caller.hpp"

namespace ondac::platform {
class ProcessProvider;
}
namespace ondac::storage {
class Storage;
}
namespace ondac::actions {
class Executor;
}

namespace ondac::daemon::rpc {

struct ConnectionContext;

struct ActionContext {
  std::shared_ptr<platform::ProcessProvider> provider;
  std::shared_ptr<::ondac::actions::Executor> executor;
  std::uint64_t now = 0;  // seconds since the epoch when the context was built; 0 before 1970
  std::shared_ptr<storage::Storage> storage;
  Caller caller;
  std::int32_t daemon_pid = 0;
};

// The context of one request of `connection`, stamped with the current time.
ActionContext action_context(const ConnectionContext& connection);

}  // namespace ondac::daemon::rpc
