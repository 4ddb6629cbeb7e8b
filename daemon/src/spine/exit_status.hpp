#pragma once
// The exit statuses the supervisor relies on.

namespace ondac::daemon {

// After every clean stop, so that the supervisor starts the daemon again (and so starts an
// executable that an update replaced).
inline constexpr int kExitStopped = 75;
// After a start-up or run error ("Daemon exited with error: {}").
inline constexpr int kExitError = 1;
// When the event loop cannot be built ("Failed building the Runtime"): neither of the above.
inline constexpr int kExitNoRuntime = 70;

}  // namespace ondac::daemon
