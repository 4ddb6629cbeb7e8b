/*
 * Answers which processes' disk activity moved together with a scanner's CPU over a stored window.
 * The handler checks the scanner names, cuts the window into time buckets and reads CPU rates for
 * those names and disk rates from storage. The correlation code then combines the scanners into
 * one series and picks suspects against it. The reply carries both, plus a `no_answer` text when
 * the data cannot support a comparison.
 */
#include "rpc/scan.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/json_value.hpp"
#include "lib/jsonrpc.hpp"
#include "lib/log.hpp"
#include "monitor/correlation.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "storage/mod.hpp"
#include "sync/await_reply.hpp"
#include "sync/oneshot.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kScanLogTarget = "ondacd::rpc::scan";
constexpr std::size_t kScanSuspects = 10;
constexpr std::string_view kScanNote =
    "processes whose disk activity rose and fell with the scanner's CPU over the window; a co-movement, not a "
    "proof of cause";

// Takes the reply by value, so the coroutine's own frame keeps it alive while the task is
// suspended.
template <class T, class E>
asio::awaitable<Result<T, E>> scan_ask(storage::Reply<T, E> reply) {
  co_return storage::Storage::settle<T, E>(co_await sync::await_reply(std::move(reply)));
}

}  // namespace

asio::awaitable<JsonRpcResponse> get_scan_correlation(ConnectionContext& context, const JsonRpcRequest& request) {
  const Json& params = request.params;
  const Json* list = nullptr;
  if (params.is_object()) {
    const auto found = params.find("scanners");
    if (found != params.end()) list = &*found;
  }
  // `list` points into the request and is read again for the reply after both storage reads, so
  // the request must outlive this coroutine.
  if (list == nullptr || !list->is_array() || list->empty() || list->size() > kMaxScanners) {
    co_return invalid_params(fmt::format("'scanners' must list 1 to {} process names", kMaxScanners), request.id);
  }
  std::vector<std::string> scanners;
  for (const auto& entry : *list) {
    if (!entry.is_string()) co_return invalid_params("'scanners' must be process names", request.id);
    scanners.push_back(entry.get<std::string>());
  }
  const TimeWindow window = extract_window(params);
  const std::uint64_t span = span_secs(window);
  const std::uint64_t bucket = bucket_secs(window);
  const Services& services = *context.services;
  const std::uint64_t until = services.epoch_now();
  // The times are unsigned: a span longer than the clock's value would wrap round, so the window
  // then starts at 0.
  const std::uint64_t since = span > until ? 0 : until - span;

  // Both reads are always made; the first failure is the one reported.
  auto cpu = co_await scan_ask(
      services.storage->rate_by_name(scanners, since, until, bucket, until, storage::TopMetric::Cpu));
  auto disk = co_await scan_ask(
      services.storage->rate_by_name(std::nullopt, since, until, bucket, until, storage::TopMetric::Disk));
  const storage::StorageError* failed = !cpu.ok() ? &cpu.error() : (!disk.ok() ? &disk.error() : nullptr);
  if (failed != nullptr) {
    const std::string text = failed->message();
    log::warn(kScanLogTarget, fmt::format("Scan correlation read failed: {}", text));
    co_return JsonRpcResponse::err(kStorageFailed, fmt::format("storage error: {}", text), request.id);
  }

  std::vector<std::uint64_t> buckets;
  // Both ends are rounded down to a bucket's start and the last one is included. With since 1000,
  // until 1600 and bucket 300 this gives 900, 1200 and 1500. The bucket must not be zero.
  for (std::uint64_t b = since / bucket * bucket; b <= until / bucket * bucket; b += bucket) buckets.push_back(b);

  const auto scanner_cpu = monitor::correlation::combined(cpu.value(), scanners);
  const auto found = monitor::correlation::suspects(scanner_cpu, disk.value(), scanners, buckets, kScanSuspects);

  Json no_answer(nullptr);
  // The first reason that fits wins, shortest history first: five buckets are refused even if the
  // scanner has data. The suspects found are still sent beside the reason.
  if (buckets.size() < 6) {
    no_answer = "too little history in this window to compare";
  } else if (scanner_cpu.empty()) {
    no_answer = "no stored history of the scanner in this window";
  } else {
    const auto at = [&](std::uint64_t b) {
      const auto it = scanner_cpu.find(b);
      return it == scanner_cpu.end() ? 0.0 : it->second;
    };
    // A bucket without a scanner row counts as 0, so a scanner with one steady non-zero rate in
    // only some of the buckets is not flat.
    bool flat = true;
    for (const auto b : buckets) flat = flat && at(b) == at(buckets.front());
    if (flat) no_answer = "the scanner's CPU did not change in this window, so nothing can be matched to it";
  }

  Json series = Json::array();
  for (const auto& [start, value] : scanner_cpu) series.push_back(Json::array({start, value}));
  Json rows = Json::array();
  for (const auto& s : found) {
    Json row = Json::object();
    row["name"] = s.name;
    row["correlation"] = s.correlation;
    row["mean_disk_bytes_per_sec"] = s.mean_disk_bytes_per_sec;
    rows.push_back(std::move(row));
  }
  Json result = Json::object();
  result["bucket_secs"] = bucket;
  result["scanners"] = *list;
  result["scanner_cpu"] = std::move(series);
  result["suspects"] = std::move(rows);
  result["no_answer"] = std::move(no_answer);
  result["note"] = kScanNote;
  co_return serialize_ok(std::move(result), request.id);
}

}  // namespace ondac::daemon::rpc
