#pragma once
// The RPC server: owns the daemon's socket, admits peers by their kernel credentials, tells the
// app and the command-line client from other callers, and runs one task per admitted connection.

#include <atomic>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "path/plan.hpp"
#include "rpc/listener.hpp"
#include "rpc/peer.hpp"
#include "sync/cancellation.hpp"

namespace ondac {
struct PushEvent;
}
namespace ondac::platform {
class ProcessProvider;
class PathProber;
}
namespace ondac::storage {
class Storage;
}
namespace ondac::sync {
template <class T>
class BroadcastSender;
}

namespace ondac::daemon {
struct SharedState;
}

namespace ondac::daemon::rpc {

class LineBudget;
class PeerWarnings;
class ReplyBudget;

class RpcServer {
 public:
  // Keeps the listener and the shared services; the peer policy starts as "root and the daemon's
  // own effective uid, no group" until `set_peer_policy`. `blocking` runs the user-database and
  // /proc look-ups of each new peer, off the event loop.
  RpcServer(Listener listener, std::shared_ptr<SharedState> state,
            std::shared_ptr<storage::Storage> storage,
            std::shared_ptr<platform::ProcessProvider> processes,
            const sync::BroadcastSender<PushEvent>& push, sync::CancellationToken shutdown,
            asio::any_io_executor blocking);
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;
  ~RpcServer();

  void set_peer_policy(PeerPolicy policy);
  const PeerPolicy& peer_policy() const;

  // How often a failing accept is said in the log at most (ten seconds; tests shorten it).
  void set_accept_warning_period(std::chrono::milliseconds period);

  // The network diagnose's prober and its DNS comparison settings; without a prober its methods
  // are not served.
  void set_network_diagnose(std::shared_ptr<platform::PathProber> prober, ::ondac::daemon::path::DnsSettings dns);

  // At start-up, before any run: removes the native diagnostics' report directories that a killed
  // daemon of this user left unpublished (see sample::remove_unpublished_reports).
  static void remove_unpublished_reports();

  // Set once an accepted Restart has cancelled the shutdown token (after its reply was written).
  std::shared_ptr<const std::atomic<bool>> restart_requested() const;

  // Replaces the bound on the bytes that unfinished request lines hold over all connections
  // (tests use a small one and watch it).
  void set_partial_line_budget(std::shared_ptr<LineBudget> budget);

  // Replaces the bound on the bytes that replies waiting for their readers hold over all
  // connections (tests use a small one and watch it).
  void set_reply_budget(std::shared_ptr<ReplyBudget> budget);

  // Replaces the spacing of the warnings a peer can raise once a connection or a request (tests
  // give it their own clock).
  void set_peer_warnings(std::shared_ptr<PeerWarnings> warnings);

  // The accept loop, on the calling task's executor: logs "RPC server listening", accepts until
  // the shutdown token is cancelled, then closes the listener ("RPC server shutting down").
  // Connections already running are not stopped; they end with their peers.
  static asio::awaitable<void> run(std::unique_ptr<RpcServer> server);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondac::daemon::rpc
