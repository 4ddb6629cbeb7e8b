/*
 * Serves the network-detail settings and the list of new-network alerts. Reads need only the
 * shared state's read lock, while changes and acknowledgements are refused to callers of kind
 * Other. A settings change is checked in full, written to the store and only then copied into the
 * shared state, with a mutex held throughout so that calls do not interleave. Acknowledging edits
 * just the in-memory list, under the write lock.
 */
#include "rpc/network.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "lib/jsonrpc.hpp"
#include "lib/log.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "spine/state.hpp"
#include "storage/mod.hpp"
#include "storage/settings.hpp"
#include "sync/await_reply.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kNetworkTarget = "ondacd::rpc::network";

// A clock set before 1970 gives a negative count, which would become a huge number when made
// unsigned; it is reported as 0 instead.
std::uint64_t network_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// The unsigned test must come first: is_number_integer is also true for unsigned values, and one
// above the signed range would turn negative in the second test. Fractions, even 5.0, and negative
// numbers give none.
std::optional<std::uint64_t> network_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The reply is taken by value so that the coroutine owns it while suspended.
template <class T>
asio::awaitable<Result<T, storage::StorageError>> network_store(storage::Reply<T> reply) {
  co_return storage::Storage::settle<T, storage::StorageError>(co_await sync::await_reply(std::move(reply)));
}

JsonRpcResponse network_storage_error(const storage::StorageError& error, std::optional<Json> id) {
  return JsonRpcResponse::err(kStorageFailed, fmt::format("storage error: {}", error.message()), std::move(id));
}

}  // namespace

namespace network {

// An interval without fixed seconds is shown as the string "auto", so clients must accept either
// type: a fixed 10 gives the number 10.
Json view(const DaemonState& state) {
  Json out = Json::object();
  out["on"] = state.network_detail;
  const auto fixed = state.network_interval.fixed_secs();
  out["network_interval"] = fixed ? Json(*fixed) : Json("auto");
  return out;
}

}  // namespace network

namespace new_networks {

// Both {"at": 100, "process": "curl", "asn": 64500} and [100, "curl", 64500] give the same key. An
// array must have exactly three elements, in that order.
std::optional<AlertKey> read_key(const Json& value) {
  // These point into `value`, so both forms share the checks below and nothing is copied until
  // they pass.
  const Json* at = nullptr;
  const Json* process = nullptr;
  const Json* asn = nullptr;
  if (value.is_object()) {
    const auto a = value.find("at");
    const auto p = value.find("process");
    const auto n = value.find("asn");
    if (a == value.end() || p == value.end() || n == value.end()) return std::nullopt;
    at = &*a;
    process = &*p;
    asn = &*n;
  } else if (value.is_array() && value.size() == 3) {
    at = &value[0];
    process = &value[1];
    asn = &value[2];
  } else {
    return std::nullopt;
  }
  const auto at_value = network_u64(*at);
  const auto asn_value = network_u64(*asn);
  // The range check has to precede the narrowing cast: 4294967297 would otherwise become 1 and
  // could match an alert of another network.
  if (!at_value || !asn_value || *asn_value > std::numeric_limits<std::uint32_t>::max() || !process->is_string()) {
    return std::nullopt;
  }
  return AlertKey{*at_value, process->get<std::string>(), static_cast<std::uint32_t>(*asn_value)};
}

JsonRpcResponse newest_first(const std::vector<NewNetworkAlert>& alerts, std::optional<Json> id) {
  // The list itself is kept in the order of appending; only this copy is reversed.
  std::vector<NewNetworkAlert> reversed(alerts.rbegin(), alerts.rend());
  return serialize_ok(reversed, std::move(id));
}

}  // namespace new_networks

asio::awaitable<JsonRpcResponse> get_network_detail(ConnectionContext& context, const JsonRpcRequest& request) {
  Json value;
  {
    auto guard = co_await context.services->state->lock.read();
    value = network::view(context.services->state->state);
  }
  co_return serialize_ok(std::move(value), request.id);
}

// Everything in the request is checked before the first write, so a bad interval cannot leave 'on'
// changed. The two settings are then applied one after the other, not as one transaction: if
// storing the interval fails, the caller gets an error although a new 'on' is already in force.
asio::awaitable<JsonRpcResponse> set_network_detail(ConnectionContext& context, const JsonRpcRequest& request) {
  const auto& services = *context.services;
  auto& shared = *services.state;
  if (context.caller.kind == CallerKind::Other) {
    co_return JsonRpcResponse::err(kRefused, "only Ondara's installed app or CLI may change network detail",
                                   request.id);
  }
  const Json& params = request.params;
  std::optional<bool> on;
  // Points into the request's params. A JSON null under this key still sets the pointer, so it
  // goes to the parser and is not treated as absent.
  const Json* interval_value = nullptr;
  if (params.is_object()) {
    if (const auto found = params.find("on"); found != params.end()) {
      if (!found->is_boolean()) co_return invalid_params("'on' must be a boolean", request.id);
      on = found->get<bool>();
    }
    if (const auto found = params.find("network_interval"); found != params.end()) interval_value = &*found;
  }

  // One change at a time: each writes the store and then the state, and two interleaved calls
  // could leave the state and the store disagreeing.
  auto serial = co_await services.network_detail_mutex->lock();

  // The initial value is always replaced by the one from the state. It is copied out so that no
  // state lock is held while the interval is parsed against it or the store is awaited.
  std::uint64_t process_secs = 5;
  {
    auto guard = co_await shared.lock.read();
    process_secs = shared.state.process_secs;
  }
  std::optional<monitor::NetworkInterval> interval;
  if (interval_value) {
    auto parsed = monitor::NetworkInterval::from_json(*interval_value, process_secs);
    if (!parsed) co_return invalid_params(parsed.error(), request.id);
    interval = *parsed;
  }
  // Also reached when params is not an object, since neither value was then read.
  if (!on && !interval) co_return invalid_params("give 'on' (a boolean) or 'network_interval'", request.id);

  const std::string uid = std::to_string(context.caller.uid);
  if (on) {
    // The store goes first: if it fails, the state still holds the old value and agrees with what
    // is stored.
    auto stored = co_await network_store(services.storage->set_network_detail(*on, network_now()));
    if (!stored) co_return network_storage_error(stored.error(), request.id);
    {
      // The write lock covers only the assignment, so readers are not held up while the store
      // works.
      auto guard = co_await shared.lock.write();
      shared.state.network_detail = *on;
    }
    log::info(kNetworkTarget, "Network detail changed", {{"on", *on ? "true" : "false"}, {"uid", uid}});
  }
  if (interval) {
    auto stored = co_await network_store(
        services.storage->set_setting(std::string(storage::settings::kNetworkInterval), interval->to_stored()));
    if (!stored) co_return network_storage_error(stored.error(), request.id);
    {
      auto guard = co_await shared.lock.write();
      shared.state.network_interval = *interval;
    }
    log::info(kNetworkTarget, "Network interval changed", {{"interval", interval->debug_text()}, {"uid", uid}});
  }
  // Read back from the state so that the reply shows both settings, including one this call did
  // not change. The mutex is still held, so no other call of this handler can alter them in
  // between.
  Json value;
  {
    auto guard = co_await shared.lock.read();
    value = network::view(shared.state);
  }
  co_return serialize_ok(std::move(value), request.id);
}

asio::awaitable<JsonRpcResponse> get_new_networks(ConnectionContext& context, const JsonRpcRequest& request) {
  // The guard lives until the reply is built, because the list is passed by reference.
  auto guard = co_await context.services->state->lock.read();
  co_return new_networks::newest_first(context.services->state->state.new_networks, request.id);
}

// All or nothing: one malformed element refuses the request before any alert is removed. An empty
// array is valid, removes nothing and returns the current list.
asio::awaitable<JsonRpcResponse> ack_new_networks(ConnectionContext& context, const JsonRpcRequest& request) {
  if (context.caller.kind == CallerKind::Other) {
    co_return JsonRpcResponse::err(kRefused, "only Ondara's installed app or CLI may acknowledge alerts", request.id);
  }
  const auto refuse = [&] { return invalid_params("'alerts' must be an array of { at, process, asn }", request.id); };
  const Json& params = request.params;
  if (!params.is_object()) co_return refuse();
  const auto alerts = params.find("alerts");
  if (alerts == params.end() || !alerts->is_array()) co_return refuse();
  // The keys are parsed before the write lock is taken, so a large or malformed request does not
  // block other users of the state.
  std::vector<new_networks::AlertKey> keys;
  keys.reserve(alerts->size());
  for (const auto& element : *alerts) {
    auto key = new_networks::read_key(element);
    if (!key) co_return refuse();
    keys.push_back(std::move(*key));
  }

  auto& shared = *context.services->state;
  auto guard = co_await shared.lock.write();
  auto& list = shared.state.new_networks;
  const auto before = list.size();
  // An alert goes only if all three fields match. Keys that match nothing are ignored, repeated
  // keys do no harm, and one key removes every alert equal to it.
  std::erase_if(list, [&](const NewNetworkAlert& alert) {
    return std::any_of(keys.begin(), keys.end(), [&](const new_networks::AlertKey& k) {
      return k.at == alert.at && k.asn == alert.asn && k.process == alert.process;
    });
  });
  // The write lock is still held and the list can only have shrunk, so the subtraction cannot
  // wrap.
  log::info(kNetworkTarget, "New-network alerts acknowledged",
            {{"removed", std::to_string(before - list.size())}, {"uid", std::to_string(context.caller.uid)}});
  co_return new_networks::newest_first(list, request.id);
}

}  // namespace ondac::daemon::rpc
