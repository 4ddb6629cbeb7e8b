#pragma once
// One admitted connection: request lines in (at most 1 MiB each, newline included), one reply line
// out for each, and between requests the push notifications of a subscribed client and the events
// of the connection's network diagnose run. A peer that stalls or never reads holds up only its
// own connection.

#include <cstddef>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "rpc/caller.hpp"

namespace ondac {
struct PushEvent;
}
namespace ondac::sync {
template <class T>
class BroadcastSender;
}

namespace ondac::daemon::rpc {

struct Services;

// The longest request line, its newline included.
inline constexpr std::size_t kMaxRequestLine = 1048576;

using PushSender = sync::BroadcastSender<PushEvent>;

// Serves the connection until the peer closes it, a read or write fails, a line is too long or
// not UTF-8, the push channel closes, or an accepted restart's reply has been written (the
// shutdown token is then cancelled). Never throws; nothing is written to the peer at the end.
asio::awaitable<void> serve_connection(asio::local::stream_protocol::socket socket,
                                       std::shared_ptr<const Services> services, Caller caller,
                                       std::shared_ptr<const PushSender> push);


}  // namespace ondac::daemon::rpc
