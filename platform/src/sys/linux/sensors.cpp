// hwmon chips and thermal zones as the temperature sensors; DRM cards' busy counters.

#include "sys/sensors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string_view>
#include <mutex>
#include <tuple>

#include "sys/clock.hpp"
#include "sys/linux/fileio.hpp"

namespace ondac::sys {
namespace sensors_detail {

// Chips that measure the processor itself.
constexpr std::array<std::string_view, 6> kCpuChips{"coretemp", "k10temp", "zenpower", "cpu_thermal", "cpu-thermal",
                                                   "soc_thermal"};
// Thermal zone types of the processor, in preference order.
constexpr std::array<std::string_view, 3> kCpuZones{"x86_pkg_temp", "cpu-thermal", "acpitz"};
// Upper limit on the sensors kept from one chip; ranking comes first, so the limit drops the least
// telling ones.
constexpr std::size_t kKeysPerCluster = 3;

// The names in `folder` that start with `prefix`, in directory order.
std::vector<std::string> entries(SensorFolders& folders, const std::string& folder, std::string_view prefix) {
  // Names are copied out of the cached listing, so a caller may list further folders while it
  // walks the result.
  std::vector<std::string> out;
  for (const auto& name : folders.names(folder)) {
    if (std::string_view(name).starts_with(prefix)) out.push_back(name);
  }
  return out;
}

// The file's first word; absent when it cannot be read, which clears `complete` (when given)
// unless the file is simply not there.
std::optional<std::string> read_word(const std::string& path, bool sidecars, bool* complete = nullptr) {
  auto text = fileio::read_file(path, sidecars, 4096);
  if (!text) {
    // A missing file is a definite answer and leaves the flag alone; another error means something
    // may be there that was not seen. The flag is never set to true here, so the caller must start
    // it that way.
    if (complete != nullptr && text.error() != ENOENT) *complete = false;
    return std::nullopt;
  }
  // Trailing newlines and spaces are cut but inner ones stay: "Package id 0\n" becomes "Package id
  // 0", which the label and name comparisons rely on.
  std::string w = std::move(*text);
  while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
  return w;
}

std::optional<std::int64_t> read_integer(const std::string& path, bool sidecars) {
  auto text = fileio::read_file(path, sidecars, 4096);
  if (!text) return std::nullopt;
  std::int64_t v = 0;
  // Parsing stops at the first character that is no digit, so the newline after the number does no
  // harm. Text without a leading number, or a number too large for 64 bits, counts as absent.
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || ptr == text->data()) return std::nullopt;
  return v;
}

// The number in "temp12_input", for ordering.
unsigned input_number(std::string_view name) {
  unsigned n = 0;
  // Skips the four letters of "temp", so the name must start with them; the callers' prefix filter
  // sees to that. Without digits after them the result stays 0.
  std::from_chars(name.data() + 4, name.data() + name.size(), n);
  return n;
}

// Package and die sensors describe the whole processor; Tctl may carry a fan-control offset.
int label_rank(std::string_view label) {
  if (label.starts_with("Package") || label == "Tdie") return 0;
  if (label == "Tctl") return 1;
  if (label.starts_with("Core") || label.starts_with("Tccd")) return 2;
  return 3;
}

// hwmon2 before hwmon10, thermal_zone2 before thermal_zone10.
void sort_numbered(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // With a shared prefix the shorter name has the smaller number, so length decides first and
    // plain text order only breaks ties between equal lengths.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
}

}  // namespace sensors_detail

namespace {

std::optional<std::string> read_count(fileio::KeptFile& file) {
  auto text = file.read(64);
  // An empty text counts as a failure, which keeps the empty string free to mean "no previous
  // reading" in DeviceEvents.
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

// This machine's count, shared by every reader in the process.
struct SharedCount {
  // Guards both the open file and the reading kept from it; hold it for each use of either.
  std::mutex mutex;
  fileio::KeptFile file{Roots::live().sys + "/kernel/uevent_seqnum", false};
  sensors_detail::SharedReading reading;
};

SharedCount& shared_count() {
  static SharedCount count;
  return count;
}

}  // namespace

struct DeviceEventCount::Own {
  explicit Own(const Roots& roots) : file(roots.sys + "/kernel/uevent_seqnum", roots.errno_sidecars) {}
  fileio::KeptFile file;
};

DeviceEventCount::DeviceEventCount(const Roots& roots) {
  // Other roots, or ones with errno sidecars, get a private file. Otherwise own_ stays null, and
  // that null is what sends read() to the count shared by the process.
  if (roots.sys != Roots::live().sys || roots.errno_sidecars) own_ = std::make_unique<Own>(roots);
}
DeviceEventCount::~DeviceEventCount() = default;
DeviceEventCount::DeviceEventCount(DeviceEventCount&&) noexcept = default;
DeviceEventCount& DeviceEventCount::operator=(DeviceEventCount&&) noexcept = default;

// The private file is read without a lock, so one such object must not be read from two threads at
// once. The shared path holds its lock through the file read as well.
std::optional<std::string> DeviceEventCount::read() {
  if (own_) return read_count(own_->file);
  SharedCount& shared = shared_count();
  std::lock_guard lock(shared.mutex);
  return sensors_detail::shared_reading(shared.reading, monotonic_ns(), [&] { return read_count(shared.file); });
}

std::uint64_t DeviceEventCount::shared_readings() {
  SharedCount& shared = shared_count();
  std::lock_guard lock(shared.mutex);
  return shared.reading.readings;
}

struct DeviceEvents::Count {
  explicit Count(const Roots& roots) : count(roots) {}
  DeviceEventCount count;
  std::string last;  // the previous reading; empty when there was none or it failed
};

DeviceEvents::DeviceEvents(const Roots& roots) : count_(std::make_unique<Count>(roots)) {}
DeviceEvents::~DeviceEvents() = default;
DeviceEvents::DeviceEvents(DeviceEvents&&) noexcept = default;
DeviceEvents& DeviceEvents::operator=(DeviceEvents&&) noexcept = default;

bool DeviceEvents::unchanged() {
  auto text = count_->count.read();
  if (!text) {
    // Forgetting the last text makes the next successful reading count as a change, since events
    // may have passed unseen: 812, a failure, then 812 again gives false all three times.
    count_->last.clear();
    return false;
  }
  if (*text == count_->last) return true;
  count_->last = std::move(*text);
  return false;
}

// Lists a folder at its first request and answers from that listing afterwards, so one object
// shows each folder as it was when first asked for. A failed listing is kept too and is not tried
// again; a fresh look needs a new object.
const SensorFolders::Listing& SensorFolders::listing(const std::string& folder) {
  for (const auto& l : listings_) {
    if (l.folder == folder) return l;
  }
  Listing& l = listings_.emplace_back();
  l.folder = folder;
  const int error = fileio::list_names(folder, l.names);
  // As a stat would tell: a folder that cannot be opened for another reason is still there.
  l.exists = error == 0 || (error != ENOENT && error != ENOTDIR);
  // A folder that is absent was fully answered; one that exists but could not be listed may hide
  // entries, so the whole object is marked.
  if (error != 0 && l.exists) incomplete_ = true;
  return l;
}

const std::vector<std::string>& SensorFolders::names(const std::string& folder) { return listing(folder).names; }

bool SensorFolders::exists(const std::string& folder) { return listing(folder).exists; }

bool sensors_present(const Roots& roots) {
  SensorFolders folders;
  return sensors_present(roots, folders);
}

bool sensors_present(const Roots& roots, SensorFolders& folders) {
  // The thermal folder is listed only when the hwmon one is absent.
  return folders.exists(roots.sys + "/class/hwmon") || folders.exists(roots.sys + "/class/thermal");
}

std::vector<std::vector<SensorKey>> cpu_sensor_candidates(const Roots& roots) {
  SensorFolders folders;
  return cpu_sensor_candidates(roots, folders);
}

// Gives one cluster per processor chip, in chip number order, each with its best sensors first.
// Chips with an unreadable or unknown name are passed over. The temperatures themselves are not
// read here, so a listed sensor may still fail in read_sensor().
std::vector<std::vector<SensorKey>> cpu_sensor_candidates(const Roots& roots, SensorFolders& folders,
                                                          bool* complete) {
  using namespace sensors_detail;
  const std::string hwmon = roots.sys + "/class/hwmon";
  auto chips = entries(folders, hwmon, "hwmon");
  sort_numbered(chips);
  std::vector<std::vector<SensorKey>> clusters;
  for (const auto& chip : chips) {
    const std::string folder = hwmon + "/" + chip;
    const auto name = read_word(folder + "/name", roots.errno_sidecars, complete);
    if (!name || std::find(kCpuChips.begin(), kCpuChips.end(), *name) == kCpuChips.end()) continue;
    std::vector<std::tuple<int, unsigned, SensorKey>> ranked;
    for (const auto& file : entries(folders, folder, "temp")) {
      if (!file.ends_with("_input")) continue;
      // Cuts the six characters of "_input": "temp2_input" becomes "temp2", whose label is in
      // "temp2_label".
      const std::string stem = file.substr(0, file.size() - 6);
      // Without a label the chip name and stem stand in, such as "k10temp temp1", which
      // label_rank() puts last.
      const auto label = read_word(folder + "/" + stem + "_label", roots.errno_sidecars, complete).value_or(*name + " " + stem);
      ranked.emplace_back(label_rank(label), input_number(file), SensorKey{label, folder + "/" + file});
    }
    // Orders by rank, then by input number. Tctl on temp1, Tdie on temp2 and Tccd1 on temp3 have
    // ranks 1, 0 and 2, so they come out as Tdie, Tctl, Tccd1.
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b)); });
    std::vector<SensorKey> cluster;
    for (auto& r : ranked) {
      if (cluster.size() == kKeysPerCluster) break;
      cluster.push_back(std::move(std::get<2>(r)));
    }
    // A chip without temperature inputs adds nothing, so a returned cluster has at least one key.
    if (!cluster.empty()) clusters.push_back(std::move(cluster));
  }
  return clusters;
}

std::optional<double> read_sensor(const SensorKey& key, bool sidecars) {
  const auto millidegrees = sensors_detail::read_integer(key.path, sidecars);
  if (!millidegrees) return std::nullopt;
  // The file counts in thousandths of a degree: 45500 gives 45.5.
  return static_cast<double>(*millidegrees) / 1000.0;
}

std::optional<SensorKey> cpu_thermal_zone(const Roots& roots) {
  SensorFolders folders;
  return cpu_thermal_zone(roots, folders);
}

std::optional<SensorKey> cpu_thermal_zone(const Roots& roots, SensorFolders& folders, bool* complete) {
  using namespace sensors_detail;
  const std::string thermal = roots.sys + "/class/thermal";
  auto zones = entries(folders, thermal, "thermal_zone");
  sort_numbered(zones);
  // Each zone's type read once, then looked through in order of preference.
  std::vector<std::optional<std::string>> types;
  types.reserve(zones.size());
  // An unreadable type is stored as absent rather than skipped, which keeps types[i] in step with
  // zones[i]; an absent one matches no wanted type.
  for (const auto& zone : zones) types.push_back(read_word(thermal + "/" + zone + "/type", roots.errno_sidecars, complete));
  // Preference is the outer loop, so it outweighs the zone number: with acpitz in thermal_zone0
  // and x86_pkg_temp in thermal_zone2, zone 2 is chosen. Among zones of one type the lowest number
  // wins.
  for (const auto wanted : kCpuZones) {
    for (std::size_t i = 0; i < zones.size(); ++i) {
      if (types[i] == wanted) return SensorKey{std::string(wanted), thermal + "/" + zones[i] + "/temp"};
    }
  }
  return std::nullopt;
}

std::vector<std::int64_t> read_gpu_busy_percent(const Roots& roots) {
  SensorFolders folders;
  return read_gpu_busy_percent(roots, folders);
}

// Values come in directory order and cards without a readable counter are left out, so a position
// in the result does not identify a card.
std::vector<std::int64_t> read_gpu_busy_percent(const Roots& roots, SensorFolders& folders) {
  using namespace sensors_detail;
  const std::string drm = roots.sys + "/class/drm";
  std::vector<std::int64_t> out;
  for (const auto& card : entries(folders, drm, "card")) {
    if (card.find('-') != std::string::npos) continue;  // connectors such as card0-DP-1
    if (auto v = read_integer(drm + "/" + card + "/device/gpu_busy_percent", roots.errno_sidecars)) out.push_back(*v);
  }
  return out;
}

}  // namespace ondac::sys
