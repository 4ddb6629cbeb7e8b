#pragma once
// The JSON-RPC 2.0 envelope: the request a client sends, the reply the daemon writes, and the
// strict reader of one request line.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json_value.hpp"
#include "lib/result.hpp"

namespace ondac {

// Error code of a request line that cannot be read. The RPC layer owns the rest of the table.
inline constexpr std::int32_t kParseErrorCode = -32700;

struct JsonRpcRequest {
  std::string jsonrpc;      // any string; its value is not checked
  std::string method;
  Json params;              // null when absent
  std::optional<Json> id;   // absent and null are the same: no id
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;
};

struct JsonRpcResponse {
  std::string jsonrpc = "2.0";
  std::optional<Json> result;
  std::optional<JsonRpcError> error;
  std::optional<Json> id;
  // A result already written as JSON text (by `write_json_value`, for example on another thread),
  // written as it stands in place of `result`.
  std::optional<std::string> result_text;
  // The same for a text that several replies share (one text in memory for all of them); it
  // comes before `result_text`.
  std::shared_ptr<const std::string> result_shared_text;

  static JsonRpcResponse ok(Json result, std::optional<Json> id);
  static JsonRpcResponse err(std::int32_t code, std::string_view message, std::optional<Json> id);
  static JsonRpcResponse err_with_data(std::int32_t code, std::string_view message, Json data,
                                       std::optional<Json> id);
};

// One reply line without its newline: `jsonrpc`, then `result` or `error` (`code`, `message`,
// `data` when present), then `id` when present. Absent parts are left out, never written null.
// Objects inside the result are written in ascending byte order of their member names.
std::string write_response(const JsonRpcResponse& response);

// Why a request line could not be read. The text names the problem and its line and column; the
// RPC layer puts it after "Parse error: ".
struct RequestReadError {
  std::string message;
};

// Reads one request line: an object (members in any order, unknown members ignored, a member
// given twice fails) or an array of exactly four elements (jsonrpc, method, params, id). Only
// whitespace may follow the value; nesting deeper than 127 levels fails. Never recurses.
Result<JsonRpcRequest, RequestReadError> read_request(std::string_view line);

}  // namespace ondac
