#pragma once
// The self-description that `Describe` answers: the interface's name, protocol, methods (with
// their parameters, results and own errors), time windows and an example request line.

#include <nlohmann/json_fwd.hpp>

namespace ondac::daemon::rpc {

// The document, built on the first call (once, even when several threads ask at the same time)
// and shared read-only for the life of the process.
const nlohmann::json& describe_api();

}  // namespace ondac::daemon::rpc
