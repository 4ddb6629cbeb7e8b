#pragma once
// Turning one request line into a request, or into the ready parse-error reply.

#include <string_view>

#include "lib/jsonrpc.hpp"
#include "lib/result.hpp"

namespace ondac::daemon::rpc {

// The request of one line (its newline and blanks around the JSON text allowed), or the -32700
// reply "Parse error: <reader's text>" without an id: the request's id is unknown.
Result<JsonRpcRequest, JsonRpcResponse> parse_request(std::string_view line);

}  // namespace ondac::daemon::rpc
