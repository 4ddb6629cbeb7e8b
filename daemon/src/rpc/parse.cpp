/*
 * Passes on the request the line reader makes of a line, or wraps the reader's message in an error
 * reply without an id.
 */
#include "rpc/parse.hpp"

#include <string>
#include <utility>

#include "rpc/params.hpp"

namespace ondac::daemon::rpc {

Result<JsonRpcRequest, JsonRpcResponse> parse_request(std::string_view line) {
  auto read = read_request(line);
  if (read.ok()) return std::move(read).value();
  return Failure{JsonRpcResponse::err(kParseError, "Parse error: " + read.error().message,
                                      std::nullopt)};
}

}  // namespace ondac::daemon::rpc
