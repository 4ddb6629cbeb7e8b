#pragma once
// Temperature sensors of the processors and the GPUs' own busy counters.

#include <cstdint>
#include <memory>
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

// The kernel's count of device events (/sys/kernel/uevent_seqnum). A device that comes or goes (a
// sensor chip, a thermal zone, a GPU, a battery) moves it, and with it what the class folders under
// /sys/class and the nodes under /dev hold: what was learned from them after a reading of the count
// stays true until the count moves.
class DeviceEvents {
 public:
  explicit DeviceEvents(const Roots& roots);
  ~DeviceEvents();
  DeviceEvents(DeviceEvents&&) noexcept;
  DeviceEvents& operator=(DeviceEvents&&) noexcept;
  // Reads the count: true when it was read and stands where the previous reading left it. False at
  // the first reading, after an event, and whenever the count cannot be read (nothing is kept then).
  bool unchanged();

 private:
  struct Count;
  std::unique_ptr<Count> count_;
};

// The sensor folders as listed once: each folder is opened once however often it is asked for,
// and a missing one costs that one open. Kept for the readings of one pass, or from pass to pass
// while `DeviceEvents` says no device came or went (`clear` when it does).
class SensorFolders {
 public:
  // The names in `folder` (without "." and ".."), in directory order; none when it cannot be listed.
  const std::vector<std::string>& names(const std::string& folder);
  // True when `folder` exists (listed or not).
  bool exists(const std::string& folder);
  // True when a folder could not be listed whole for a reason other than its absence: such a
  // listing is not to be kept beyond the pass.
  bool incomplete() const { return incomplete_; }
  void clear() {
    listings_.clear();
    incomplete_ = false;
    ++clears_;
  }
  // Moves at every `clear`: what was found in these listings holds while it stands.
  std::uint64_t clears() const { return clears_; }

 private:
  struct Listing {
    std::string folder;
    bool exists = false;
    std::vector<std::string> names;
  };
  const Listing& listing(const std::string& folder);
  std::vector<Listing> listings_;
  bool incomplete_ = false;
  std::uint64_t clears_ = 0;
};

// True when the machine exposes temperature sensors at all.
bool sensors_present(const Roots& roots);
bool sensors_present(const Roots& roots, SensorFolders& folders);

// The processor sensors, one cluster per processor sensor chip (chips in name order), each in order
// of preference: the package or die sensor first, then the cores in number order.
std::vector<std::vector<SensorKey>> cpu_sensor_candidates(const Roots& roots);
// `complete`, when given, is cleared when a chip's name or a sensor's label could not be read for
// a reason other than its absence: the choice may then be another at the next look.
std::vector<std::vector<SensorKey>> cpu_sensor_candidates(const Roots& roots, SensorFolders& folders,
                                                          bool* complete = nullptr);

// Degrees Celsius of one input; absent when it cannot be read.
std::optional<double> read_sensor(const SensorKey& key, bool sidecars);

// The processor's thermal zone (package, cpu or ACPI zone, in this preference), for machines
// without a processor sensor chip.
std::optional<SensorKey> cpu_thermal_zone(const Roots& roots);
// `complete` as for the chips, for the zones' types.
std::optional<SensorKey> cpu_thermal_zone(const Roots& roots, SensorFolders& folders, bool* complete = nullptr);

// The busy percentages of the GPUs that report one (amdgpu), one per card.
std::vector<std::int64_t> read_gpu_busy_percent(const Roots& roots);
std::vector<std::int64_t> read_gpu_busy_percent(const Roots& roots, SensorFolders& folders);

}  // namespace ondac::sys
