/*
 * Builds the record the daemon starts from: `initial` sets the members that come from its
 * arguments and the configuration, and the rest keep the defaults of their declarations.
 */
#include "state.hpp"

#include "config.hpp"

namespace ondac::daemon {

BatteryState placeholder_battery() {
  BatteryState b;
  b.temperature = 0.0;
  return b;
}

DaemonState DaemonState::initial(const Config& config, BatteryState battery,
                                 std::optional<std::string> boot_session, Instant started_at) {
  DaemonState s;
  s.battery = std::move(battery);
  s.boot_session = std::move(boot_session);
  s.started_at = started_at;
  s.process_secs = config.process_secs;
  s.system_secs = config.system_secs;
  s.privileged = config.privileged;
  return s;
}

}  // namespace ondac::daemon
