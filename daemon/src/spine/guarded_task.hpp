#pragma once
// A long-lived task of the daemon (the RPC accept loop, the monitor) that ends by a fault must
// not leave the daemon serving frozen data: the fault is logged at ERROR and the shutdown token is
// cancelled, so the daemon stops with its clean status and the supervisor starts it again.

#include <string>

#include <asio/awaitable.hpp>

#include "sync/cancellation.hpp"

namespace ondac::daemon {

// Runs `body` to its end; an exception out of it logs ERROR "{task} task failed: {what}" and
// cancels `token`.
asio::awaitable<void> run_guarded(std::string task, asio::awaitable<void> body, sync::CancellationToken token);

}  // namespace ondac::daemon
