/*
 * Builds the JSON clients see for the sampling periods: two from the daemon's state, the
 * diagnostic one a constant.
 */
#include "rpc/sampling_view.hpp"

#include "lib/json_value.hpp"
#include "spine/state.hpp"

namespace ondac::daemon::rpc::sampling {

Json view(const DaemonState& state) {
  Json out = Json::object();
  out["process_secs"] = state.process_secs;
  out["system_secs"] = state.system_secs;
  out["diagnostic_secs"] = kDiagnosticSecs;
  return out;
}

}  // namespace ondac::daemon::rpc::sampling
