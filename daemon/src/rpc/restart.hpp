#pragma once
// The restart request: only the installed app or command-line client may ask the daemon to stop
// so that its service manager starts it again.

#include <optional>

#include "lib/jsonrpc.hpp"
#include "rpc/caller.hpp"
#include "rpc/peer_warnings.hpp"

namespace ondac::daemon::rpc::restart {

inline constexpr std::string_view kRefusal = "only Ondara's installed app or CLI may restart the daemon";

struct Decision {
  JsonRpcResponse reply;
  bool accepted = false;  // the connection cancels the shutdown token once the reply is written
};

// Refuses a caller of kind other (-32010, warn "Restart refused", spaced by `warnings`); accepts
// the app and the CLI with {"restarting": true} (info "Restart requested"). Both logs carry the
// caller's uid.
Decision decide(const Caller& caller, std::optional<Json> id, PeerWarnings& warnings);

}  // namespace ondac::daemon::rpc::restart
