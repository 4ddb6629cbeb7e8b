#pragma once
// The sampling periods as clients see them: the `sampling` member of the status reply and the
// answer of a sampling change.

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace ondac::daemon {
struct DaemonState;
}

namespace ondac::daemon::rpc::sampling {

// The period of the process pass while a client subscribes or investigates, in seconds.
inline constexpr std::uint64_t kDiagnosticSecs = 1;

// {"diagnostic_secs", "process_secs", "system_secs"}; the caller holds the state's lock.
nlohmann::json view(const DaemonState& state);

}  // namespace ondac::daemon::rpc::sampling
