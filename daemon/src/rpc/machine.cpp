/*
 * Answers read-only queries about the machine from the daemon's shared state. Each handler waits
 * for the state's read lock, turns the part it needs into JSON and replies under the request's id.
 * The plain readings are serialized while the lock is held; the memory and connection replies are
 * first built as separate values, so the lock is released before they are serialized.
 */
#include "rpc/machine.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "lib/enum_names.hpp"
#include "lib/jsonrpc.hpp"
#include "lib/saturating.hpp"
#include "lib/system.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "spine/state.hpp"

namespace ondac::daemon::rpc {
namespace {

// JSON has no NaN or infinity, so a non-finite reading is written as null, just like an absent
// one. The key stays in the object either way.
Json machine_finite_or_null(std::optional<double> value) {
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

}  // namespace

// Used memory is active + wired + compressed; purgeable RAM is reported but not counted. With a
// total of 16 units and 6 + 3 + 1 in use, free is 6 and the pressure 62.5 percent. The additions
// saturate, so huge counters cannot wrap round to a small sum.
Json memory_pressure(const SystemState& system) {
  const std::uint64_t used =
      saturating_add(saturating_add(system.active_ram, system.wired_ram), system.compressed_ram);
  Json out = Json::object();
  out["active_ram"] = system.active_ram;
  out["wired_ram"] = system.wired_ram;
  out["compressed_ram"] = system.compressed_ram;
  out["purgeable_ram"] = system.purgeable_ram;
  out["total_ram"] = system.total_ram;
  out["swap_used"] = system.swap_used;
  out["swap_total"] = system.swap_total;
  // The counters are unsigned, so a sum above the total must be caught before subtracting or the
  // result would wrap. The percentage below is not clamped and can then exceed 100.
  out["free_ram"] = used > system.total_ram ? 0 : system.total_ram - used;
  double pct = 0.0;
  // A total of 0 leaves the percentage at 0.0 instead of dividing by zero.
  if (system.total_ram != 0) {
    pct = static_cast<double>(used) / static_cast<double>(system.total_ram) * 100.0;
  }
  out["pressure_pct"] = machine_finite_or_null(pct);
  out["thermal_state"] = std::string(name_of(system.thermal_state));
  out["cpu_temp_celsius"] = machine_finite_or_null(system.cpu_temp_celsius);
  std::optional<double> gpu;
  if (system.gpu_utilization) gpu = static_cast<double>(*system.gpu_utilization);
  out["gpu_utilization"] = machine_finite_or_null(gpu);
  return out;
}

asio::awaitable<JsonRpcResponse> get_system_state(ConnectionContext& context,
                                                  const JsonRpcRequest& request) {
  auto guard = co_await context.services->state->lock.read();
  co_return serialize_ok(context.services->state->state.system, request.id);
}

asio::awaitable<JsonRpcResponse> get_cpu_breakdown(ConnectionContext& context,
                                                   const JsonRpcRequest& request) {
  auto guard = co_await context.services->state->lock.read();
  co_return serialize_ok(context.services->state->state.cpu_breakdown, request.id);
}

asio::awaitable<JsonRpcResponse> get_memory_pressure(ConnectionContext& context,
                                                     const JsonRpcRequest& request) {
  Json value;
  {
    auto guard = co_await context.services->state->lock.read();
    value = memory_pressure(context.services->state->state.system);
  }
  co_return serialize_ok(std::move(value), request.id);
}

asio::awaitable<JsonRpcResponse> get_connections(ConnectionContext& context,
                                                 const JsonRpcRequest& request) {
  // This string must outlive the call to view below, which is given only a string_view of it. A
  // missing, null or non-string 'process' passes none.
  const auto process = extract_process(request.params);
  Json value;
  {
    auto guard = co_await context.services->state->lock.read();
    value = context.services->state->state.connections.view(
        process ? std::optional<std::string_view>(*process) : std::nullopt);
  }
  co_return serialize_ok(std::move(value), request.id);
}

}  // namespace ondac::daemon::rpc
