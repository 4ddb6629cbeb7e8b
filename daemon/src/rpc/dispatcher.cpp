/*
 * Takes one request line of a connection to its reply. The line is parsed, may record the time of
 * an investigation in the shared state, is turned away if it would change something and the
 * caller's identity could not be read, and then goes to the handler the table holds for its method
 * name. Small adapters give functions with other signatures the common one. Some of them change
 * the connection's own fields, such as its subscription, process view, diagnose run or restart
 * flag, which last beyond the request.
 */
#include "rpc/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/json_text.hpp"
#include "lib/jsonrpc.hpp"
#include "rpc/action_context.hpp"
#include "rpc/actions.hpp"
#include "rpc/context.hpp"
#include "rpc/describe.hpp"
#include "rpc/diagnosis.hpp"
#include "rpc/geo_rows.hpp"
#include "rpc/history.hpp"
#include "rpc/inspect.hpp"
#include "rpc/machine.hpp"
#include "rpc/network.hpp"
#include "rpc/params.hpp"
#include "rpc/parse.hpp"
#include "rpc/path.hpp"
#include "rpc/processes.hpp"
#include "rpc/process_view.hpp"
#include "rpc/restart.hpp"
#include "rpc/sampling_view.hpp"
#include "rpc/settings.hpp"
#include "rpc/sample_service.hpp"
#include "rpc/scan.hpp"
#include "rpc/status.hpp"
#include "spine/state.hpp"

namespace ondac::daemon::rpc {
namespace {

using DispatchHandler = asio::awaitable<JsonRpcResponse> (*)(ConnectionContext&,
                                                             const JsonRpcRequest&);

asio::awaitable<JsonRpcResponse> dispatch_describe(ConnectionContext&, const JsonRpcRequest& request) {
  co_return JsonRpcResponse::ok(describe_api(), request.id);
}

// Only sets the flag, so repeating the call changes nothing, and a process view set earlier stays
// in place.
asio::awaitable<JsonRpcResponse> dispatch_subscribe(ConnectionContext& context,
                                                    const JsonRpcRequest& request) {
  context.subscribed = true;
  Json result = Json::object();
  result["subscribed"] = true;
  co_return JsonRpcResponse::ok(std::move(result), request.id);
}

// Undoes more than Subscribe does: it also cancels the diagnose run and drops the process view, so
// a later Subscribe starts without the old one.
asio::awaitable<JsonRpcResponse> dispatch_unsubscribe(ConnectionContext& context,
                                                      const JsonRpcRequest& request) {
  context.subscribed = false;
  context.diagnose.stop();
  context.view.reset();
  Json result = Json::object();
  result["subscribed"] = false;
  co_return JsonRpcResponse::ok(std::move(result), request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_stop_diagnose(ConnectionContext& context,
                                                        const JsonRpcRequest& request) {
  Json result = Json::object();
  // stop() also forgets the token, so a second call answers false unless a new run has been armed
  // in between.
  result["stopped"] = context.diagnose.stop();
  co_return JsonRpcResponse::ok(std::move(result), request.id);
}

// The decision carries both the verdict and the reply. Acceptance is only noted in the
// connection's flag here, so the reply can still be returned; a refusal leaves the flag as it was.
asio::awaitable<JsonRpcResponse> dispatch_restart(ConnectionContext& context,
                                                  const JsonRpcRequest& request) {
  auto decision = restart::decide(context.caller, request.id, *context.services->peer_warnings);
  if (decision.accepted) context.restart = true;
  co_return std::move(decision.reply);
}

asio::awaitable<JsonRpcResponse> dispatch_get_action_settings(ConnectionContext& context,
                                                              const JsonRpcRequest& request) {
  co_return co_await actions::get_settings(action_context(context), request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_set_action_settings(ConnectionContext& context,
                                                              const JsonRpcRequest& request) {
  co_return co_await actions::set_settings(action_context(context), request.params, request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_get_action_log(ConnectionContext& context,
                                                         const JsonRpcRequest& request) {
  co_return co_await actions::get_log(action_context(context), request.params, request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_set_sampling(ConnectionContext& context,
                                                       const JsonRpcRequest& request) {
  const Services& services = *context.services;
  co_return co_await sampling::set(*services.state, *services.storage, *services.setting_writers,
                                   request.params, context.caller, request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_get_build_warning(ConnectionContext& context,
                                                            const JsonRpcRequest& request) {
  co_return co_await builds::get(*context.services->state, request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_set_build_warning(ConnectionContext& context,
                                                            const JsonRpcRequest& request) {
  const Services& services = *context.services;
  co_return co_await builds::set(*services.state, *services.storage, *services.setting_writers,
                                 request.params, context.caller, request.id);
}

// A refused spec leaves the connection as it was; an accepted one subscribes it, is answered with
// its projection of the latest processes, and then replaces the connection's view.
asio::awaitable<JsonRpcResponse> dispatch_set_process_view(ConnectionContext& context,
                                                           const JsonRpcRequest& request) {
  auto spec = process_view::read_view_spec(request.params);
  if (!spec.ok()) co_return invalid_params(fmt::format("invalid view: {}", spec.error()), request.id);
  context.subscribed = true;
  JsonRpcResponse reply;
  {
    auto& shared = *context.services->state;
    // One read lock covers both the projection and its JSON, as both work on the same list. It
    // ends with this block, before the view is replaced.
    auto guard = co_await shared.lock.read();
    const auto& latest = shared.state.processes.list();
    try {
      reply = JsonRpcResponse::ok(process_view::to_json(process_view::project(latest, *spec), latest),
                                  request.id);
    } catch (const std::exception& e) {
      // An exception becomes an error reply instead of leaving the coroutine; the connection stays
      // subscribed and still takes the new view.
      reply = serialization_failed(e.what(), request.id);
    }
  }
  // Moved only now because the projection above still reads the spec.
  context.view = std::move(spec).value();
  co_return reply;
}

struct DispatchEntry {
  std::string_view name;
  DispatchHandler handler;
};

// The methods served, in the order of the method table.
constexpr auto kDispatchTable = std::to_array<DispatchEntry>({
    {"Describe", dispatch_describe},
    {"GetStatus", get_status},
    {"GetSystemState", get_system_state},
    {"GetCpuBreakdown", get_cpu_breakdown},
    {"GetMemoryPressure", get_memory_pressure},
    {"GetConnections", get_connections},
    {"GetLeftBehindProcesses", get_left_behind},
    {"Subscribe", dispatch_subscribe},
    {"Unsubscribe", dispatch_unsubscribe},
    {"GetProcesses", get_processes},
    {"GetProcessTree", get_process_tree},
    {"GetProcessDetail", get_process_detail},
    {"GetProcessThreads", get_process_threads},
    {"GetCpuHistory", get_cpu_history},
    {"GetProcessHistory", get_process_history},
    {"GetProcessInstances", get_process_instances},
    {"GetBatteryHistory", get_battery_history},
    {"GetClassBreakdown", get_class_breakdown},
    {"GetSystemStateHistory", get_system_state_history},
    {"GetSystemResourceHistory", get_system_resource_history},
    {"GetTopConsumers", get_top_consumers},
    {"GetTopAt", get_top_at},
    {"GetSessionUsage", get_session_usage},
    {"AddWatch", add_watch},
    {"RemoveWatch", remove_watch},
    {"ListWatches", list_watches},
    {"GetRecordingCost", get_recording_cost},
    {"StopDiagnose", dispatch_stop_diagnose},
    {"GetActionSettings", dispatch_get_action_settings},
    {"SetActionSettings", dispatch_set_action_settings},
    {"GetActionLog", dispatch_get_action_log},
    {"SetSampling", dispatch_set_sampling},
    {"GetBuildWarning", dispatch_get_build_warning},
    {"SetBuildWarning", dispatch_set_build_warning},
    {"Restart", dispatch_restart},
    {"ApplyAction", actions::apply_action},
    {"GetHostTraffic", get_host_traffic},
    {"LookupGeo", lookup_geo},
    {"GetNetworkDetail", get_network_detail},
    {"SetNetworkDetail", set_network_detail},
    {"GetNewNetworks", get_new_networks},
    {"AckNewNetworks", ack_new_networks},
    {"SampleProcess", sample_process},
    {"FsUsage", fs_usage},
    {"SetProcessView", dispatch_set_process_view},
    {"GetDiagnosis", get_diagnosis},
    {"GetProcessInspect", get_process_inspect},
    {"GetScanCorrelation", get_scan_correlation},
    {"StartDiagnose", start_diagnose},
    {"CompareDns", compare_dns},
    {"GetNetworkPaths", get_network_paths},
});

// These names must match the table's exactly, letter case included; one that differs would simply
// not be recorded, with no error.
constexpr std::array<std::string_view, 8> kInvestigatingMethods{
    "GetProcesses",      "GetDiagnosis",      "GetProcessTree",    "GetCpuBreakdown",
    "GetProcessDetail",  "GetProcessThreads", "GetProcessInspect", "GetLeftBehindProcesses"};

// The methods that refuse a caller of kind other: for a caller whose identity could not be read,
// they answer a transient failure instead.
constexpr std::array<std::string_view, 9> kChangingMethods{
    "SetActionSettings", "SetSampling",    "SetBuildWarning", "Restart", "ApplyAction",
    "SetNetworkDetail",  "AckNewNetworks", "SampleProcess",   "FsUsage"};

}  // namespace

// Any other kind of caller gives false whatever the method. The name need not have been looked up
// yet: an unknown one is just not found here.
bool starts_investigation(CallerKind kind, std::string_view method) {
  if (kind != CallerKind::Cli) return false;
  return std::find(kInvestigatingMethods.begin(), kInvestigatingMethods.end(), method) !=
         kInvestigatingMethods.end();
}

// Built from the dispatch table, so the two cannot drift apart. The static is filled once, on the
// first call, even with several threads, and its views stay valid because they point at string
// literals.
const std::vector<std::string_view>& served_methods() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& entry : kDispatchTable) out.push_back(entry.name);
    return out;
  }();
  return names;
}

// The reply is the parser's error, the identity error, an unknown-method error or the handler's
// own answer. The coroutine keeps only a view of the line and a reference to the context, so the
// caller must keep both alive until it finishes.
asio::awaitable<JsonRpcResponse> handle_line(ConnectionContext& context, std::string_view line) {
  auto parsed = parse_request(line);
  if (!parsed.ok()) co_return std::move(parsed).error();
  // Owned by this coroutine, so the reference handed to a handler stays valid while that handler
  // is suspended.
  const JsonRpcRequest request = std::move(parsed).value();

  if (starts_investigation(context.caller.kind, request.method)) {
    // Taken before the wait for the lock, so that a busy lock does not push the recorded time
    // later.
    const auto now = std::chrono::steady_clock::now();
    auto& shared = *context.services->state;
    // The write lock must be released at the end of this block: a handler such as get_diagnosis
    // takes the read lock itself and would otherwise wait for it without end.
    auto guard = co_await shared.lock.write();
    shared.state.investigation_at = now;
  }

  // The test comes before the handler is called, so nothing has been changed when this error goes
  // out. Methods outside the list are still served to such a caller.
  if (context.caller.unread &&
      std::find(kChangingMethods.begin(), kChangingMethods.end(), request.method) != kChangingMethods.end()) {
    co_return JsonRpcResponse::err(kSystemError, std::string(kIdentityUnread), request.id);
  }

  // An exact, case-sensitive match by linear search: "getstatus" does not find "GetStatus".
  const auto entry = std::find_if(kDispatchTable.begin(), kDispatchTable.end(),
                                  [&](const DispatchEntry& e) { return e.name == request.method; });
  if (entry == kDispatchTable.end()) {
    co_return JsonRpcResponse::err(
        kMethodNotFound,
        fmt::format("Method not found: {}. Call 'Describe' for available methods.",
                    json::excerpt(request.method)),
        request.id);
  }
  // Awaited here because the request lives in this frame and must outlast the handler.
  co_return co_await entry->handler(context, request);
}

}  // namespace ondac::daemon::rpc
