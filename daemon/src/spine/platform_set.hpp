#pragma once
// The daemon's four providers of this machine's readings, built once at start-up.

#include <memory>

#include "lib/result.hpp"
#include "macos/battery.hpp"
#include "macos/connection.hpp"
#include "macos/path_probe.hpp"
#include "macos/process.hpp"
#include "macos/system.hpp"
#include "traits.hpp"

namespace ondac::daemon {

struct Platform {
  std::shared_ptr<platform::MacOSBatteryProvider> battery;
  // Shared between the RPC server and the monitor task.
  std::shared_ptr<platform::MacOSProcessProvider> process;
  std::shared_ptr<platform::MacOSSystemProvider> system;
  std::shared_ptr<platform::MacOSConnectionProvider> connections;
  // The network diagnose's echoes, routes, interfaces, resolvers and DNS queries.
  std::shared_ptr<platform::PathProber> prober;
};

// The battery provider first (its failure fails the whole set-up), then the process provider with
// the per-process traffic feed, the system provider with empty sensor caches, the connection
// provider and the path prober.
Result<Platform, platform::PlatformError> create_platform();

}  // namespace ondac::daemon
