#include "platform_set.hpp"

namespace ondac::daemon {

Result<Platform, platform::PlatformError> create_platform() {
  Platform p;
  // Reading the battery may fail later, one reading at a time; creating its provider does not.
  p.battery = std::make_shared<platform::MacOSBatteryProvider>();
  p.process = std::make_shared<platform::MacOSProcessProvider>();
  // The system's sensors and the process pass read the GPU times through one reader: one reading a
  // tick serves both.
  platform::MacOSSystemProvider::Options system;
  system.gpu_times = p.process->gpu_times_reader();
  p.system = std::make_shared<platform::MacOSSystemProvider>(std::move(system));
  p.connections = std::make_shared<platform::MacOSConnectionProvider>();
  p.prober = std::make_shared<platform::MacOSPathProber>();
  return p;
}

}  // namespace ondac::daemon
