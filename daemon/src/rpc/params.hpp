#pragma once
// What every method shares: the daemon's JSON-RPC error codes, the readers of the common request
// parameters (defaults, bounds and the exact error texts), and the builders that turn a result, a
// store error or a platform error into the finished reply.
//
// Pulls in JSON values; include it from RPC sources only.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/json_value.hpp"
#include "lib/jsonrpc.hpp"
#include "lib/result.hpp"
#include "lib/system.hpp"
#include "storage/error.hpp"

namespace ondac::platform {
class PlatformError;
}

namespace ondac::daemon::rpc {

// ---- error codes: every error reply carries one of these --------------------------------------

inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;
inline constexpr std::int32_t kSystemError = -32000;
inline constexpr std::int32_t kProcessNotFound = -32001;
inline constexpr std::int32_t kPermissionDenied = -32002;
inline constexpr std::int32_t kNotSupported = -32003;
inline constexpr std::int32_t kAmbiguousName = -32004;
inline constexpr std::int32_t kIdentityMismatch = -32005;
inline constexpr std::int32_t kWatchNotFound = -32006;
inline constexpr std::int32_t kTooManyWatches = -32007;
inline constexpr std::int32_t kStorageFailed = -32008;
inline constexpr std::int32_t kRefused = -32010;
inline constexpr std::int32_t kActionFailed = -32011;

// ---- parameter readers ----------------------------------------------------------------------
//
// Each takes the request's whole `params`. Members are looked up only when `params` is an object;
// a member whose value is null counts as absent. Nothing is trimmed, converted from text or
// rounded: 42.0 is not an integer.

// The text of a rejected parameter; the caller answers it with -32602 and the request's id.
struct ParamError {
  std::string message;
  bool operator==(const ParamError&) const = default;
};

template <class T>
using ParamResult = Result<T, ParamError>;

// `pid`: an integer 1 to 2147483647, or absent.
// How a strict parameter reader names a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence" or "map".
std::string unexpected_value(const Json& v);

ParamResult<std::optional<std::int32_t>> extract_pid(const Json& params);
// `start_time`: an unsigned integer, or absent.
ParamResult<std::optional<std::uint64_t>> extract_start_time(const Json& params);
// `name`: any string (the empty one included); any other value counts as absent.
std::optional<std::string> extract_name(const Json& params);
// `process`: any string; any other value counts as absent.
std::optional<std::string> extract_process(const Json& params);
// `limit`: an unsigned integer capped at 500 (0 stays 0); anything else gives `fallback`.
std::uint32_t extract_limit(const Json& params, std::uint32_t fallback);
// `top_n`: an unsigned integer capped at 500 (0 stays 0); anything else gives 10.
std::uint32_t extract_top_n(const Json& params);
// `window`: one of the four window names exactly; anything else gives LastHour.
TimeWindow extract_window(const Json& params);
// `window_secs`: an integer 60 to 604800; absent gives the span of `extract_window`.
ParamResult<std::uint64_t> extract_window_secs(const Json& params);
// `id`: any signed 64-bit integer (negative ones included); required.
ParamResult<std::int64_t> extract_watch_id(const Json& params);

// The -32602 reply of a rejected parameter.
JsonRpcResponse invalid_params(const ParamError& error, std::optional<Json> id);
JsonRpcResponse invalid_params(std::string_view message, std::optional<Json> id);

// ---- replies ----------------------------------------------------------------------------------

// The -32603 reply of a result that could not be converted; logs "Serialization failed: {}".
JsonRpcResponse serialization_failed(std::string_view reason, std::optional<Json> id);

namespace detail {

template <class T>
struct IsJsonList : std::false_type {};
template <>
struct IsJsonList<std::vector<Json>> : std::true_type {};

// A result as a JSON value: records through their writers (objects sorted by member name), JSON
// values as they are, "no value" as null.
template <class T>
Json result_value(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return Json(nullptr);
  } else if constexpr (IsJsonList<T>::value) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(item);
    return out;
  } else {
    return to_json_value(value);
  }
}

}  // namespace detail

// `ok` with the value converted to a JSON value; -32603 "Serialization failed" (logged) when the
// conversion fails.
inline JsonRpcResponse serialize_ok(Json value, std::optional<Json> id) {
  return JsonRpcResponse::ok(std::move(value), std::move(id));
}
template <class T>
JsonRpcResponse serialize_ok(const T& value, std::optional<Json> id) {
  try {
    return JsonRpcResponse::ok(detail::result_value(value), std::move(id));
  } catch (const std::exception& e) {
    return serialization_failed(e.what(), std::move(id));
  }
}

// Logs "Storage error: {}" with the store's text and answers -32008 "Storage operation failed";
// the store's own text never reaches the client.
JsonRpcResponse storage_failed(const storage::StorageError& error, std::optional<Json> id);

// A store result as a reply: a success through `serialize_ok`, an error through `storage_failed`.
template <class T>
JsonRpcResponse storage_result(Result<T, storage::StorageError> result, std::optional<Json> id) {
  if (!result.ok()) return storage_failed(result.error(), std::move(id));
  return serialize_ok(std::move(result).value(), std::move(id));
}

// A platform error as a reply: its display text with the code of its kind (-32001 not found,
// -32002 permission denied, -32003 not supported, -32000 system). Never logged here.
JsonRpcResponse platform_error(const platform::PlatformError& error, std::optional<Json> id);

}  // namespace ondac::daemon::rpc
