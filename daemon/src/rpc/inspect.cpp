#include "rpc/inspect.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "lib/json_value.hpp"
#include "lib/jsonrpc.hpp"
#include "lib/process_detail.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "rpc/processes.hpp"
#include "traits.hpp"

namespace ondac::daemon::rpc {

// Reads the process, its files, its descriptor count, and the process again: a pid reused in
// between answers -32005, so that a reply never mixes two processes. Values come from the first
// reading.
asio::awaitable<JsonRpcResponse> get_process_inspect(ConnectionContext& context, const JsonRpcRequest& request) {
  auto pid_read = extract_pid(request.params);
  if (!pid_read.ok()) co_return invalid_params(pid_read.error(), request.id);
  if (!pid_read.value()) co_return invalid_params("Missing 'pid' parameter", request.id);
  const std::int32_t pid = *pid_read.value();
  auto start_read = extract_start_time(request.params);
  if (!start_read.ok()) co_return invalid_params(start_read.error(), request.id);
  const auto expected = start_read.value();

  auto* provider = context.services->provider.get();
  if (!provider) co_return platform_error(platform::PlatformError::not_supported(), request.id);

  auto first = provider->process_rusage(pid);
  if (!first.ok()) co_return platform_error(first.error(), request.id);
  const RUsageInfo& usage = first.value();
  const std::uint64_t started = usage.start_abstime;
  if (expected && *expected != started) co_return identity_mismatch(pid, *expected, started, request.id);

  auto files = provider->open_files(pid, kInspectFileLimit + 1);
  if (!files.ok()) co_return platform_error(files.error(), request.id);
  auto fds = provider->open_fd_count(pid);
  if (!fds.ok()) co_return platform_error(fds.error(), request.id);
  auto second = provider->process_rusage(pid);
  if (!second.ok()) co_return platform_error(second.error(), request.id);
  if (second.value().start_abstime != started) {
    co_return identity_mismatch(pid, started, second.value().start_abstime, request.id);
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
  co_return serialize_ok(std::move(result), request.id);
}

}  // namespace ondac::daemon::rpc
