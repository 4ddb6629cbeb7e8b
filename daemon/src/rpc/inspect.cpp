#include "rpc/inspect.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lib/json_value.hpp"
#include "lib/jsonrpc.hpp"
#include "lib/process_detail.hpp"
#include "rpc/context.hpp"
#include "rpc/off_loop.hpp"
#include "rpc/params.hpp"
#include "rpc/processes.hpp"
#include "traits.hpp"

namespace ondac::daemon::rpc {

namespace {

// Reads the process, its files, its descriptor count, and the process again: a pid reused in
// between answers -32005, so that a reply never mixes two processes. Values come from the first
// reading.
JsonRpcResponse inspect_read(platform::ProcessProvider& provider, std::int32_t pid,
                             std::optional<std::uint64_t> expected, const std::optional<Json>& id) {
  auto first = provider.process_rusage(pid);
  if (!first.ok()) return platform_error(first.error(), id);
  const RUsageInfo& usage = first.value();
  const std::uint64_t started = usage.start_abstime;
  if (expected && *expected != started) return identity_mismatch(pid, *expected, started, id);

  auto files = provider.open_files(pid, kInspectFileLimit + 1);
  if (!files.ok()) return platform_error(files.error(), id);
  auto fds = provider.open_fd_count(pid);
  if (!fds.ok()) return platform_error(fds.error(), id);
  auto second = provider.process_rusage(pid);
  if (!second.ok()) return platform_error(second.error(), id);
  if (second.value().start_abstime != started) {
    return identity_mismatch(pid, started, second.value().start_abstime, id);
  }

  std::vector<OpenFile> rows = std::move(files).value();
  const bool truncated = rows.size() > kInspectFileLimit;
  if (rows.size() > kInspectFileLimit) rows.resize(kInspectFileLimit);

  Json u = Json::object();
  u["user_time_ns"] = usage.user_time_ns;
  u["system_time_ns"] = usage.system_time_ns;
  u["phys_footprint"] = usage.phys_footprint;
  u["lifetime_max_phys_footprint"] = usage.peak_footprint;
  u["mem_resident_bytes"] = usage.mem_resident;
  u["virtual_mem_bytes"] = usage.virtual_mem;
  u["thread_count"] = usage.thread_count;
  u["running_threads"] = usage.running_threads;
  u["open_fds"] = fds.value();
  u["ppid"] = usage.ppid;
  u["priority"] = usage.priority;
  u["pageins"] = usage.pageins;
  u["task"] = to_json_value(usage.task);
  u["task_read_failed"] = usage.task_unavailable;

  Json result = Json::object();
  result["pid"] = pid;
  result["start_time"] = started;
  result["started_at"] = usage.unix_start_time ? Json(*usage.unix_start_time) : Json(nullptr);
  result["usage"] = std::move(u);
  Json list = Json::array();
  for (const auto& file : rows) list.push_back(to_json_value(file));
  result["files"] = std::move(list);
  result["files_truncated"] = truncated;
  return serialize_ok(std::move(result), id);
}

}  // namespace

// The four provider calls block on /proc and the socket diagnostics (a process with thousands of
// descriptors takes a while), so they run in turn on the worker pool, not on the event loop.
asio::awaitable<JsonRpcResponse> get_process_inspect(ConnectionContext& context, const JsonRpcRequest& request) {
  auto pid_read = extract_pid(request.params);
  if (!pid_read.ok()) co_return invalid_params(pid_read.error(), request.id);
  if (!pid_read.value()) co_return invalid_params("Missing 'pid' parameter", request.id);
  const std::int32_t pid = *pid_read.value();
  auto start_read = extract_start_time(request.params);
  if (!start_read.ok()) co_return invalid_params(start_read.error(), request.id);
  const std::optional<std::uint64_t> expected = start_read.value();

  std::shared_ptr<platform::ProcessProvider> provider = context.services->provider;
  if (!provider) co_return platform_error(platform::PlatformError::not_supported(), request.id);

  // Named before the wait: g++ 12 mishandles lambda temporaries inside a co_await expression.
  std::function<JsonRpcResponse()> work = [provider, pid, expected, id = request.id] {
    return inspect_read(*provider, pid, expected, id);
  };
  auto reply = co_await off_loop<JsonRpcResponse>(context.services->worker, std::move(work));
  if (!reply) co_return serialization_failed("the worker pool dropped the work", request.id);
  co_return std::move(*reply);
}

}  // namespace ondac::daemon::rpc
