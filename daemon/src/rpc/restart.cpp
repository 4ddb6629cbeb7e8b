/*
 * Answers a restart request with a reply and a flag, and stops nothing itself. Only
 * CallerKind::Other is tested for, so a kind added to that enum would be accepted until it is
 * refused here as well.
 */
#include "rpc/restart.hpp"

#include <string>
#include <utility>

#include "lib/log.hpp"
#include "rpc/params.hpp"

namespace ondac::daemon::rpc::restart {

Decision decide(const Caller& caller, std::optional<Json> id, PeerWarnings& warnings) {
  if (caller.kind == CallerKind::Other) {
    warnings.warn(PeerWarnings::Kind::RestartRefused, "ondacd::rpc::restart", "Restart refused",
                  log::Field{"uid", std::to_string(caller.uid)});
    return {JsonRpcResponse::err(kRefused, kRefusal, std::move(id)), false};
  }
  log::info("ondacd::rpc::restart", "Restart requested", {{"uid", std::to_string(caller.uid)}});
  Json result = Json::object();
  result["restarting"] = true;
  return {JsonRpcResponse::ok(std::move(result), std::move(id)), true};
}

}  // namespace ondac::daemon::rpc::restart
