#include "rpc/server.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "actions/executor.hpp"
#include "actions/pool.hpp"
#include "lib/log.hpp"
#include "lib/push.hpp"
#include "rpc/actions.hpp"
#include "rpc/connection.hpp"
#include "rpc/connection_table.hpp"
#include "rpc/context.hpp"
#include "rpc/identity.hpp"
#include "rpc/off_loop.hpp"
#include "rpc/sample.hpp"
#include "rpc/sample_service.hpp"
#include "rpc/spaced_warning.hpp"
#include "spine/state.hpp"
#include "spine/state_lock.hpp"
#include "sync/await_reply.hpp"
#include "sync/broadcast.hpp"
#include "sync/oneshot.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kServerTarget = "ondacd::rpc::server";
// After accept fails for want of descriptors or memory, the next try waits this long, so that a
// peer that exhausts them cannot spin the event loop.
constexpr std::chrono::milliseconds kServerExhaustedPause{100};
// Failed accepts are said at most once in this span; the next warning counts those left unsaid.
constexpr std::chrono::milliseconds kServerAcceptWarningPeriod{10'000};
// How long the stop waits for replies still being written once the diagnostics have ended.
constexpr std::chrono::milliseconds kServerReplyGrace{400};

using ServerSocket = asio::local::stream_protocol::socket;

struct ServerAdmission {
  bool allowed = false;
  std::uint32_t uid = 0;
  PeerCredentials credentials;
};

// Whether a peer waits to be accepted. With the table full, accept fails before it looks for
// one, so only this tells whether shedding a connection would serve anyone.
bool server_peer_waiting(int listener) {
  pollfd ready{listener, POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

// Asio reports a failed accept in its own system category, which never compares equal to the
// standard error conditions: the errno value itself is what tells.
std::optional<int> server_errno(const std::error_code& ec) {
  const auto& category = ec.category();
  if (category != asio::error::get_system_category() && category != std::system_category() &&
      category != std::generic_category()) {
    return std::nullopt;
  }
  return ec.value();
}

bool server_out_of_descriptors(const std::error_code& ec) {
  const auto e = server_errno(ec);
  return e == EMFILE || e == ENFILE;
}

bool server_resource_exhausted(const std::error_code& ec) {
  switch (server_errno(ec).value_or(0)) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct RpcServer::Impl {
  Listener listener;
  std::shared_ptr<Services> services;
  std::shared_ptr<const PushSender> push;
  asio::any_io_executor blocking;
  PeerPolicy policy;
  // A program polling the daemon is said once an hour, not on every connection.
  std::shared_ptr<ReadOnlyPeerNotes> read_only_notes = std::make_shared<ReadOnlyPeerNotes>();
  std::chrono::milliseconds accept_warning_period = kServerAcceptWarningPeriod;

  // Peer admission: credentials, then uid, primary group and (only then, off the loop) the groups
  // the user database lists for the uid.
  asio::awaitable<ServerAdmission> peer_allowed(ServerSocket& socket) const {
    ServerAdmission out;
    auto credentials = read_peer_credentials(socket.native_handle());
    if (!credentials.ok()) {
      log::warn(kServerTarget,
                fmt::format("Rejected RPC peer without credentials: {}", credentials.error()));
      co_return out;
    }
    out.credentials = credentials.value();
    const auto uid = out.credentials.uid;
    const auto gid = out.credentials.gid;
    bool allowed = false;
    switch (quick_peer_verdict(policy, uid, gid)) {
      case PeerVerdict::Admit:
        allowed = true;
        break;
      case PeerVerdict::Reject:
        break;
      case PeerVerdict::AskUserDatabase: {
        const auto groups = co_await off_loop<std::vector<std::uint32_t>>(
            blocking, [uid, gid] { return user_groups(uid, gid); });
        allowed = groups && peer_admitted(policy, uid, gid, [&] { return *groups; });
        break;
      }
    }
    if (!allowed) log::warn(kServerTarget, "Rejected RPC peer", {{"uid", std::to_string(uid)}});
    out.allowed = allowed;
    out.uid = uid;
    co_return out;
  }

  asio::awaitable<Caller> identify(const PeerCredentials& credentials) const {
    const auto pid = credentials.pid;
    const auto pidfd = credentials.pidfd;
    auto facts = co_await off_loop<ExecutableFacts>(
        blocking, [pid, pidfd] { return read_executable_facts(pid, pidfd); });
    co_return classify_caller(credentials.uid, pid, facts.value_or(ExecutableFacts{}),
                              installed_programs(), read_only_notes.get());
  }

  // One accepted peer: admitted or closed before a byte is read, then served.
  // The reserve descriptor, given up when the table was full, is taken again once the peer has
  // been admitted and identified with the room it left.
  static asio::awaitable<void> admit_and_serve(std::shared_ptr<const Impl> self, ServerSocket socket,
                                               std::shared_ptr<DescriptorReserve> reserve) {
    int pidfd = -1;
    try {
      const auto admission = co_await self->peer_allowed(socket);
      pidfd = admission.credentials.pidfd;
      if (!admission.allowed) {
        if (pidfd >= 0) ::close(pidfd);
        co_return;  // the socket closes with nothing written
      }
      Caller caller = co_await self->identify(admission.credentials);
      if (pidfd >= 0) ::close(std::exchange(pidfd, -1));
      (void)reserve->take();
      log::debug(kServerTarget, "New RPC client connected", {{"caller", debug_string(caller)}});
      co_await serve_connection(std::move(socket), self->services, std::move(caller), self->push);
    } catch (const std::exception& e) {
      if (pidfd >= 0) ::close(pidfd);
      log::warn(kServerTarget, fmt::format("RPC connection failed: {}", e.what()));
    }
  }
};

RpcServer::RpcServer(Listener listener, std::shared_ptr<SharedState> state,
                     std::shared_ptr<storage::Storage> storage,
                     std::shared_ptr<platform::ProcessProvider> processes,
                     const sync::BroadcastSender<PushEvent>& push, sync::CancellationToken shutdown,
                     asio::any_io_executor blocking)
    : impl_(std::make_unique<Impl>()) {
  impl_->listener = std::move(listener);
  auto services = std::make_shared<Services>();
  services->provider = std::move(processes);
  services->state = std::move(state);
  services->storage = std::move(storage);
  services->shutdown = std::move(shutdown);
  services->daemon_pid = static_cast<std::int32_t>(::getpid());
  services->worker = [blocking](std::function<void()> work) { asio::post(blocking, std::move(work)); };
  services->executor = std::make_shared<ondac::actions::SystemExecutor>();
  services->action_pool = std::make_shared<ondac::actions::WorkerPool>(2);
  services->refusal_counts = std::make_shared<actions::RefusalCounts>();
  {
    // Eight: one comparison asks about eight resolvers at once.
    auto probes = std::make_shared<ondac::actions::WorkerPool>(8);
    services->probe_pool = [probes](std::function<void()> job) { probes->post(std::move(job)); };
  }
  services->uid_min = sys::procctl::login_uid_min(sys::Roots::live());
  services->geo = daemon::geo::bundled_handle();
  services->sampler = std::make_shared<SampleService>(SampleService::installed_settings(
      [token = services->shutdown] { return token.is_cancelled(); }));
  impl_->services = std::move(services);
  impl_->push = std::make_shared<const PushSender>(push);
  impl_->blocking = std::move(blocking);
  impl_->policy = PeerPolicy{static_cast<std::uint32_t>(::geteuid()), std::nullopt};
}

RpcServer::~RpcServer() = default;

void RpcServer::set_peer_policy(PeerPolicy policy) { impl_->policy = policy; }

std::shared_ptr<const std::atomic<bool>> RpcServer::restart_requested() const {
  return impl_->services->restart_requested;
}

const PeerPolicy& RpcServer::peer_policy() const { return impl_->policy; }

void RpcServer::remove_unpublished_reports() {
  (void)sample::remove_unpublished_reports(SampleService::installed_settings({}).temp_dir);
}

void RpcServer::set_accept_warning_period(std::chrono::milliseconds period) {
  impl_->accept_warning_period = period;
}

void RpcServer::set_network_diagnose(std::shared_ptr<platform::PathProber> prober, ::ondac::daemon::path::DnsSettings dns) {
  impl_->services->prober = std::move(prober);
  impl_->services->dns = std::move(dns);
}

void RpcServer::set_partial_line_budget(std::shared_ptr<LineBudget> budget) {
  impl_->services->partial_lines = std::move(budget);
}

void RpcServer::set_reply_budget(std::shared_ptr<ReplyBudget> budget) {
  impl_->services->unwritten_replies = std::move(budget);
}

void RpcServer::set_peer_warnings(std::shared_ptr<PeerWarnings> warnings) {
  impl_->services->peer_warnings = std::move(warnings);
}

asio::awaitable<void> RpcServer::run(std::unique_ptr<RpcServer> server) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  Listener listener = std::move(server->impl_->listener);
  std::shared_ptr<const Impl> impl(std::move(server->impl_));
  server.reset();
  const sync::CancellationToken shutdown = impl->services->shutdown;
  asio::local::stream_protocol::acceptor acceptor(executor, asio::local::stream_protocol(),
                                                  listener.release());
  log::info(kServerTarget, "RPC server listening");
  // The first failure is said at once, later ones at most once a period.
  SpacedWarning accept_warning(impl->accept_warning_period);
  auto reserve = std::make_shared<DescriptorReserve>();
  (void)reserve->take();
  for (;;) {
    auto next = co_await (shutdown.cancelled() ||
                          acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable)));
    if (next.index() == 0) break;
    auto [ec, socket] = std::move(std::get<1>(next));
    if (ec) {
      if (const auto now = std::chrono::steady_clock::now(); accept_warning.due(now)) {
        accept_warning.say(kServerTarget, fmt::format("Failed to accept connection: {}", ec.message()), now);
      }
      // A full table and a peer waiting: the connection idle longest goes, the reserve is given
      // up, and the peer is accepted at once with room for its admission.
      if (server_out_of_descriptors(ec) && server_peer_waiting(acceptor.native_handle())) {
        const bool shed = impl->services->connections->shed_longest_idle();
        if (reserve->release() || shed) continue;
      }
      if (server_resource_exhausted(ec)) {
        asio::steady_timer pause(executor, kServerExhaustedPause);
        (void)co_await (shutdown.cancelled() ||
                        pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
      }
      continue;
    }
    asio::co_spawn(executor, Impl::admit_and_serve(impl, std::move(socket), reserve), asio::detached);
  }
  log::info(kServerTarget, "RPC server shutting down");
  // Native diagnostics see the token too: their helpers are killed and their reports published
  // before the daemon goes, well within its three seconds.
  const std::shared_ptr<SampleService> sampler = impl->services->sampler;
  if (sampler && sampler->running() > 0) {
    std::function<bool()> wait = [sampler] {
      return sampler->wait_idle(std::chrono::milliseconds(2500));
    };
    (void)co_await off_loop<bool>(impl->blocking, std::move(wait));
  }
  // A run the stop ended answers its caller: its reply is written before the daemon goes.
  const auto replies = impl->services->replies_in_flight;
  const auto give_up = std::chrono::steady_clock::now() + kServerReplyGrace;
  asio::steady_timer tick(executor);
  while (replies->load() > 0 && std::chrono::steady_clock::now() < give_up) {
    tick.expires_after(std::chrono::milliseconds(5));
    (void)co_await tick.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

}  // namespace ondac::daemon::rpc
