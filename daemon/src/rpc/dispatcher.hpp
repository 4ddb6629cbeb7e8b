#pragma once
// The dispatcher: one request line of a connection in, exactly one reply out. It parses the line,
// stamps the investigation time for the command-line client's questions, selects the method by
// its exact name and runs its handler.

#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "rpc/caller.hpp"

namespace ondac {
struct JsonRpcResponse;
}

namespace ondac::daemon::rpc {

struct ConnectionContext;

// Never fails: every line gets its reply (a line that is not a request gets the parse error
// without an id). `line` must stay alive until the reply is ready.
asio::awaitable<JsonRpcResponse> handle_line(ConnectionContext& context, std::string_view line);

// What a caller whose identity could not be read for want of descriptors is answered (-32000) when
// it asks to change something: the daemon's shortage, which passes, not a refusal of the caller.
inline constexpr std::string_view kIdentityUnread =
    "system error: the daemon could not read who this client is, as it had no file descriptor "
    "left (Too many open files); connect again and retry";

// True when the command-line client asks one of the questions that start an investigation.
bool starts_investigation(CallerKind kind, std::string_view method);

// The names of the methods this daemon serves, in the order of the method table.
const std::vector<std::string_view>& served_methods();

}  // namespace ondac::daemon::rpc
