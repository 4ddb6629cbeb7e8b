#pragma once
// What a request handler reaches: the daemon-wide services shared by every connection, and the
// per-connection state (the caller, the push subscription, the restart request, the diagnose
// slot). The connection loop owns one `ConnectionContext` per connection and hands it to the
// dispatcher with each request line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "geo/geo.hpp"
#include "path/plan.hpp"
#include "rpc/caller.hpp"
#include "rpc/connection_table.hpp"
#include "rpc/diagnose_slot.hpp"
#include "rpc/line_budget.hpp"
#include "rpc/peer_warnings.hpp"
#include "rpc/process_tree.hpp"
#include "rpc/reply_budget.hpp"
#include "rpc/view_lines.hpp"
#include "rpc/view_spec.hpp"
#include "spine/state_lock.hpp"
#include "sync/async_mutex.hpp"
#include "sync/cancellation.hpp"

namespace ondac::platform {
class ProcessProvider;
class PathProber;
}  // namespace ondac::platform

namespace ondac::storage {
class Storage;
}

namespace ondac::actions {
class Executor;
class WorkerPool;
}  // namespace ondac::actions

namespace ondac::daemon::rpc {

namespace actions {
struct RefusalCounts;
}

// Runs the native sampling and file-usage helpers (rpc/sample_service.hpp).
class SampleService;

// Seconds since 1970 from the wall clock; 0 when the clock reads before 1970.
std::uint64_t now_epoch();

// One writer at a time for each stored setting that is read, stored and then assigned: without
// it two requests at once could revert a value the later one never named, or leave the store and
// the state apart. Used as exclusive locks (write guards only); never held with the state lock.
struct SettingWriters {
  sync::RwLock sampling;
  sync::RwLock build_warning;
};

// Built once by the server and shared by every connection. A null member is a service this
// daemon does not offer (yet); the handlers that need it are not served.
struct Services {
  std::shared_ptr<platform::ProcessProvider> provider;
  std::shared_ptr<::ondac::actions::Executor> executor;
  // The executor's own two threads: an action may block for a tool's whole time limit.
  std::shared_ptr<::ondac::actions::WorkerPool> action_pool;
  std::shared_ptr<platform::PathProber> prober;
  std::shared_ptr<SharedState> state;
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<SampleService> sampler;
  sync::CancellationToken shutdown;  // the daemon's; an accepted restart cancels it
  std::int32_t daemon_pid = 0;
  std::shared_ptr<SettingWriters> setting_writers = std::make_shared<SettingWriters>();
  // Runs work on the blocking worker pool (the history replies are written there); none runs it
  // in place.
  std::function<void(std::function<void()>)> worker;
  // The wall clock of the history and watch requests; none reads `now_epoch`. Tests fix it.
  std::function<std::uint64_t()> epoch_clock;

  std::uint64_t epoch_now() const { return epoch_clock ? epoch_clock() : now_epoch(); }
  // How long a terminated process has before the SIGKILL follow-up; shorter in tests.
  std::chrono::milliseconds kill_delay{5000};
  std::uint32_t uid_min = 1000;  // below it: system accounts (UID_MIN of login.defs)
  // The geo service; empty: lookups answer nothing. The daemon passes the installed pack, opened
  // at first use.
  daemon::geo::GeoHandle geo;
  // Serialises SetNetworkDetail calls: each writes the store, then the state.
  std::shared_ptr<sync::AsyncMutex> network_detail_mutex = std::make_shared<sync::AsyncMutex>();
  // Requests read but whose reply is not yet written in full; the server waits for them, within
  // its stop budget, so that a run ended by the stop still reaches its caller.
  std::shared_ptr<std::atomic<std::size_t>> replies_in_flight = std::make_shared<std::atomic<std::size_t>>(0);
  // Set by an accepted Restart before it cancels the shutdown token: the daemon then starts again
  // once it has stopped, unless a service manager does that for it.
  std::shared_ptr<std::atomic<bool>> restart_requested = std::make_shared<std::atomic<bool>>(false);
  // What the request lines still being read hold, over all connections: the line idle longest
  // makes room for another, and one idle past the limit is dropped.
  std::shared_ptr<LineBudget> partial_lines = std::make_shared<LineBudget>(kPartialLineBudget);
  // What the replies still waiting for their readers hold, over all connections: the one that
  // waited longest makes room for another.
  std::shared_ptr<ReplyBudget> unwritten_replies = std::make_shared<ReplyBudget>(kReplyBudget);
  // The process tree's text for the latest list, written once for every reply that reads it.
  std::shared_ptr<ProcessTreeTexts> process_trees = std::make_shared<ProcessTreeTexts>();
  // The warnings any admitted peer can raise once a connection or once a request, each kind
  // spaced over all connections.
  std::shared_ptr<PeerWarnings> peer_warnings = std::make_shared<PeerWarnings>();
  // When the refusals the store counted are written into their rows; none leaves them to the
  // store's next write of the log, its next read or its close.
  std::shared_ptr<actions::RefusalCounts> refusal_counts;
  // The connections being served: when descriptors run out, the one idle longest makes room.
  std::shared_ptr<ConnectionTable> connections = std::make_shared<ConnectionTable>();
  // The ProcessView lines of the last snapshots, made once for every connection with the same view.
  std::shared_ptr<ViewLines> view_lines = std::make_shared<ViewLines>();
  // The network diagnose. Prober calls and name lookups run on a pool of their own, so that a
  // trace or a slow query never holds up the sampling pass; none runs them in place.
  ::ondac::daemon::path::Pool probe_pool;
  ::ondac::daemon::path::NameLookup names;
  ::ondac::daemon::path::DnsSettings dns;
  // StartDiagnose's plan, but for the trace flag the caller gives; tests shorten it.
  ::ondac::daemon::path::ProbePlan plan;
  std::shared_ptr<::ondac::daemon::path::EchoIds> echo_ids = std::make_shared<::ondac::daemon::path::EchoIds>();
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
  // Set by SetProcessView, emptied by Unsubscribe: while it holds a spec, process snapshots reach
  // this connection as its projection (ProcessView) instead of whole.
  std::optional<process_view::ViewSpec> view;
};

}  // namespace ondac::daemon::rpc
