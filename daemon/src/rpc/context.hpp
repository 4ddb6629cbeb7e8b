#pragma once
// What a request handler reaches: the daemon-wide services shared by every connection, and the
// per-connection state (the caller, the push subscription, the restart request, the diagnose
// slot). The connection loop owns one `ConnectionContext` per connection and hands it to the
// dispatcher with each request line.

#include <cstdint>
#include <memory>
#include <utility>

#include "rpc/caller.hpp"
#include "rpc/diagnose_slot.hpp"
#include "state_lock.hpp"
#include "sync/cancellation.hpp"

namespace ondac::platform {
class ProcessProvider;
class PathProber;
}  // namespace ondac::platform

namespace ondac::storage {
class Storage;
}

namespace ondac::daemon::rpc {

// Runs the process actions of the action handlers. Its operations arrive with those handlers.
class ActionExecutor {
 public:
  virtual ~ActionExecutor() = default;
};

// Runs the native sampling and file-usage helpers (rpc/sample_service.hpp).
class SampleService;

// Built once by the server and shared by every connection. A null member is a service this
// daemon does not offer (yet); the handlers that need it are not served.
struct Services {
  std::shared_ptr<platform::ProcessProvider> provider;
  std::shared_ptr<ActionExecutor> executor;
  std::shared_ptr<platform::PathProber> prober;
  std::shared_ptr<SharedState> state;
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<SampleService> sampler;
  sync::CancellationToken shutdown;  // the daemon's; an accepted restart cancels it
  std::int32_t daemon_pid = 0;
};

struct ConnectionContext {
  ConnectionContext(std::shared_ptr<const Services> services, Caller caller, DiagnoseSender events)
      : services(std::move(services)), caller(std::move(caller)), diagnose(std::move(events)) {}
  ConnectionContext(const ConnectionContext&) = delete;
  ConnectionContext& operator=(const ConnectionContext&) = delete;

  std::shared_ptr<const Services> services;
  Caller caller;  // fixed at admission
  // Set by Subscribe, cleared by Unsubscribe: the loop forwards push events while it is set.
  bool subscribed = false;
  // Set by an accepted Restart: once the reply line is written in full, the loop cancels the
  // shutdown token.
  bool restart = false;
  DiagnoseSlot diagnose;
};

}  // namespace ondac::daemon::rpc
