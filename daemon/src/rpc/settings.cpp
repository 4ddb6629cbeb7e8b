/*
 * Serves the requests that read or change the daemon's settings: the action settings and action
 * log, the build warning, and the sampling periods. The setters refuse callers by kind, check the
 * parameters, write to storage and then answer with the resulting settings. The build warning and
 * the sampling periods also live in the shared state, which is updated only after storage has
 * accepted the change. Their setters hold a writer lock of their own throughout, and take the
 * state's lock only for short reads and assignments, not across the storage write.
 */
#include "rpc/settings.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/enum_names.hpp"
#include "lib/jsonrpc.hpp"
#include "lib/log.hpp"
#include "rpc/action_context.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "rpc/sampling_view.hpp"
#include "spine/state.hpp"
#include "storage/mod.hpp"
#include "sync/await_reply.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::uint32_t kActionLogDefault = 50;

// Waits for storage without blocking the event loop, and settles the outcome into one Result, so
// callers have a single error path.
template <class T>
asio::awaitable<Result<T, storage::StorageError>> settings_ask(storage::Reply<T> reply) {
  co_return storage::Storage::settle<T, storage::StorageError>(
      co_await sync::await_reply(std::move(reply)));
}

JsonRpcResponse settings_store_failed(const storage::StorageError& error, std::optional<Json> id) {
  return JsonRpcResponse::err(kStorageFailed, fmt::format("storage error: {}", error.message()),
                              std::move(id));
}

// Reads several fields that belong together, so the caller must hold the state's lock, at least
// for reading. `warning` is null while there is none.
Json settings_warning(const DaemonState& state) {
  const auto& builds = state.parallel_builds;
  Json out = Json::object();
  out["min_builds"] = builds.settings.min_builds;
  out["min_minutes"] = builds.settings.min_minutes;
  out["warning"] = builds.warning ? to_json_value(*builds.warning) : Json(nullptr);
  return out;
}

}  // namespace

namespace actions {

// Reads the settings from storage on each call, as no copy is kept here. The reply also names the
// caller's kind, the same value `set_settings` decides by.
asio::awaitable<JsonRpcResponse> get_settings(ActionContext context, std::optional<Json> id) {
  auto settings = co_await settings_ask(context.storage->action_settings());
  if (!settings.ok()) co_return settings_store_failed(settings.error(), std::move(id));
  Json kinds = Json::object();
  for (const auto& [kind, setting] : settings.value()) {
    kinds[std::string(name_of(kind))] = to_json_value(setting);
  }
  Json out = Json::object();
  out["settings"] = std::move(kinds);
  out["caller"] = name_of(context.caller.kind);
  co_return serialize_ok(std::move(out), std::move(id));
}

// Stricter than the two other setters: the command-line client is refused here as well, and only
// the app passes.
asio::awaitable<JsonRpcResponse> set_settings(ActionContext context, const Json& params,
                                              std::optional<Json> id) {
  if (context.caller.kind != CallerKind::App) {
    co_return JsonRpcResponse::err(
        kRefused, "only Ondara's installed app may change action settings", std::move(id));
  }
  // Gives null both for an absent key and for params that are not an object, so the checks below
  // need no separate test of the params' shape.
  const auto member = [&](std::string_view key) -> const Json* {
    if (!params.is_object()) return nullptr;
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
  };
  std::optional<ondac::actions::ActionKind> kind;
  // `kind` stays empty when the member is missing, is not a string or names no known kind; the
  // three cases share one error reply.
  if (const Json* k = member("kind"); k != nullptr && k->is_string()) {
    kind = ondac::actions::parse_kind(k->get_ref<const std::string&>());
  }
  if (!kind) {
    co_return invalid_params("'kind' must be background, terminate, pause, stop_backup or purge",
                             std::move(id));
  }
  // Both flags are required because they are stored as a pair: there is no merging with the stored
  // values, unlike the build warning's setter.
  const Json* enabled = member("enabled");
  const Json* cli = member("cli");
  if (enabled == nullptr || cli == nullptr || !enabled->is_boolean() || !cli->is_boolean()) {
    co_return invalid_params("'enabled' and 'cli' must be booleans", std::move(id));
  }
  auto stored = co_await settings_ask(
      context.storage->set_action_setting(*kind, enabled->get<bool>(), cli->get<bool>()));
  if (!stored.ok()) co_return settings_store_failed(stored.error(), std::move(id));
  log::info("ondacd::rpc::actions", "Action setting changed",
            {{"kind", std::string(name_of(*kind))},
             {"enabled", enabled->get<bool>() ? "true" : "false"},
             {"cli", cli->get<bool>() ? "true" : "false"},
             {"uid", std::to_string(context.caller.uid)}});
  // The reply is read back from storage, so it lists the settings as stored and not just the kind
  // that changed. The context is moved only here, after its last use.
  co_return co_await get_settings(std::move(context), std::move(id));
}

asio::awaitable<JsonRpcResponse> get_log(ActionContext context, const Json& params,
                                         std::optional<Json> id) {
  const std::uint32_t limit = extract_limit(params, kActionLogDefault);
  auto entries = co_await settings_ask(context.storage->action_log(limit));
  if (!entries.ok()) co_return settings_store_failed(entries.error(), std::move(id));
  co_return serialize_ok(entries.value(), std::move(id));
}

}  // namespace actions

namespace builds {

asio::awaitable<JsonRpcResponse> get(SharedState& state, std::optional<Json> id) {
  Json out;
  {
    // The lock covers only the copy into `out`; the reply is serialized after its release, so
    // writers wait no longer than needed.
    auto guard = co_await state.lock.read();
    out = settings_warning(state.state);
  }
  co_return serialize_ok(std::move(out), std::move(id));
}

asio::awaitable<JsonRpcResponse> set(SharedState& state, storage::Storage& store,
                                     SettingWriters& writers, const Json& params,
                                     const Caller& caller, std::optional<Json> id) {
  if (caller.kind == CallerKind::Other) {
    co_return JsonRpcResponse::err(
        kRefused, "only Ondara's installed app or CLI may change the build warning", std::move(id));
  }
  // One change at a time from the read to the assignment.
  auto writer = co_await writers.build_warning.write();
  storage::BuildWarningSettings current;
  {
    // The state's lock is released before the storage write. `current` still stays valid, because
    // another change through this function must first get the writer lock held above.
    auto guard = co_await state.lock.read();
    current = state.state.parallel_builds.settings;
  }
  // A member left out keeps its current value: with 3 builds and 10 minutes in force, a request
  // with only `min_builds` 4 is checked and stored as 4 and 10.
  const bool has_builds = params.is_object() && params.contains("min_builds");
  const bool has_minutes = params.is_object() && params.contains("min_minutes");
  if (!has_builds && !has_minutes) {
    co_return invalid_params("give 'min_builds', 'min_minutes' or both", std::move(id));
  }
  // Call it only for a key known to be present, since `at` throws otherwise. Accepts 0 to
  // 4294967295 and leaves `out` alone on failure: 4294967296, -1 and 5.0 are all refused, the last
  // because JSON holds it as a float.
  const auto whole = [&](const char* key, std::uint32_t& out) -> bool {
    const Json& v = params.at(key);
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > std::numeric_limits<std::uint32_t>::max()) return false;
      out = static_cast<std::uint32_t>(n);
      return true;
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return false;
      out = static_cast<std::uint32_t>(n);
      return true;
    }
    return false;
  };
  std::uint32_t min_builds = current.min_builds;
  std::uint32_t min_minutes = current.min_minutes;
  if (has_builds && !whole("min_builds", min_builds)) {
    co_return invalid_params("'min_builds' must be a whole number", std::move(id));
  }
  if (has_minutes && !whole("min_minutes", min_minutes)) {
    co_return invalid_params("'min_minutes' must be a whole number", std::move(id));
  }
  // The check runs on the merged pair, so a value kept from before is judged together with the new
  // one.
  auto checked = storage::BuildWarningSettings::checked(min_builds, min_minutes);
  if (!checked.ok()) co_return invalid_params(checked.error(), std::move(id));
  const storage::BuildWarningSettings next = checked.value();
  // Storage comes first: if the write fails, the function returns before the state is touched, and
  // the settings in force stay as they were.
  auto stored = co_await settings_ask(store.set_setting("build_warning", next.to_stored()));
  if (!stored.ok()) co_return settings_store_failed(stored.error(), std::move(id));
  {
    // The inner scope must end before `get` below takes the read lock; holding the write lock
    // across that call would leave this task waiting for itself.
    auto guard = co_await state.lock.write();
    state.state.parallel_builds.settings = next;
  }
  log::info("ondacd::rpc::builds", "Build warning changed",
            {{"settings", next.to_stored()}, {"uid", std::to_string(caller.uid)}});
  // The writer lock is still held during this call, so another change through this function cannot
  // slip in and the reply shows the settings just made.
  co_return co_await get(state, std::move(id));
}

}  // namespace builds

namespace sampling {

asio::awaitable<JsonRpcResponse> set(SharedState& state, storage::Storage& store,
                                     SettingWriters& writers, const Json& params,
                                     const Caller& caller, std::optional<Json> id) {
  if (caller.kind == CallerKind::Other) {
    co_return JsonRpcResponse::err(
        kRefused, "only Ondara's installed app or CLI may change the sampling", std::move(id));
  }
  // One change at a time from the read to the assignment.
  auto writer = co_await writers.sampling.write();
  // Starts as an empty failure only so that it can be declared outside the lock's scope; the
  // parsed result replaces it.
  Result<storage::Sampling, std::string> next = Failure{std::string()};
  {
    auto guard = co_await state.lock.read();
    // The parser is given the periods in force along with the request, so both are read under one
    // lock and belong together.
    next = storage::Sampling::from_json(params, state.state.process_secs, state.state.system_secs);
  }
  if (!next.ok()) co_return invalid_params(next.error(), std::move(id));
  const storage::Sampling periods = next.value();
  auto stored =
      co_await settings_ask(store.set_sampling(periods.process_secs, periods.system_secs));
  if (!stored.ok()) co_return settings_store_failed(stored.error(), std::move(id));
  Json out;
  {
    // Both periods change under one write lock, so a reader holding the lock cannot see a new
    // process period beside an old system period. The reply is built under it too, as `view`
    // requires.
    auto guard = co_await state.lock.write();
    state.state.process_secs = periods.process_secs;
    state.state.system_secs = periods.system_secs;
    log::info("ondacd::rpc::sampling", "Sampling changed",
              {{"process_secs", std::to_string(periods.process_secs)},
               {"system_secs", std::to_string(periods.system_secs)},
               {"uid", std::to_string(caller.uid)}});
    out = view(state.state);
  }
  co_return serialize_ok(std::move(out), std::move(id));
}

}  // namespace sampling

}  // namespace ondac::daemon::rpc
