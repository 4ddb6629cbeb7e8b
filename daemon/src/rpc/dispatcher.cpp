#include "rpc/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/jsonrpc.hpp"
#include "rpc/context.hpp"
#include "rpc/describe.hpp"
#include "rpc/machine.hpp"
#include "rpc/params.hpp"
#include "rpc/parse.hpp"
#include "rpc/processes.hpp"
#include "rpc/restart.hpp"
#include "rpc/sample_service.hpp"
#include "rpc/status.hpp"
#include "state.hpp"

namespace ondac::daemon::rpc {
namespace {

using DispatchHandler = asio::awaitable<JsonRpcResponse> (*)(ConnectionContext&,
                                                             const JsonRpcRequest&);

asio::awaitable<JsonRpcResponse> dispatch_describe(ConnectionContext&, const JsonRpcRequest& request) {
  co_return JsonRpcResponse::ok(describe_api(), request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_subscribe(ConnectionContext& context,
                                                    const JsonRpcRequest& request) {
  context.subscribed = true;
  Json result = Json::object();
  result["subscribed"] = true;
  co_return JsonRpcResponse::ok(std::move(result), request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_unsubscribe(ConnectionContext& context,
                                                      const JsonRpcRequest& request) {
  context.subscribed = false;
  context.diagnose.stop();
  Json result = Json::object();
  result["subscribed"] = false;
  co_return JsonRpcResponse::ok(std::move(result), request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_stop_diagnose(ConnectionContext& context,
                                                        const JsonRpcRequest& request) {
  Json result = Json::object();
  result["stopped"] = context.diagnose.stop();
  co_return JsonRpcResponse::ok(std::move(result), request.id);
}

asio::awaitable<JsonRpcResponse> dispatch_restart(ConnectionContext& context,
                                                  const JsonRpcRequest& request) {
  auto decision = restart::decide(context.caller, request.id);
  if (decision.accepted) context.restart = true;
  co_return std::move(decision.reply);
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
    {"StopDiagnose", dispatch_stop_diagnose},
    {"Restart", dispatch_restart},
    {"SampleProcess", sample_process},
    {"FsUsage", fs_usage},
});

constexpr std::array<std::string_view, 8> kInvestigatingMethods{
    "GetProcesses",      "GetDiagnosis",      "GetProcessTree",    "GetCpuBreakdown",
    "GetProcessDetail",  "GetProcessThreads", "GetProcessInspect", "GetLeftBehindProcesses"};

}  // namespace

bool starts_investigation(CallerKind kind, std::string_view method) {
  if (kind != CallerKind::Cli) return false;
  return std::find(kInvestigatingMethods.begin(), kInvestigatingMethods.end(), method) !=
         kInvestigatingMethods.end();
}

const std::vector<std::string_view>& served_methods() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& entry : kDispatchTable) out.push_back(entry.name);
    return out;
  }();
  return names;
}

asio::awaitable<JsonRpcResponse> handle_line(ConnectionContext& context, std::string_view line) {
  auto parsed = parse_request(line);
  if (!parsed.ok()) co_return std::move(parsed).error();
  const JsonRpcRequest request = std::move(parsed).value();

  if (starts_investigation(context.caller.kind, request.method)) {
    const auto now = std::chrono::steady_clock::now();
    auto& shared = *context.services->state;
    auto guard = co_await shared.lock.write();
    shared.state.investigation_at = now;
  }

  const auto entry = std::find_if(kDispatchTable.begin(), kDispatchTable.end(),
                                  [&](const DispatchEntry& e) { return e.name == request.method; });
  if (entry == kDispatchTable.end()) {
    co_return JsonRpcResponse::err(
        kMethodNotFound,
        fmt::format("Method not found: {}. Call 'Describe' for available methods.", request.method),
        request.id);
  }
  co_return co_await entry->handler(context, request);
}

}  // namespace ondac::daemon::rpc
