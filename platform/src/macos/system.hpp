#pragma once
// Machine state: memory, swap, load, thermal state and memory pressure, the host readings, and the
// sensors (CPU temperature, GPU utilisation) read apart from the state because they are slow.

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macos/host.hpp"
#include "sys/host.hpp"
#include "sys/gpu.hpp"
#include "sys/proc.hpp"
#include "sys/roots.hpp"
#include "sys/sensors.hpp"
#include "sys/thermal.hpp"
#include "traits.hpp"

namespace ondac::platform {

// One temperature reading of a sensor key, degrees Celsius.
struct SmcReading {
  std::string key;
  double celsius = 0;
};

// 10 <= t < 150: outside it a sensor is unplugged, saturated or not a temperature.
bool plausible_temperature(double celsius);
// The median of the plausible readings; absent when none is plausible.
std::optional<double> plausible_median(std::span<const SmcReading> readings);
// The largest cluster median; absent when no cluster has one.
std::optional<double> hottest_cluster(std::span<const std::vector<SmcReading>> clusters);
// "[Tp01=45.5 Tp05=200] rejected [Tp05]": a debug text, temperatures in their shortest form.
std::string describe_smc_readings(std::span<const SmcReading> readings);

// A sensor port as the connection uses it.
template <class P>
concept SmcPort = requires(P& p, typename P::Handle h) {
  { p.open() } -> std::same_as<std::optional<typename P::Handle>>;
  p.close(h);
  { p.cpu_temp(h) } -> std::same_as<std::optional<double>>;
};

// The processor temperature from the hwmon chips (one cluster per chip), with the processor's
// thermal zone as the fallback.
class HwmonSmc {
 public:
  using Handle = int;
  explicit HwmonSmc(sys::Roots roots = {}) : roots_(std::move(roots)) {}
  std::optional<Handle> open();
  void close(Handle) {}
  std::optional<double> cpu_temp(Handle);
  // The folder listings the readings share until this is called again with none; without them,
  // each reading lists the folders it needs itself.
  void share_folders(sys::SensorFolders* folders);

 private:
  // The shared listings something was found in: it holds while they stand (no device came or
  // went since).
  struct FoundIn {
    const sys::SensorFolders* folders = nullptr;
    std::uint64_t clears = 0;
  };
  bool still_holds(const std::optional<FoundIn>& found) const;
  // Where what was just found holds, when the look read everything it looked at.
  std::optional<FoundIn> found_in(bool complete) const;

  sys::Roots roots_;
  std::mutex keys_mutex_;
  std::vector<std::vector<sys::SensorKey>> chosen_;  // kept once the first cluster is complete
  sys::SensorFolders* folders_ = nullptr;
  std::vector<std::vector<sys::SensorKey>> candidates_;  // the last look at the chips
  std::optional<FoundIn> candidates_found_;
  std::optional<sys::SensorKey> zone_;  // the last look at the thermal zones
  std::optional<FoundIn> zone_found_;
};

// Opens the port when needed and closes it after a failed reading, so the next one reopens it.
template <SmcPort Port>
class SmcConnection {
 public:
  template <class... Args>
  explicit SmcConnection(Args&&... args) : port_(std::forward<Args>(args)...) {}
  std::optional<double> read() {
    std::lock_guard lock(mutex_);
    if (!handle_) {
      handle_ = port_.open();
      if (!handle_) return std::nullopt;
    }
    auto t = port_.cpu_temp(*handle_);
    if (!t) {
      port_.close(*handle_);
      handle_.reset();
    }
    return t;
  }
  Port& port() { return port_; }

 private:
  Port port_;
  std::mutex mutex_;
  std::optional<typename Port::Handle> handle_;
};

// The last good CPU temperature, reused for 15 s so that one unreadable reading does not blank it.
class LastGoodTemperature {
 public:
  static constexpr std::int64_t kReuseNs = 15'000'000'000;
  // The reading when present (stored with its instant), else the stored one when at most 15 s old.
  std::optional<double> resolve(std::optional<double> reading, std::int64_t now_ns);
  // The one record of the process, shared by every system provider.
  static LastGoodTemperature& process_wide();

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::int64_t, double>> last_;
};

namespace gpu {
// A GPU statistics value as a fraction: values above 100 are in units of 10^-8, the others percent;
// clamped to 0..1.
float utilization_fraction(std::int64_t value);
// The busiest GPU's fraction; absent when no GPU reports one.
std::optional<float> gpu_utilization(const sys::Roots& roots);
std::optional<float> gpu_utilization(const sys::Roots& roots, sys::SensorFolders& folders);

// For GPUs without a busy counter: the engine time the processes' GPU clients gained since the
// previous reading, as a fraction of the time that passed (clamped to 1, as engines run side by
// side). Absent on the first reading and without engine counters.
class EngineTimeUtilization {
 public:
  std::optional<float> update(const sys::GpuTimes& times, std::int64_t now_ns);

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::int64_t, std::map<std::int32_t, std::uint64_t>>> previous_;
};
}  // namespace gpu

// The trip points' verdict, raised to Serious when the processors were throttled since the
// previous reading.
ThermalState thermal_state_of(sys::ThermalPressure trips, bool throttled_since_last);

class MacOSSystemProvider final : public SystemProvider {
 public:
  struct Options {
    sys::Roots roots;
    std::vector<std::string> disk_paths{"/home", "/"};
    sys::MonotonicClock clock;                   // empty: the system's monotonic clock
    LastGoodTemperature* last_good = nullptr;    // null: the process-wide record
    // The GPU times' reader shared with the process provider; null: one of its own.
    std::shared_ptr<sys::GpuTimesReader> gpu_times;
  };
  MacOSSystemProvider();
  explicit MacOSSystemProvider(Options options);

  PlatformResult<SystemState> get_system_state() override;
  void read_sensors() override;

 private:
  struct Sensors {
    std::optional<double> cpu_temp;
    std::optional<float> gpu_utilization;
  };
  std::int64_t now_ns() const;

  Options options_;
  SmcConnection<HwmonSmc> smc_;
  std::mutex smc_pass_mutex_;  // one pass of sensor readings at a time, with the folder listings
  sys::DeviceEvents device_events_{options_.roots};
  sys::SensorFolders sensor_folders_;  // kept while no device comes or goes
  HostReader host_;
  sys::MachineReader machine_{options_.roots};  // memory, load and pressure, files kept open
  std::mutex sensors_mutex_;
  Sensors sensors_;
  gpu::EngineTimeUtilization engine_time_;
  std::mutex throttle_mutex_;
  sys::ThermalReader thermal_;
  std::optional<std::uint64_t> last_throttle_count_;
  std::shared_ptr<sys::GpuTimesReader> gpu_times_;
};

// Linux gives no split of the processors into performance and efficiency cores: always absent.
std::optional<std::pair<std::uint32_t, std::uint32_t>> cpu_topology();
// The kernel's identifier of this boot.
std::optional<std::string> boot_session_uuid(const sys::Roots& roots = {});

}  // namespace ondac::platform
