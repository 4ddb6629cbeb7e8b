/*
 * Answers two requests with rows that carry the place of an IP address: stored traffic totals, and
 * addresses named by the client. Both handlers obtain the geo lookup from the connection's
 * services and fill the place columns through one helper, so the two kinds of row agree on those
 * keys. The traffic path checks under the state lock whether network detail is on, releases the
 * lock, fixes a time range and only then waits for the store. The address path parses the whole
 * list before it builds a row.
 */
#include "rpc/geo_rows.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/jsonrpc.hpp"
#include "lib/log.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "spine/state.hpp"
#include "storage/mod.hpp"
#include "sync/await_reply.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::uint64_t kTrafficLookBackSecs = 604'800;

std::uint64_t geo_rows_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A system clock set before 1970 counts as 0; a plain cast of the negative count would give a
  // huge time.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// The JSON text of a refused value for an error message, cut to a readable length on a
// character boundary.
std::string geo_rows_quoted(const Json& value) {
  constexpr std::size_t kShown = 64;
  std::string text = write_json_value(value);
  if (text.size() <= kShown) return text;
  // The size check above makes index 64 valid. If a two-byte character sits at bytes 63 and 64,
  // byte 64 is a continuation byte, so the cut moves to 63 and the whole character is dropped.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\u2026";
  return text;
}

// A non-negative JSON integer, or none.
std::optional<std::uint64_t> geo_rows_epoch(const Json& params, const char* key) {
  // A missing, negative, fractional or non-numeric value gives none, so the caller falls back to
  // its default and reports no error.
  if (!params.is_object()) return std::nullopt;
  const auto found = params.find(key);
  if (found == params.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

namespace geo {

void put_place(Json& row, const daemon::geo::Place& place) {
  row["scope"] = place.scope ? Json(std::string(daemon::geo::scope_name(*place.scope))) : Json(nullptr);
  row["country"] = place.country ? Json(*place.country) : Json(nullptr);
  row["asn"] = place.asn ? Json(*place.asn) : Json(nullptr);
  row["org"] = place.org ? Json(*place.org) : Json(nullptr);
  row["cdn"] = place.cdn;
}

std::vector<Json> host_traffic(std::vector<storage::HostTrafficTotal> totals, const daemon::geo::GeoLookup& lookup) {
  std::vector<Json> rows;
  rows.reserve(totals.size());
  for (auto& total : totals) {
    Json row = Json::object();
    // The address must be parsed before `remote_ip` is moved into the row below; afterwards the
    // string no longer holds it.
    const auto place = daemon::geo::place_of(daemon::geo::IpAddress::parse(total.remote_ip), lookup);
    row["process"] = std::move(total.process);
    row["remote_ip"] = std::move(total.remote_ip);
    row["bytes_in"] = total.bytes_in;
    row["bytes_out"] = total.bytes_out;
    put_place(row, place);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Validation comes first for the entire list, so one bad entry yields an error and no partial
// rows. `id` is moved on whichever path returns, and just one of them runs.
JsonRpcResponse lookup(const daemon::geo::GeoLookup& geo, const Json& params, std::optional<Json> id) {
  const auto refuse = [&] {
    return invalid_params(fmt::format("'ips' must list at most {} IP addresses", kLookupLimit), std::move(id));
  };
  if (!params.is_object()) return refuse();
  const auto ips = params.find("ips");
  if (ips == params.end() || !ips->is_array() || ips->size() > kLookupLimit) return refuse();
  std::vector<daemon::geo::IpAddress> addresses;
  addresses.reserve(ips->size());
  for (std::size_t i = 0; i < ips->size(); ++i) {
    const Json& element = (*ips)[i];
    std::optional<daemon::geo::IpAddress> address;
    if (element.is_string())
      address = daemon::geo::IpAddress::parse(element.get_ref<const std::string&>());
    if (!address) {
      return invalid_params(
          fmt::format("'ips'[{}] is not an IP address: {}", i, geo_rows_quoted(element)),
          std::move(id));
    }
    addresses.push_back(*address);
  }
  Json rows = Json::array();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    Json row = Json::object();
    // The client's own spelling is echoed, so it can match rows to its request by text as well as
    // by position.
    row["ip"] = (*ips)[i];
    put_place(row, daemon::geo::place_of(addresses[i], geo));
    rows.push_back(std::move(row));
  }
  return serialize_ok(std::move(rows), std::move(id));
}

}  // namespace geo

asio::awaitable<JsonRpcResponse> get_host_traffic(ConnectionContext& context, const JsonRpcRequest& request) {
  const auto& services = *context.services;
  bool detail = false;
  {
    // The inner block ends the read lock before the store is awaited, so a slow query does not
    // hold up writers of the state.
    auto guard = co_await services.state->lock.read();
    detail = services.state->state.network_detail;
  }
  if (!detail) co_return serialize_ok(Json::array(), request.id);
  const auto& lookup = daemon::geo::resolve(services.geo);  // opens the pack on first use

  const std::uint64_t now = geo_rows_now();
  const std::uint64_t until = geo_rows_epoch(request.params, "until").value_or(now);
  // Without 'since' the range is the hour before `until`; the test keeps an `until` below 3600
  // from wrapping around.
  std::uint64_t since = geo_rows_epoch(request.params, "since").value_or(until > 3600 ? until - 3600 : 0);
  const auto process = extract_process(request.params);
  const std::uint32_t limit = extract_limit(request.params, 100);
  // Stored traffic reaches back seven days at most.
  since = std::max(since, now > kTrafficLookBackSecs ? now - kTrafficLookBackSecs : 0);
  // This also catches ranges wholly older than the look-back: an `until` of now - 700000 meets a
  // `since` raised to now - 604800, and the answer is an empty list.
  if (until < since) co_return serialize_ok(Json::array(), request.id);

  auto totals = storage::Storage::settle<std::vector<storage::HostTrafficTotal>, storage::StorageError>(
      co_await sync::await_reply(services.storage->get_host_traffic(process, since, until, limit)));
  if (!totals) {
    // The detailed cause goes to the log; the client gets a fixed text.
    log::warn("ondacd::rpc::geo", fmt::format("Host traffic read failed: {}", totals.error().message()));
    co_return JsonRpcResponse::err(kStorageFailed, "Storage operation failed", request.id);
  }
  co_return serialize_ok(geo::host_traffic(std::move(totals).value(), lookup), request.id);
}

asio::awaitable<JsonRpcResponse> lookup_geo(ConnectionContext& context, const JsonRpcRequest& request) {
  co_return geo::lookup(daemon::geo::resolve(context.services->geo), request.params, request.id);
}

}  // namespace ondac::daemon::rpc
