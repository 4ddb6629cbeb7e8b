/*
 * Reads typed values out of a request's params and builds the error replies for bad ones. Member
 * lookups share one helper that treats null as missing. Process ids, start times, window lengths
 * and watch ids of the wrong type or range come back as a failure naming the rule, whereas names,
 * list sizes and named windows quietly fall back to none or a default. A handler turns a failure
 * into a reply with invalid_params.
 */
#include "rpc/params.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "lib/json_text.hpp"
#include "lib/log.hpp"

namespace ondac::daemon::rpc {
namespace {

constexpr std::string_view kParamsLogTarget = "ondacd::rpc::server";
// Upper bound of the list sizes a client can ask for; a fallback supplied by the calling code is
// not subject to it.
constexpr std::uint64_t kParamsListCap = 500;

// The member `key` of an object `params`; null when `params` is not an object, the member is
// missing, or its value is null.
const Json* params_member(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

// An integer written without fraction or exponent, >= 0. Values built in code arrive as signed
// integers, values read from a line as unsigned ones; both count.
std::optional<std::uint64_t> params_unsigned(const Json& v) {
  // Tested first because is_number_integer is true for unsigned values too, and one above the
  // signed range would come out negative below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// Any integer in the signed 64-bit range.
std::optional<std::int64_t> params_signed(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Values above 9223372036854775807 would not survive the cast, so they are refused.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> params_string(const Json& params, std::string_view key) {
  const Json* v = params_member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// With a fallback of 10, a request for 20 gives 20, 9000 gives 500, and -1 or "20" gives 10. Zero
// is accepted and returned as 0.
std::uint32_t params_capped(const Json& params, std::string_view key, std::uint32_t fallback) {
  const Json* v = params_member(params, key);
  if (!v) return fallback;
  const auto n = params_unsigned(*v);
  if (!n) return fallback;
  // Capping before the cast matters: 4294967297 would otherwise be cut down to 1 instead of 500.
  return static_cast<std::uint32_t>(std::min(*n, kParamsListCap));
}

}  // namespace

ParamResult<std::optional<std::int32_t>> extract_pid(const Json& params) {
  const Json* v = params_member(params, "pid");
  // Success with an empty optional: callers can tell "not given" from "given but wrong", which is
  // the failure below.
  if (!v) return std::optional<std::int32_t>{};
  const auto n = params_unsigned(*v);
  // The upper bound is the largest 32-bit signed value, which keeps the cast below exact.
  if (!n || *n < 1 || *n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return Failure{ParamError{"'pid' must be an integer between 1 and 2147483647"}};
  }
  return std::optional<std::int32_t>{static_cast<std::int32_t>(*n)};
}

ParamResult<std::optional<std::uint64_t>> extract_start_time(const Json& params) {
  const Json* v = params_member(params, "start_time");
  if (!v) return std::optional<std::uint64_t>{};
  const auto n = params_unsigned(*v);
  if (!n) return Failure{ParamError{"'start_time' must be a non-negative integer"}};
  return std::optional<std::uint64_t>{*n};
}

std::optional<std::string> extract_name(const Json& params) { return params_string(params, "name"); }

std::optional<std::string> extract_process(const Json& params) {
  return params_string(params, "process");
}

std::uint32_t extract_limit(const Json& params, std::uint32_t fallback) {
  return params_capped(params, "limit", fallback);
}

std::uint32_t extract_top_n(const Json& params) { return params_capped(params, "top_n", 10); }

// A missing, non-string or unknown name all mean the last hour; no error is raised.
TimeWindow extract_window(const Json& params) {
  const auto name = params_string(params, "window");
  if (!name) return TimeWindow::LastHour;
  return enum_from_name<TimeWindow>(*name).value_or(TimeWindow::LastHour);
}

// An explicit 'window_secs' wins over the named 'window', which is consulted only when the number
// is absent. The bounds, one minute to seven days, apply to the number alone: 59 is an error, not
// rounded up to 60.
ParamResult<std::uint64_t> extract_window_secs(const Json& params) {
  const Json* v = params_member(params, "window_secs");
  if (!v) return span_secs(extract_window(params));
  const auto n = params_unsigned(*v);
  if (!n || *n < 60 || *n > 604800) {
    return Failure{ParamError{"'window_secs' must be an integer between 60 and 604800"}};
  }
  return *n;
}

ParamResult<std::int64_t> extract_watch_id(const Json& params) {
  const Json* v = params_member(params, "id");
  // The id is required, so a missing member and a non-integer one end in the same error. Negative
  // integers pass.
  const auto n = v ? params_signed(*v) : std::nullopt;
  if (!n) return Failure{ParamError{"'id' must be the integer id of a watch"}};
  return *n;
}

JsonRpcResponse invalid_params(const ParamError& error, std::optional<Json> id) {
  return invalid_params(error.message, std::move(id));
}

JsonRpcResponse invalid_params(std::string_view message, std::optional<Json> id) {
  return JsonRpcResponse::err(kInvalidParams, message, std::move(id));
}

JsonRpcResponse serialization_failed(std::string_view reason, std::optional<Json> id) {
  // The reason goes to the log only; the client gets a fixed message.
  log::warn(kParamsLogTarget, fmt::format("Serialization failed: {}", reason));
  return JsonRpcResponse::err(kInternalError, "Serialization failed", std::move(id));
}

// Names a value's type, and for scalars its content, for use in messages: -3 gives "integer `-3`"
// and 1.5 gives "floating point `1.5`". Arrays and objects are named without their content, which
// keeps the text short.
std::string unexpected_value(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return "string " + json::quoted_excerpt(v.get_ref<const std::string&>());
  if (v.is_array()) return "sequence";
  return "map";
}

}  // namespace ondac::daemon::rpc
