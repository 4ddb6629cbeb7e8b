/*
 * Carries out one requested action and records what came of it. `apply_action` gathers the
 * connection's services and hands them to `apply`, which parses the request, reads the settings,
 * authorizes the caller and, for an action with a target, compares the process's start time and
 * protection before anything runs. The work goes to the pool through `on_pool`, and its outcome
 * becomes both the log entry and the reply. Two detached coroutines may outlive the request: the
 * kill that follows a terminate and the delayed write of counted refusals, whose `due` flag is
 * shared through `RefusalCounts`.
 */
#include "rpc/actions.hpp"

#include <cerrno>
#include <functional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "actions/action.hpp"
#include "actions/executor.hpp"
#include "actions/pool.hpp"
#include "lib/log.hpp"
#include "rpc/context.hpp"
#include "rpc/identity.hpp"
#include "rpc/params.hpp"
#include "rpc/processes.hpp"
#include "storage/mod.hpp"
#include "sync/await_reply.hpp"
#include "sync/oneshot.hpp"
#include "traits.hpp"

namespace ondac::daemon::rpc::actions {
namespace {

using ondac::actions::Action;
using ondac::actions::ExecResult;
using ondac::actions::Executor;
using ondac::actions::Signal;
using ondac::actions::WorkerPool;
using storage::actions::LogEntry;
using ExecKind = ondac::actions::ExecError::Kind;

constexpr std::string_view kActionsTarget = "ondacd::rpc::actions";
constexpr std::string_view kBadAction =
    "'action' must be background, foreground, terminate, pause, resume, stop_backup or purge";
constexpr std::string_view kBadTarget = "'pid' and 'start_time' are both required";

// Writes one entry; a failure is only logged, so it never changes the reply.
asio::awaitable<void> log_entry(storage::Storage& store, LogEntry entry) {
  // Arguments of awaited coroutines are named first: g++ 12 may destroy a temporary argument twice.
  auto pending = store.log_action(std::move(entry));
  auto written = storage::Storage::settle(co_await sync::await_reply(std::move(pending)));
  if (!written.ok()) {
    log::warn(kActionsTarget, fmt::format("Action log write failed: {}", written.error().message()));
  }
}

// Writes the refusals the store counted once the delay has passed; one write on its way at a time.
asio::awaitable<void> write_counts_later(std::shared_ptr<storage::Storage> store,
                                         std::shared_ptr<RefusalCounts> counts) {
  // The delay runs from the refusal that set `due`; later ones do not restart it, so a steady
  // flood cannot postpone the write.
  asio::steady_timer timer(co_await asio::this_coro::executor, counts->delay);
  co_await timer.async_wait(asio::use_awaitable);
  // Cleared before the write is asked for: a refusal arriving during the write can then schedule
  // the next one. Cleared afterwards, it could leave such a refusal counted with no write to
  // follow.
  counts->due = false;
  auto pending = store->write_action_bursts();
  auto written = storage::Storage::settle(co_await sync::await_reply(std::move(pending)));
  if (!written.ok()) {
    log::warn(kActionsTarget, fmt::format("Action log write failed: {}", written.error().message()));
  }
}

// A peer may ask again as fast as it is answered: the warning is spaced over all connections and
// the store counts a repeated refusal into the row of the first, so that a flood of refusals
// costs neither a log line nor a disk write each, and every attempt is still in the log.
asio::awaitable<JsonRpcResponse> refuse(const ActionContext& context, const ApplyRuntime& runtime, LogEntry entry,
                                        std::string reason, std::optional<Json> id) {
  const std::string text = fmt::format("Action refused: {}", reason);
  // The fields are copied out of `entry` here because it is moved into the log write further down.
  log::Field action{"action", entry.action};
  log::Field uid{"uid", std::to_string(entry.caller_uid)};
  if (runtime.warnings) {
    runtime.warnings->warn(PeerWarnings::Kind::ActionRefused, kActionsTarget, text, std::move(action), std::move(uid));
  } else {
    log::warn(kActionsTarget, text, {std::move(action), std::move(uid)});
  }
  entry.outcome = "refused";
  entry.detail = reason;
  co_await log_entry(*context.storage, std::move(entry));
  // `exchange` returns the previous value, so of several refusals at once only the one that turns
  // false into true starts a writer. The writer holds its own shared pointers, as the request may
  // be over when its timer fires.
  if (runtime.counts && !runtime.counts->due.exchange(true)) {
    asio::co_spawn(co_await asio::this_coro::executor, write_counts_later(context.storage, runtime.counts),
                   asio::detached);
  }
  co_return JsonRpcResponse::err(kRefused, reason, std::move(id));
}

// Runs `work` on the action pool and waits for it; none when the pool dropped it.
asio::awaitable<std::optional<ExecResult>> on_pool(WorkerPool& pool, std::function<ExecResult()> work) {
  // The sender is owned by the posted closure alone once this function waits. If the pool discards
  // the closure without running it, the sender is destroyed with it and the wait ends with none
  // instead of hanging.
  auto [tx, rx] = sync::oneshot<ExecResult>();
  auto sender = std::make_shared<sync::OneShotSender<ExecResult>>(std::move(tx));
  pool.post([sender, work = std::move(work)] { sender->send(work()); });
  co_return co_await sync::await_reply(std::move(rx));
}

// Runs on a pool thread. `start` goes along with `pid` so that the executor can report
// `IdentityChanged` if the pid was reused since `apply` read it. Stopping a backup and purging
// take neither; `apply` leaves both at 0 for them.
ExecResult run_action(Executor& executor, Action action, std::int32_t pid, std::uint64_t start) {
  switch (action) {
    case Action::Background: return executor.set_background(pid, start, true);
    case Action::Foreground: return executor.set_background(pid, start, false);
    case Action::Terminate: return executor.signal(pid, start, Signal::Term);
    case Action::Pause: return executor.signal(pid, start, Signal::Stop);
    case Action::Resume: return executor.signal(pid, start, Signal::Cont);
    case Action::StopBackup: return executor.stop_backup();
    case Action::Purge: return executor.purge();
  }
  return executor.stop_backup();
}

// The SIGKILL follow-up of a terminate: after the delay, only the same run is killed.
asio::awaitable<void> kill_if_still_running(ActionContext context, std::int32_t pid, std::uint64_t start,
                                            LogEntry entry, ApplyRuntime runtime) {
  // Everything this coroutine uses was passed by value, because the request that started it has
  // usually been answered by now.
  asio::steady_timer timer(co_await asio::this_coro::executor, runtime.kill_delay);
  co_await timer.async_wait(asio::use_awaitable);
  auto reading = context.provider->process_rusage(pid);
  // A pid alone does not name a run: if the terminated one started at 500 and the reading says
  // 900, the pid has been reused and nothing is killed. That case and a failed reading end without
  // a log entry, since the terminate already has its own.
  if (!reading.ok() || reading.value().start_abstime != start) co_return;
  auto executor = context.executor;
  std::function<ExecResult()> work = [executor, pid, start] { return executor->signal(pid, start, Signal::Kill); };
  auto outcome = co_await on_pool(*runtime.pool, std::move(work));
  // The entry is a copy of the terminate's, so its time is moved on by the nominal delay instead
  // of read from the clock: a terminate stamped 1000 gets a kill entry stamped 1005.
  entry.at += kKillAfterSecs;
  if (outcome && outcome->ok()) {
    entry.outcome = "done";
    entry.detail = fmt::format("SIGKILL: still running {} s after SIGTERM", kKillAfterSecs);
  } else {
    if (outcome) {
      const auto& error = outcome->error();
      // It ended, or the pid went to another run, between the reading and the signal.
      if (error.kind == ExecKind::IdentityChanged || (error.kind == ExecKind::Os && error.error == ESRCH)) {
        co_return;
      }
    }
    entry.outcome = "failed";
    entry.detail = fmt::format("SIGKILL failed: {}", outcome ? outcome->error().text : "the action's worker stopped");
  }
  co_await log_entry(*context.storage, std::move(entry));
}

}  // namespace

// Takes its arguments by value so that they live in the coroutine across every wait. The order of
// the steps matters: no process is read before the caller is authorized, and nothing runs before
// the target is checked. Malformed parameters and unreadable settings are answered without a log
// entry.
asio::awaitable<JsonRpcResponse> apply(ActionContext context, Json params, std::optional<Json> id,
                                       ApplyRuntime runtime) {
  // 1. The action.
  std::optional<Action> action;
  // The tests run left to right, each making the next one valid; a missing, non-string or unknown
  // action ends in the same reply.
  if (params.is_object() && params.contains("action") && params.at("action").is_string()) {
    action = ondac::actions::parse_action(params.at("action").get<std::string>());
  }
  if (!action) co_return invalid_params(kBadAction, std::move(id));

  // 2. The entry of this attempt.
  LogEntry entry;
  entry.at = context.now;
  entry.action = std::string(ondac::actions::action_name(*action));
  entry.caller_uid = context.caller.uid;
  entry.caller = std::string(name_of(context.caller.kind));
  auto& store = *context.storage;

  // 3, 4. The settings and the caller.
  auto pending = store.action_settings();
  auto settings = storage::Storage::settle(co_await sync::await_reply(std::move(pending)));
  // Without its settings an action is neither allowed nor refused: the request ends here and
  // nothing runs.
  if (!settings.ok()) {
    co_return JsonRpcResponse::err(kStorageFailed, fmt::format("storage error: {}", settings.error().message()),
                                   std::move(id));
  }
  const auto setting = settings.value().at(ondac::actions::kind_of(*action));
  if (auto refusal = ondac::actions::authorize(*action, context.caller, setting.enabled, setting.cli)) {
    co_return co_await refuse(context, runtime, std::move(entry), std::move(*refusal), std::move(id));
  }

  // 5-11. The target, for the actions that have one.
  std::int32_t pid = 0;
  std::uint64_t start = 0;
  if (ondac::actions::needs_target(*action)) {
    auto pid_read = extract_pid(params);
    auto start_read = extract_start_time(params);
    // `ok()` is tested before `value()`, and a value that is absent counts like one that is
    // malformed. Both are needed because the start time tells apart two runs that had the same
    // pid.
    if (!pid_read.ok() || !start_read.ok() || !pid_read.value() || !start_read.value()) {
      co_return invalid_params(kBadTarget, std::move(id));
    }
    pid = *pid_read.value();
    start = *start_read.value();
    // Set before the first reading, so that the entries for a failed reading or a mismatch also
    // name the target.
    entry.pid = pid;
    entry.start_time = start;

    auto& provider = *context.provider;
    auto reading = provider.process_rusage(pid);
    if (!reading.ok()) {
      entry.outcome = "failed";
      entry.detail = reading.error().text();
      co_await log_entry(store, entry);
      co_return platform_error(reading.error(), std::move(id));
    }
    const auto actual = reading.value().start_abstime;
    // Any difference means another run: asked for 500 and reading 900, the reply carries both
    // numbers. This path writes its entry directly instead of through `refuse`, so it logs no
    // warning.
    if (actual != start) {
      entry.outcome = "refused";
      entry.detail = fmt::format("pid {} is another process now", pid);
      co_await log_entry(store, std::move(entry));
      co_return identity_mismatch(pid, start, actual, std::move(id));
    }
    auto name = provider.process_name(pid);
    auto identity = provider.code_identity(pid);
    ondac::actions::Target target;
    target.pid = pid;
    // A name that cannot be read becomes empty and does not end the request. The path and the
    // kernel-thread flag come from the same reading whose start time was just compared.
    target.name = name.ok() ? name.value() : std::string();
    target.path = reading.value().path;
    target.kernel_thread = reading.value().kernel_thread;
    if (identity.ok()) target.identity = identity.value();
    entry.name = target.name;
    const ondac::actions::ProtectionContext protection{context.daemon_pid, context.caller.uid, runtime.uid_min,
                                                       runtime.installed};
    if (auto reason = ondac::actions::protected_reason(target, protection)) {
      std::string refusal = fmt::format("{} is protected: {}", target.name, *reason);
      co_return co_await refuse(context, runtime, std::move(entry), std::move(refusal), std::move(id));
    }
  }

  // 12. The action itself, on the action pool.
  std::optional<ExecResult> outcome;
  // With no executor or no pool `outcome` stays empty, which the failure text at the end tells
  // apart from a worker that stopped.
  if (context.executor && runtime.pool) {
    auto executor = context.executor;
    const Action chosen = *action;
    std::function<ExecResult()> work = [executor, chosen, pid, start] {
      return run_action(*executor, chosen, pid, start);
    };
    outcome = co_await on_pool(*runtime.pool, std::move(work));
  }

  // 13. Its outcome.
  if (outcome && outcome->ok()) {
    entry.outcome = "done";
    if (*action == Action::Terminate) {
      entry.detail = fmt::format("SIGTERM sent; SIGKILL in {} s if still running", kKillAfterSecs);
      auto loop = co_await asio::this_coro::executor;
      // Started before the log write below is awaited, so that a slow store does not lengthen the
      // time before the kill. `entry` is copied, as the write and the reply still need it.
      asio::co_spawn(loop, kill_if_still_running(context, pid, start, entry, runtime), asio::detached);
    }
    log::info(kActionsTarget, "Action done",
              {{"action", entry.action}, {"pid", std::to_string(pid)}, {"uid", std::to_string(entry.caller_uid)}});
    co_await log_entry(store, entry);
    // The reply's result is the entry itself, which is why the write above gets a copy.
    co_return serialize_ok(entry, std::move(id));
  }
  if (outcome && outcome->error().kind == ExecKind::IdentityChanged) {
    // The run ended and its pid was reused between the reading above and the action.
    entry.outcome = "refused";
    entry.detail = fmt::format("pid {} is another process now", pid);
    co_await log_entry(store, std::move(entry));
    co_return identity_mismatch(pid, start, outcome->error().actual_start, std::move(id));
  }
  // `pid > 0` keeps this answer to actions with a target; for the others `pid` is still 0 and
  // ESRCH falls through to the general failure.
  if (outcome && pid > 0 && outcome->error().kind == ExecKind::Os && outcome->error().error == ESRCH) {
    // Gone (or a zombie) by the time the action ran: the same answer as a reading that finds none.
    const auto gone = platform::PlatformError::process_not_found(pid);
    entry.outcome = "failed";
    entry.detail = gone.text();
    co_await log_entry(store, std::move(entry));
    co_return platform_error(gone, std::move(id));
  }
  // The order of the tests matters: a missing executor or pool also leaves `outcome` empty, so it
  // must be ruled out before an empty outcome is put down to the worker.
  const std::string text = !context.executor || !runtime.pool ? "this daemon has no action executor"
                           : outcome                          ? outcome->error().text
                                                              : "the action's worker stopped before it answered";
  log::warn(kActionsTarget, fmt::format("Action failed: {}", text),
            {{"action", entry.action}, {"pid", std::to_string(pid)}});
  entry.outcome = "failed";
  entry.detail = text;
  co_await log_entry(store, std::move(entry));
  co_return JsonRpcResponse::err(kActionFailed, fmt::format("the action failed: {}", text), std::move(id));
}

// Parameters and id are copied out of the request, so `apply` does not depend on `request` staying
// alive. The app's and the client's paths are joined into one list, since the protection check
// takes a single one.
asio::awaitable<JsonRpcResponse> apply_action(ConnectionContext& connection, const JsonRpcRequest& request) {
  const auto& services = *connection.services;
  ApplyRuntime runtime;
  runtime.pool = services.action_pool;
  runtime.kill_delay = services.kill_delay;
  runtime.uid_min = services.uid_min;
  runtime.warnings = services.peer_warnings;
  runtime.counts = services.refusal_counts;
  const auto& programs = installed_programs();
  runtime.installed = programs.app;
  runtime.installed.insert(runtime.installed.end(), programs.cli.begin(), programs.cli.end());
  ActionContext context = action_context(connection);
  Json params = request.params;
  std::optional<Json> id = request.id;
  co_return co_await apply(std::move(context), std::move(params), std::move(id), std::move(runtime));
}

}  // namespace ondac::daemon::rpc::actions
