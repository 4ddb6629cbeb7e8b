/*
 * Builds the status reply as one JSON object from the shared daemon state. `get_status` takes the
 * read lock, has `status_value` copy all it needs into a Json value, and lets the lock go before
 * that value becomes a response. `status_value` takes no lock itself, so it also serves a caller
 * that already holds one. Each age in the reply is measured against the single `now` passed in.
 */
#include "rpc/status.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "lib/enum_names.hpp"
#include "lib/jsonrpc.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "rpc/sampling_view.hpp"
#include "spine/state.hpp"

namespace ondac::daemon::rpc {
namespace {

// JSON has no number for NaN or an infinity, so such a rate is sent as null; 0.0 stays a number.
Json status_finite_or_null(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

}  // namespace

// Every key except `damaged_store` is set on each call, so a client can rely on finding it.
Json status_value(const DaemonState& state, Instant now) {
  Json out = Json::object();
  out["battery"] = to_json_value(state.battery);
  out["boot_session"] = state.boot_session ? Json(*state.boot_session) : Json(nullptr);
  out["collector"] = state.collector.view(state.process_secs, state.system_secs, now);
  // Only when there is something to say: older clients never see the key.
  if (const auto& damaged = state.damaged_store) {
    Json note = Json::object();
    note["at"] = damaged->at;
    note["kept_as"] = damaged->kept_as.string();
    note["reason"] = damaged->reason;
    out["damaged_store"] = std::move(note);
  }
  out["disk_io_bytes_per_sec"] = status_finite_or_null(state.alerts.disk_io_bytes_per_sec);
  // The empty test must come first: `back()` on an empty container is undefined.
  out["last_new_network"] =
      state.new_networks.empty() ? Json(nullptr) : to_json_value(state.new_networks.back());
  out["parallel_builds"] = state.parallel_builds.warning
                               ? to_json_value(*state.parallel_builds.warning)
                               : Json(nullptr);
  out["privileged"] = state.privileged;
  out["process_alerts"] = to_json_value(state.alerts.alerts);
  out["process_count"] = state.processes.size();
  out["sampling"] = sampling::view(state);
  Json factors = Json::object();
  // With no factors the key holds an empty object, not null.
  for (const auto& [resource, factor] : state.severity_factors) {
    factors[std::string(name_of(resource))] = factor;
  }
  out["severity_factors"] = std::move(factors);
  // A `now` before the start counts as zero; a negative count cast to unsigned would read as an
  // enormous uptime. Part seconds are cut: 12.9 s gives 12.
  const auto up = now > state.started_at ? now - state.started_at : Instant::duration::zero();
  out["uptime_secs"] =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(up).count());
  out["version"] = kDaemonVersion;
  return out;
}

asio::awaitable<JsonRpcResponse> get_status(ConnectionContext& context,
                                            const JsonRpcRequest& request) {
  Json value;
  {
    // The clock is read after the lock is granted, so time spent waiting for it is part of the
    // ages. The braces end the guard before the response is serialized, which keeps writers from
    // waiting on that.
    auto guard = co_await context.services->state->lock.read();
    value = status_value(context.services->state->state, std::chrono::steady_clock::now());
  }
  co_return serialize_ok(std::move(value), request.id);
}

}  // namespace ondac::daemon::rpc
