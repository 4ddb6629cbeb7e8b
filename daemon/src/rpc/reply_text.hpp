#pragma once
// A reply line as a connection writes it: in parts, so that a result written before the reply
// (on the worker pool, or shared by several replies) goes out as it stands. A result of a megabyte
// copied into its envelope on the event loop, its fresh pages faulted in, for each of a hundred
// replies at once held up every other connection for as long.

#include <memory>
#include <string>

#include "lib/jsonrpc.hpp"

namespace ondac::daemon::rpc {

// head + *body + tail is the reply's line, without its newline. `body` is never null.
struct ReplyText {
  std::string head;
  std::shared_ptr<const std::string> body;
  std::string tail;
};

// The reply's line. A result already written (shared or the reply's own) becomes the body as it
// is, never copied: a connection waiting for its reader keeps that text and the envelope's few
// bytes. Any other reply is written whole into the body. The reply is taken by value and so gone,
// values and all, once its text is written. A reply that cannot be written is replaced by an
// error without an id.
ReplyText reply_text(JsonRpcResponse reply);

}  // namespace ondac::daemon::rpc
