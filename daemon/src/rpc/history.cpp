/*
 * Answers the requests about recorded history and the watches kept in the store. A typical handler
 * checks its parameters, turns the requested window into a time range ending now, asks the store
 * and waits for its reply without blocking the event loop. Results of history queries then pass
 * through one shared step that writes their JSON on the worker pool, while short answers are
 * serialized directly. The live state is consulted only for the boot session and the process
 * count, under its read lock, which is released before the store is asked.
 */
#include "rpc/history.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/json_text.hpp"
#include "lib/saturating.hpp"
#include "rpc/context.hpp"
#include "rpc/off_loop.hpp"
#include "rpc/params.hpp"
#include "spine/state.hpp"
#include "storage/mod.hpp"
#include "sync/await_reply.hpp"
#include "sync/oneshot.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::uint64_t kCpuHistoryApps = 12;  // applications the CPU history lists by name
// Longer than any name a process is recorded under (an executable's file name is at most 255
// bytes): such a name has no history, and answering it would send the whole name back.
constexpr std::size_t kMaxHistoryNameBytes = 256;
constexpr std::uint32_t kTopAtMaxLimit = 20;
constexpr std::uint32_t kSessionUsageMaxLimit = 200;
// Slack for 'at' beyond the daemon's clock, one day, so a client whose clock runs somewhat ahead
// is still answered.
constexpr std::uint64_t kTopAtFutureSecs = 86400;
constexpr std::uint64_t kWatchDefaultTtl = 3600;
constexpr std::uint64_t kWatchMaxTtl = 86400;

// Takes the pending reply by value, so the coroutine's frame owns it for the whole wait. What the
// wait yields is settled into a plain Result, so handlers have one kind of failure to check.
template <class T, class E>
asio::awaitable<Result<T, E>> history_ask(storage::Reply<T, E> reply) {
  co_return storage::Storage::settle<T, E>(co_await sync::await_reply(std::move(reply)));
}

// The member `key` when `params` is an object and the member is not null.
const Json* history_member(const Json& params, std::string_view key) {
  // An explicit null counts as absent, so `"ttl_secs": null` gets the default and not a type
  // error. The pointer refers into `params`, which must outlive it.
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

// A JSON integer >= 0 (no fraction, no exponent form that reads as a float).
std::optional<std::uint64_t> history_unsigned(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    // A negative value falls through to none; casting it would turn -1 into the largest 64-bit
    // number.
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// The range a window asks for, ending now.
struct HistoryRange {
  std::uint64_t now = 0;
  std::uint64_t since = 0;
  std::uint64_t bucket = 0;
};

// The clock is read once per request and kept in `now`, so the start of the range, its end and the
// time handed to the store all agree.
HistoryRange history_range(const ConnectionContext& context, const Json& params) {
  const TimeWindow window = extract_window(params);
  HistoryRange r;
  r.now = context.services->epoch_now();
  r.since = window_start(window, r.now);
  r.bucket = bucket_secs(window);
  return r;
}

// A store result as a reply. The result's text is written on the worker pool: a week of history
// can take tens of milliseconds to write, which the event loop would otherwise spend while every
// other connection waits. The text is the one the value's tree would give.
template <class T>
asio::awaitable<JsonRpcResponse> history_reply(const ConnectionContext& context,
                                               Result<T, storage::StorageError> result,
                                               std::optional<Json> id) {
  // A failed read is answered at once and never reaches the worker pool.
  if (!result.ok()) co_return storage_failed(result.error(), std::move(id));
  using Text = Result<std::string, std::string>;
  // Named before the wait: g++ 12 mishandles lambda temporaries inside a co_await expression.
  const auto value = std::make_shared<const T>(std::move(result).value());
  // std::function needs a copyable callable, and capturing the shared pointer makes copies cheap
  // even when the result is large or cannot be copied. It also keeps the value alive for as long
  // as the worker holds the job.
  std::function<Text()> write = [value]() -> Text {
    try {
      // An exception while writing becomes a Failure here, so it travels back as a value and is
      // answered as a serialization error.
      return write_json_value(detail::result_value(*value));
    } catch (const std::exception& e) {
      return Failure{std::string(e.what())};
    }
  };
  auto text = co_await off_loop<Text>(context.services->worker, std::move(write));
  // Two layers can fail: an empty outer value means the job never delivered a result, and a failed
  // inner one means it ran but writing threw. The outer one must be tested before it is
  // dereferenced.
  if (!text) co_return serialization_failed("the worker pool dropped the work", std::move(id));
  if (!text->ok()) co_return serialization_failed(text->error(), std::move(id));
  JsonRpcResponse reply;
  // The finished text is placed in the reply as it is, so the event loop does not have to write
  // the value again.
  reply.result_text = std::move(*text).value();
  reply.id = std::move(id);
  co_return reply;
}

// Hands out a reference to the store the services own; the pointer must be set by the time a
// handler runs.
storage::Storage& history_store(const ConnectionContext& context) {
  return *context.services->storage;
}

}  // namespace

asio::awaitable<JsonRpcResponse> get_cpu_history(ConnectionContext& context,
                                                 const JsonRpcRequest& request) {
  // `r.now` goes to the store twice, once as the end of the range and once as the last argument;
  // both must be the same reading.
  const auto r = history_range(context, request.params);
  co_return co_await history_reply(context, co_await history_ask(history_store(context).get_cpu_history(
                               r.since, r.now, static_cast<std::uint32_t>(kCpuHistoryApps), r.now)),
                           request.id);
}

// Serves two questions: the history of everything recorded under a name, or that of a single run
// when 'pid' and 'start_time' are both given. 'name' is required either way.
asio::awaitable<JsonRpcResponse> get_process_history(ConnectionContext& context,
                                                     const JsonRpcRequest& request) {
  const Json& params = request.params;
  auto name = extract_name(params);
  if (!name) co_return invalid_params("Missing 'name' parameter", request.id);
  if (name->size() > kMaxHistoryNameBytes) {
    // The refused name is quoted as an excerpt, so the error does not send the oversized text
    // back.
    co_return invalid_params(fmt::format("'name' is longer than {} bytes: {}", kMaxHistoryNameBytes,
                                         json::quoted_excerpt(*name)),
                             request.id);
  }
  const auto r = history_range(context, params);
  auto pid = extract_pid(params);
  if (!pid.ok()) co_return invalid_params(pid.error(), request.id);
  auto start_time = extract_start_time(params);
  if (!start_time.ok()) co_return invalid_params(start_time.error(), request.id);
  // These refer into the two results above, which stay in the coroutine's frame across the waits
  // below.
  const auto& p = pid.value();
  const auto& st = start_time.value();
  if (!p && !st) {
    co_return co_await history_reply(context, co_await history_ask(history_store(context).get_process_history(
                                 std::move(*name), r.since, r.now, r.bucket, r.now)),
                             request.id);
  }
  // Reached only when at least one is given, so this means exactly one is missing. A pid alone
  // could match several runs, since the system reuses pids.
  if (!p || !st) {
    co_return invalid_params("'pid' and 'start_time' select one run and must be given together",
                             request.id);
  }
  ProcessInstance instance;
  instance.pid = *p;
  instance.start_time = *st;
  {
    // A pid and start time can recur after a reboot, so the run is tied to the current boot
    // session as well. It is copied under the lock, which is gone before the store is asked.
    auto guard = co_await context.services->state->lock.read();
    instance.boot_session = context.services->state->state.boot_session;
  }
  auto history = co_await history_ask(history_store(context).get_instance_history(
      std::move(*name), std::move(instance), r.since, r.now, r.bucket, r.now));
  // Set only on success, as a failed result has no value. It marks the answer as covering one run
  // and not the whole name.
  if (history.ok()) history.value().grouping = HistoryGrouping::ByInstance;
  co_return co_await history_reply(context, std::move(history), request.id);
}

asio::awaitable<JsonRpcResponse> get_process_instances(ConnectionContext& context,
                                                       const JsonRpcRequest& request) {
  auto name = extract_name(request.params);
  if (!name) co_return invalid_params("Missing 'name' parameter", request.id);
  const auto r = history_range(context, request.params);
  // No bucket is passed, as the store is asked for the runs within the range and not for a series
  // over time.
  co_return co_await history_reply(context, co_await history_ask(history_store(context).get_process_instances(
                               std::move(*name), r.since, r.now)),
                           request.id);
}

asio::awaitable<JsonRpcResponse> get_battery_history(ConnectionContext& context,
                                                     const JsonRpcRequest& request) {
  const auto r = history_range(context, request.params);
  co_return co_await history_reply(context, 
      co_await history_ask(history_store(context).get_battery_history(r.since, r.now, r.bucket)),
      request.id);
}

asio::awaitable<JsonRpcResponse> get_class_breakdown(ConnectionContext& context,
                                                     const JsonRpcRequest& request) {
  // Only the start and end of the window are used here; its bucket size is computed but not
  // needed.
  const auto r = history_range(context, request.params);
  co_return co_await history_reply(context, 
      co_await history_ask(history_store(context).get_class_breakdown(r.since, r.now, r.now)),
      request.id);
}

asio::awaitable<JsonRpcResponse> get_system_state_history(ConnectionContext& context,
                                                          const JsonRpcRequest& request) {
  const auto r = history_range(context, request.params);
  co_return co_await history_reply(context, co_await history_ask(history_store(context).get_system_state_history(
                               r.since, r.now, r.bucket)),
                           request.id);
}

asio::awaitable<JsonRpcResponse> get_system_resource_history(ConnectionContext& context,
                                                             const JsonRpcRequest& request) {
  const auto r = history_range(context, request.params);
  co_return co_await history_reply(context, co_await history_ask(history_store(context).get_system_resource_history(
                               r.since, r.now, r.bucket, r.now)),
                           request.id);
}

asio::awaitable<JsonRpcResponse> get_top_consumers(ConnectionContext& context,
                                                   const JsonRpcRequest& request) {
  const auto r = history_range(context, request.params);
  // Defaults to 5 consumers when the client gives no limit.
  const std::uint64_t limit = extract_limit(request.params, 5);
  co_return co_await history_reply(context, co_await history_ask(history_store(context).get_top_consumers_timeseries(
                               r.since, r.now, r.bucket, limit, r.now)),
                           request.id);
}

asio::awaitable<JsonRpcResponse> get_top_at(ConnectionContext& context,
                                            const JsonRpcRequest& request) {
  const Json& params = request.params;
  std::optional<storage::TopMetric> metric;
  // A missing metric, one that is not a string and an unknown name all leave `metric` empty, so
  // one check below refuses them together.
  if (const Json* m = history_member(params, "metric"); m != nullptr && m->is_string()) {
    metric = storage::top_metric::parse(m->get_ref<const std::string&>());
  }
  if (!metric) {
    co_return invalid_params("'metric' must be one of cpu, disk, network, energy, memory",
                             request.id);
  }
  const auto at = history_unsigned(history_member(params, "at"));
  // A negative, fractional or null 'at' ends up here too, since the parser gives none for each of
  // them.
  if (!at) co_return invalid_params("Missing 'at' (epoch seconds)", request.id);
  const std::uint64_t now = context.services->epoch_now();
  // With now at 1000000, values up to 1086400 pass. The saturating sum stops at the largest
  // number, so the bound cannot wrap to a small one.
  if (*at > saturating_add(now, kTopAtFutureSecs)) {
    co_return invalid_params("'at' is in the future", request.id);
  }
  std::uint64_t span = 60;
  // Out-of-range spans are adjusted and not refused: 5 becomes 30 and 10000 becomes 7200. A value
  // that is not a non-negative integer is ignored and leaves the default of 60.
  if (const auto given = history_unsigned(history_member(params, "span_secs"))) {
    span = std::clamp<std::uint64_t>(*given, 30, 7200);
  }
  // A request for 50 entries is cut to 20 without an error.
  const std::uint32_t limit = std::min(extract_limit(params, 5), kTopAtMaxLimit);
  // Linux measures no energy per process: nothing to rank, rather than every name at 0 W.
  if (*metric == storage::TopMetric::Energy) co_return serialize_ok(Json::array(), request.id);
  co_return co_await history_reply(context, 
      co_await history_ask(history_store(context).get_top_at(*at, span, now, limit, *metric)),
      request.id);
}

asio::awaitable<JsonRpcResponse> get_session_usage(ConnectionContext& context,
                                                   const JsonRpcRequest& request) {
  const Json& params = request.params;
  const auto secs = extract_window_secs(params);
  if (!secs.ok()) co_return invalid_params(secs.error(), request.id);
  const std::uint32_t limit = std::min(extract_limit(params, 50), kSessionUsageMaxLimit);
  const Json* agent = history_member(params, "agent_only");
  // Anything but a JSON true counts as false here, unlike 'all' in the watch request, where a
  // wrong type is refused.
  const bool agent_only = agent != nullptr && agent->is_boolean() && agent->get<bool>();
  const std::uint64_t now = context.services->epoch_now();
  // A window longer than the time since 1970 starts at 0, since the unsigned subtraction would
  // otherwise wrap.
  const std::uint64_t since = now > secs.value() ? now - secs.value() : 0;
  co_return co_await history_reply(context, co_await history_ask(history_store(context).get_session_usage(
                               since, now, limit, now, agent_only)),
                           request.id);
}

// Registers a watch on a name, on one run or on everything. Types are checked first, then the
// choice of target, then the range of the lifetime, so a request with several mistakes reports the
// first in that order.
asio::awaitable<JsonRpcResponse> add_watch(ConnectionContext& context,
                                           const JsonRpcRequest& request) {
  const Json& params = request.params;
  auto pid = extract_pid(params);
  if (!pid.ok()) co_return invalid_params(pid.error(), request.id);
  auto start_time = extract_start_time(params);
  if (!start_time.ok()) co_return invalid_params(start_time.error(), request.id);
  std::uint64_t ttl = kWatchDefaultTtl;
  if (const Json* t = history_member(params, "ttl_secs")) {
    const auto given = history_unsigned(t);
    // Zero is a valid unsigned number and passes this check; the range check further down refuses
    // it.
    if (!given) co_return invalid_params("'ttl_secs' must be a positive integer", request.id);
    ttl = *given;
  }
  bool all = false;
  if (const Json* a = history_member(params, "all")) {
    if (!a->is_boolean()) co_return invalid_params("'all' must be true or false", request.id);
    all = a->get<bool>();
  }
  auto name = extract_name(params);
  const auto& p = pid.value();
  const auto& st = start_time.value();

  // Exactly one branch below fills this or the handler returns, so it may be dereferenced
  // afterwards. Each branch also demands that the other selectors are absent: 'name' with 'pid',
  // or 'all' with 'name', is refused and not resolved by precedence.
  std::optional<storage::WatchTarget> target;
  if (name && !p && !st && !all) {
    target = storage::WatchTarget::group(std::move(*name));
  } else if (p && st && !name && !all) {
    std::optional<std::string> boot;
    {
      auto guard = co_await context.services->state->lock.read();
      boot = context.services->state->state.boot_session;
    }
    // Without a boot session a pid and start time could later fit a different run, so such a watch
    // is not stored.
    if (!boot) {
      co_return invalid_params("the boot session is unknown, so one run cannot be named",
                               request.id);
    }
    target = storage::WatchTarget::instance(*p, *st, std::move(*boot));
  } else if (all && !name && !p && !st) {
    target = storage::WatchTarget::all();
  } else {
    co_return invalid_params("give either 'name', or both 'pid' and 'start_time', or 'all' alone",
                             request.id);
  }
  if (auto valid = target->validate(); !valid.ok()) {
    co_return invalid_params(valid.error().message(), request.id);
  }
  // Unlike the span of a ranking, a lifetime outside 1 to 86400 seconds is an error and not
  // clamped, so the client never gets a watch that ends at another time than it asked for.
  if (ttl < 1 || ttl > kWatchMaxTtl) {
    co_return invalid_params(fmt::format("ttl_secs must be 1 to {}", kWatchMaxTtl), request.id);
  }
  const std::uint64_t now = context.services->epoch_now();
  // The store receives the creation time and the absolute expiry: with now at 1000 and the default
  // lifetime, the watch ends at 4600.
  auto added = co_await history_ask(
      history_store(context).add_watch(std::move(*target), now, saturating_add(now, ttl)));
  if (added.ok()) co_return serialize_ok(added.value(), request.id);
  const auto& error = added.error();
  switch (error.kind()) {
    case storage::WatchError::Kind::TooMany:
      co_return JsonRpcResponse::err(kTooManyWatches,
                                     fmt::format("{} watches are already active; remove one first",
                                                 storage::watches::kMaxActive),
                                     request.id);
    case storage::WatchError::Kind::Invalid:
      co_return invalid_params(error.message(), request.id);
    // Leaves the switch for the shared storage error below, which relies on `error.storage()`
    // being set for this kind.
    case storage::WatchError::Kind::Storage:
      break;
  }
  co_return storage_failed(*error.storage(), request.id);
}

asio::awaitable<JsonRpcResponse> remove_watch(ConnectionContext& context,
                                              const JsonRpcRequest& request) {
  const auto id = extract_watch_id(request.params);
  if (!id.ok()) co_return invalid_params(id.error(), request.id);
  auto removed = co_await history_ask(history_store(context).remove_watch(id.value()));
  if (!removed.ok()) co_return storage_failed(removed.error(), request.id);
  // The store's call succeeded but removed nothing, so the client learns that the id names no
  // watch; this is kept apart from a storage failure.
  if (!removed.value())
    co_return JsonRpcResponse::err(kWatchNotFound, "Watch not found", request.id);
  Json result = Json::object();
  result["removed"] = id.value();
  co_return serialize_ok(std::move(result), request.id);
}

asio::awaitable<JsonRpcResponse> list_watches(ConnectionContext& context,
                                              const JsonRpcRequest& request) {
  // The current time goes along because watches expire, so the store can judge them against the
  // daemon's clock.
  const std::uint64_t now = context.services->epoch_now();
  co_return co_await history_reply(context, co_await history_ask(history_store(context).list_watches(now)),
                           request.id);
}

asio::awaitable<JsonRpcResponse> get_recording_cost(ConnectionContext& context,
                                                    const JsonRpcRequest& request) {
  std::uint64_t processes = 0;
  {
    // Only the number of processes is needed, so the lock covers a single size read and no copy of
    // the table.
    auto guard = co_await context.services->state->lock.read();
    processes = context.services->state->state.processes.size();
  }
  auto bytes = co_await history_ask(history_store(context).bytes_per_snapshot_row());
  if (!bytes.ok()) co_return storage_failed(bytes.error(), request.id);
  // The estimate combines the processes alive now with the store's figure for bytes per row. It is
  // one small object, so it is written here and not on the worker pool.
  co_return serialize_ok(storage::watches::recording_cost(processes, bytes.value()), request.id);
}

}  // namespace ondac::daemon::rpc
