#include "daemon.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "admin_group.hpp"
#include "cli_link.hpp"
#include "exit_status.hpp"
#include "geo/geo.hpp"
#include "guarded_task.hpp"
#include "lib/log.hpp"
#include "lib/push.hpp"
#include "logging.hpp"
#include "memory_trim.hpp"
#include "monitor/clock.hpp"
#include "monitor/monitor.hpp"
#include "rpc/listener.hpp"
#include "rpc/memory_limit.hpp"
#include "rpc/off_loop.hpp"
#include "rpc/peer.hpp"
#include "rpc/reply_budget.hpp"
#include "rpc/server.hpp"
#include "self_update.hpp"
#include "signals.hpp"
#include "startup_settings.hpp"
#include "state.hpp"
#include "state_lock.hpp"
#include "storage/damage.hpp"
#include "storage/mod.hpp"
#include "sync/broadcast.hpp"

namespace ondac::daemon {

namespace {

constexpr const char* kDaemonTarget = "ondacd";

// System mode: the socket belongs to root and the admin group, mode 0660; without an admin group
// it stays 0600 (root only) and a warning says so. The socket is created so: changing it after
// would go through its path, in a directory where it could have been replaced by then.
rpc::server::SocketAccess system_socket_access() {
  const AdminGroupChoice choice = choose_admin_group();
  if (!choice.group) {
    log::warn(kDaemonTarget, choice.warning);
    return rpc::server::SocketAccess{.mode = 0600, .group = std::nullopt};
  }
  return rpc::server::SocketAccess{.mode = 0660, .group = choice.group->gid};
}

std::uint64_t wall_clock_secs() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Tells the store check to stop once the daemon is asked to, until the check is over.
asio::awaitable<void> stop_check_when_asked(sync::CancellationToken token, sync::CancellationToken check_over,
                                            std::shared_ptr<storage::CheckStop> stop) {
  using namespace asio::experimental::awaitable_operators;
  co_await (token.cancelled() || check_over.cancelled());
  if (token.is_cancelled()) stop->ask();
}

}  // namespace

asio::awaitable<Result<DaemonStop, std::string>> run_daemon_with(
    Config config, Platform platform, const PidFileGuard& guard, sync::CancellationToken token,
    asio::any_io_executor blocking) {
  using Outcome = Result<DaemonStop, std::string>;
  log::info(kDaemonTarget, "ondacd starting");
  // A copy of the geo pack takes a while: a worker reads it while the daemon starts, and lookups
  // answer without geo facts until it is in.
  geo::load_bundled_on([blocking](std::function<void()> job) { asio::post(blocking, std::move(job)); });

  auto battery = platform.battery->get_battery_state();
  // A machine without a battery is normal: the monitor's first pass says so once, at INFO.
  if (!battery && !(battery.error().kind() == platform::PlatformError::Kind::System &&
                    battery.error().message() == "no battery found")) {
    log::warn(kDaemonTarget, fmt::format("Initial battery state unavailable: {}", battery.error().text()));
  }
  monitor::SteadyMonitorClock clock;
  auto shared = share_state(DaemonState::initial(config, battery ? *battery : placeholder_battery(),
                                                 platform::boot_session_uuid(), clock.now()));

  // Nobody subscribes yet: events sent before the first subscriber are dropped.
  sync::BroadcastSender<PushEvent> push(64);

  // The socket comes before the store: checking a large store that is not in the page cache takes
  // seconds, and a client that found no socket meanwhile would report the daemon as not running.
  // Its connections wait in the backlog and are served once the stored settings are in place, so
  // none is answered from the built-in defaults.
  if (auto stale = guard.remove_stale_socket(config.socket_path); !stale) {
    co_return Outcome{Failure{stale.error()}};
  }
  const auto access = config.privileged ? system_socket_access() : rpc::server::SocketAccess{};
  auto listener = rpc::server::setup_listener(config.socket_path, access);
  if (!listener) co_return Outcome{Failure{listener.error()}};

  // The system-mode database is never reached through a symbolic link. A damaged one is moved
  // aside and a new store started: clients are told through the status.
  // The check of a large store that is not in the page cache takes seconds, more on a slow disk:
  // it runs on a worker while the loop stays free for the signals, and a stop asked for meanwhile
  // ends it.
  auto stop_asked = std::make_shared<storage::CheckStop>();
  sync::CancellationToken check_over;
  asio::co_spawn(co_await asio::this_coro::executor, stop_check_when_asked(token, check_over, stop_asked),
                 asio::detached);
  // Arguments of awaited coroutines are named first: g++ 12 may destroy a temporary argument twice.
  std::function<Result<storage::CheckedStore, storage::StorageError>()> check =
      [db_path = config.db_path, privileged = config.privileged, now = wall_clock_secs(), stop_asked] {
        return storage::open_checked(db_path, privileged, now, [stop_asked] { return stop_asked->asked(); },
                                     stop_asked.get());
      };
  auto checked = co_await rpc::off_loop<Result<storage::CheckedStore, storage::StorageError>>(blocking, std::move(check));
  check_over.cancel();
  auto opened = checked ? std::move(*checked)
                        : Result<storage::CheckedStore, storage::StorageError>(
                              Failure{storage::StorageError::io("the store check's worker stopped")});
  if (opened && opened->stopped) {
    *listener = rpc::Listener{};
    std::error_code ignored;
    std::filesystem::remove(config.socket_path, ignored);
    log::info(kDaemonTarget, "ondacd stopped during the store check; the store was left as it was");
    co_return Outcome{DaemonStop::Stopped};
  }
  if (!opened) {
    *listener = rpc::Listener{};
    std::error_code ignored;
    std::filesystem::remove(config.socket_path, ignored);
    co_return Outcome{Failure{fmt::format("cannot open the store {}: {}", config.db_path.string(),
                                          opened.error().message())}};
  }
  std::shared_ptr<storage::Storage> store = std::move(opened->store);
  if (opened->damaged) {
    auto guard = co_await shared->lock.write();
    shared->state.damaged_store = std::move(opened->damaged);
  }

  co_await apply_stored_settings(*store, *shared);
  auto dns_settings = co_await read_dns_settings(*store);

  rpc::RpcServer::remove_unpublished_reports();

  rpc::PeerPolicy policy{.owner_uid = static_cast<std::uint32_t>(::geteuid()), .allowed_group = std::nullopt};
  if (config.privileged) {
    policy.owner_uid = 0;
    policy.allowed_group = access.group;
  }

  auto server = std::make_unique<rpc::RpcServer>(std::move(*listener), shared, store, platform.process,
                                                 push, token, blocking);
  server->set_peer_policy(policy);
  // Replies and push lines waiting for readers that do not read are bounded by a share of the
  // memory the daemon may use, so that a small cgroup or address-space limit ends such peers
  // rather than the daemon.
  const auto memory_limit = rpc::read_memory_limit();
  const std::size_t reply_bound = rpc::reply_budget_for(memory_limit);
  if (reply_bound < rpc::kReplyBudget) {
    log::info(kDaemonTarget,
              fmt::format("Replies waiting for their readers may hold {} MiB: the daemon may use {} MiB ({})",
                          reply_bound / 1048576, memory_limit->bytes / 1048576, memory_limit->source));
    server->set_reply_budget(std::make_shared<rpc::ReplyBudget>(reply_bound));
  }
  server->set_network_diagnose(platform.prober, std::move(dns_settings));
  const auto restart_requested = server->restart_requested();

  monitor::MonitorDeps deps{
      .shared = shared,
      .store = store,
      .processes = platform.process,
      .system = platform.system,
      .battery = monitor::battery_reader(platform.battery),
      .connections = monitor::connection_scanner(platform.connections),
      .push = push,
      .token = token,
      .clock = &clock,
      .blocking = [blocking](std::function<void()> job) { asio::post(blocking, std::move(job)); },
      .wall_secs = {},
      .geo = geo::bundled_handle(),
  };

  using namespace asio::experimental::awaitable_operators;
  log::info(kDaemonTarget, "ondacd ready");
  // What a burst of clients freed goes back to the system within a period or two.
  asio::co_spawn(co_await asio::this_coro::executor, run_memory_trim(blocking, token), asio::detached);
  co_await (run_guarded("RPC", rpc::RpcServer::run(std::move(server)), token) && run_guarded("Monitor", monitor::run_monitor(std::move(deps)), token));

  std::error_code ignored;
  std::filesystem::remove(config.socket_path, ignored);
  store->close();
  log::info(kDaemonTarget, "ondacd shutdown complete");
  co_return Outcome{restart_requested->load() ? DaemonStop::Restart : DaemonStop::Stopped};
}

asio::awaitable<DaemonEnd> run_daemon(asio::any_io_executor blocking) {
  init_logging();
  auto fail = [](const std::string& text) {
    log::error(kDaemonTarget, fmt::format("Daemon exited with error: {}", text));
    return DaemonEnd{kExitError};
  };

  auto config = Config::load();
  if (!config) co_return fail(config.error());
  if (auto dirs = prepare_dirs(*config); !dirs) co_return fail(dirs.error());
  log::info(kDaemonTarget, "ondacd mode", {{"privileged", config->privileged ? "true" : "false"}});

  if (config->privileged) {
    std::optional<std::filesystem::path> target;
    if (auto own = own_executable_path()) target = cli_link::bundled_cli(*own);
    auto linked = cli_link::ensure(cli_link::kLinkDirectory, target);
    if (linked) {
      log::info(kDaemonTarget, "ondac command link", {{"outcome", std::string(cli_link::name_of(*linked))}});
    } else {
      log::warn(kDaemonTarget, fmt::format("ondac command link failed: {}", linked.error()));
    }
  }

  auto acquired = PidFileGuard::acquire(config->pid_path);
  if (!acquired) co_return fail(acquired.error());
  // Released before this task returns, so that a run started in place can take it.
  std::optional<PidFileGuard> guard(std::move(*acquired));

  auto platform = create_platform();
  if (!platform) co_return fail(platform.error().text());

  sync::CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  auto signals = shutdown_requested(executor);
  if (!signals) co_return fail(signals.error());
  asio::co_spawn(executor, run_signal_task(*signals, token), asio::detached);

  auto outcome = co_await run_daemon_with(std::move(*config), std::move(*platform), *guard, token, blocking);
  guard.reset();
  if (!outcome) co_return fail(outcome.error());
  co_return DaemonEnd{kExitStopped, *outcome == DaemonStop::Restart};
}

}  // namespace ondac::daemon
