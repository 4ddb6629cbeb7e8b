#pragma once
// Temperature sensors of the processors and the GPUs' own busy counters.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/roots.hpp"

namespace ondac::sys {

// One temperature input: the label a person knows it by and where it is read.
struct SensorKey {
  std::string key;
  std::string path;
  bool operator==(const SensorKey&) const = default;
};

// The sensor folders as listed once, for the readings of one pass: each folder is opened once
// however often it is asked for, and a missing one costs that one open. Not to be kept beyond the
// pass: a device may appear at any time.
class SensorFolders {
 public:
  // The names in `folder` (without "." and ".."), in directory order; none when it cannot be listed.
  const std::vector<std::string>& names(const std::string& folder);
  // True when `folder` exists (listed or not).
  bool exists(const std::string& folder);

 private:
  struct Listing {
    std::string folder;
    bool exists = false;
    std::vector<std::string> names;
  };
  const Listing& listing(const std::string& folder);
  std::vector<Listing> listings_;
};

// True when the machine exposes temperature sensors at all.
bool sensors_present(const Roots& roots);
bool sensors_present(const Roots& roots, SensorFolders& folders);

// The processor sensors, one cluster per processor sensor chip (chips in name order), each in order
// of preference: the package or die sensor first, then the cores in number order.
std::vector<std::vector<SensorKey>> cpu_sensor_candidates(const Roots& roots);
std::vector<std::vector<SensorKey>> cpu_sensor_candidates(const Roots& roots, SensorFolders& folders);

// Degrees Celsius of one input; absent when it cannot be read.
std::optional<double> read_sensor(const SensorKey& key, bool sidecars);

// The processor's thermal zone (package, cpu or ACPI zone, in this preference), for machines
// without a processor sensor chip.
std::optional<SensorKey> cpu_thermal_zone(const Roots& roots);
std::optional<SensorKey> cpu_thermal_zone(const Roots& roots, SensorFolders& folders);

// The busy percentages of the GPUs that report one (amdgpu), one per card.
std::vector<std::int64_t> read_gpu_busy_percent(const Roots& roots);

}  // namespace ondac::sys
