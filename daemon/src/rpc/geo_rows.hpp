#pragma once
// Geo facts in replies: the rows of GetHostTraffic (bytes per process and remote address, read
// from the store) and of LookupGeo (the addresses a client names), each with the flattened place
// of its address (scope, country, asn, org, cdn).

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "geo/geo.hpp"
#include "lib/json_value.hpp"
#include "storage/host_traffic.hpp"

namespace ondac {
struct JsonRpcRequest;
struct JsonRpcResponse;
}  // namespace ondac

namespace ondac::daemon::rpc {

struct ConnectionContext;

namespace geo {

inline constexpr std::size_t kLookupLimit = 512;

// Writes the five place keys into `row` (absent facts null, cdn false).
void put_place(Json& row, const daemon::geo::Place& place);

// One row per total, in order; a stored address that does not parse gets scope null.
std::vector<Json> host_traffic(std::vector<storage::HostTrafficTotal> totals, const daemon::geo::GeoLookup& geo);

// LookupGeo over its params: -32602 "'ips' must list at most 512 IP addresses" when 'ips' is not
// such a list, and "'ips'[{}] is not an IP address: {}" naming the first entry that is not one.
JsonRpcResponse lookup(const daemon::geo::GeoLookup& geo, const Json& params, std::optional<Json> id);

}  // namespace geo

asio::awaitable<JsonRpcResponse> get_host_traffic(ConnectionContext& context, const JsonRpcRequest& request);
asio::awaitable<JsonRpcResponse> lookup_geo(ConnectionContext& context, const JsonRpcRequest& request);

}  // namespace ondac::daemon::rpc
