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

// The text of the kernel's count of device events (/sys/kernel/uevent_seqnum), or none when it
// cannot be read. This machine's count is read once for every asker within a tenth of a second:
// the system tick's readers (sensors, battery, GPU, zram, thermal zones) ask one after another,
// each before its own listing, and a reading taken before the ask is taken before that listing
// too. A fixture's count is read at every ask.
class DeviceEventCount {
 public:
  explicit DeviceEventCount(const Roots& roots);
  ~DeviceEventCount();
  DeviceEventCount(DeviceEventCount&&) noexcept;
  DeviceEventCount& operator=(DeviceEventCount&&) noexcept;
  std::optional<std::string> read();
  // Readings of this machine's count taken so far by all askers together.
  static std::uint64_t shared_readings();

 private:
  struct Own;
  std::unique_ptr<Own> own_;  // a fixture's file; none for this machine's
};

namespace sensors_detail {
// One reading handed to every ask within `kCountSharedNs` of it.
inline constexpr std::int64_t kCountSharedNs = 100'000'000;
struct SharedReading {
  std::optional<std::string> text;
  std::int64_t read_at_ns = 0;
  bool read_once = false;
  std::uint64_t readings = 0;
};
// The reading for an ask at `now_ns`: the kept one, or a fresh one from `read` (kept).
template <class Read>
const std::optional<std::string>& shared_reading(SharedReading& kept, std::int64_t now_ns, Read&& read) {
  if (!kept.read_once || now_ns - kept.read_at_ns >= kCountSharedNs || now_ns < kept.read_at_ns) {
    // Taken at the ask: any listing that follows comes after it.
    kept.read_at_ns = now_ns;
    kept.text = read();
    kept.read_once = true;
    ++kept.readings;
  }
  return kept.text;
}
}  // namespace sensors_detail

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
