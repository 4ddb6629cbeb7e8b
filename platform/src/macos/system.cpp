/*
 * Builds the report of the machine's memory, load, thermal state, CPU temperature and GPU use. The
 * work takes two paths: read_sensors reads the temperature and GPU sources and stores both results
 * under a mutex, while get_system_state copies those results and reads the rest itself, so its
 * sensor values are as old as the last sensor pass. The temperature is the hottest plausible
 * cluster median, else a thermal zone, else a recent good value. GPU use is the busiest reported
 * percentage, else the growth of per-process engine time. Folder listings are lent to the sensor
 * port for one pass at a time.
 */
#include "macos/system.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "lib/log.hpp"
#include "sys/clock.hpp"
#include "sys/host.hpp"

namespace ondac::platform {
namespace system_detail {

constexpr std::string_view kTarget = "ondac_platform::macos::system";

// Without a precision argument, to_chars writes the fewest digits that read back as the same
// double, whatever the locale: 45.5 gives "45.5".
std::string shortest(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : std::string("?");
}

std::uint64_t unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A clock set before 1970 gives 0 here, since the cast would turn a negative count into a huge
  // one.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace system_detail

// The range includes 10 and excludes 150; NaN fails both comparisons and so is rejected too.
bool plausible_temperature(double celsius) { return celsius >= 10.0 && celsius < 150.0; }

// Implausible readings are dropped before the median is taken, so a dead sensor cannot pull it
// down: 5, 40, 50 and 61 leave 40, 50 and 61, giving 50. An even number left averages the middle
// two, and none left gives no value.
std::optional<double> plausible_median(std::span<const SmcReading> readings) {
  std::vector<double> kept;
  for (const auto& r : readings) {
    if (plausible_temperature(r.celsius)) kept.push_back(r.celsius);
  }
  if (kept.empty()) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  const auto mid = kept.size() / 2;
  return kept.size() % 2 == 1 ? kept[mid] : (kept[mid - 1] + kept[mid]) / 2.0;
}

// A cluster without a plausible reading has no median and is passed over; the result is empty only
// when that holds for every cluster.
std::optional<double> hottest_cluster(std::span<const std::vector<SmcReading>> clusters) {
  std::optional<double> hottest;
  for (const auto& cluster : clusters) {
    const auto m = plausible_median(cluster);
    if (m && (!hottest || *m > *hottest)) hottest = m;
  }
  return hottest;
}

// Rejected keys appear in both lists: A at 45.5 and B at 3 give "[A=45.5 B=3] rejected [B]".
std::string describe_smc_readings(std::span<const SmcReading> readings) {
  std::string all;
  std::string rejected;
  for (const auto& r : readings) {
    if (!all.empty()) all += ' ';
    all += r.key + "=" + system_detail::shortest(r.celsius);
    if (!plausible_temperature(r.celsius)) {
      if (!rejected.empty()) rejected += ' ';
      rejected += r.key;
    }
  }
  return "[" + all + "] rejected [" + rejected + "]";
}

// The folders are borrowed, not owned: the lender must pass null before they are destroyed. With
// null, the lookups list into a local object instead.
void HwmonSmc::share_folders(sys::SensorFolders* folders) {
  std::lock_guard lock(keys_mutex_);
  folders_ = folders;
}

std::optional<HwmonSmc::Handle> HwmonSmc::open() {
  std::lock_guard lock(keys_mutex_);
  sys::SensorFolders own;
  if (!sys::sensors_present(roots_, folders_ != nullptr ? *folders_ : own)) return std::nullopt;
  return 0;
}

// A remembered search result counts only for the same shared folders with the same clear count.
// Without shared folders it never holds, so the search is repeated.
bool HwmonSmc::still_holds(const std::optional<FoundIn>& found) const {
  return folders_ != nullptr && found && found->folders == folders_ && found->clears == folders_->clears();
}

// An incomplete search or listing gets no stamp, which makes the next call search again instead of
// keeping a partial result.
std::optional<HwmonSmc::FoundIn> HwmonSmc::found_in(bool complete) const {
  if (!complete || folders_ == nullptr || folders_->incomplete()) return std::nullopt;
  return FoundIn{folders_, folders_->clears()};
}

// The mutex covers the choice of keys but not the sensor reads, which work on a local copy.
std::optional<double> HwmonSmc::cpu_temp(Handle) {
  std::vector<std::vector<sys::SensorKey>> keys;
  sys::SensorFolders own;
  {
    std::lock_guard lock(keys_mutex_);
    // Once set, this choice bypasses the candidate search, even after the folders are cleared.
    if (!chosen_.empty()) {
      keys = chosen_;
    } else {
      // Chips come and go with device events: what the shared listings show is looked through
      // again only when they are listed again.
      if (still_holds(candidates_found_)) {
        keys = candidates_;
      } else {
        bool complete = true;
        keys = sys::cpu_sensor_candidates(roots_, folders_ != nullptr ? *folders_ : own, &complete);
        candidates_ = keys;
        candidates_found_ = found_in(complete);
      }
      // A complete first cluster is a settled choice; otherwise look again once a device came or
      // went, as chips may still be appearing after boot.
      if (!keys.empty() && keys.front().size() == 3) chosen_ = keys;
    }
  }
  std::vector<std::vector<SmcReading>> clusters;
  std::size_t total = 0;
  std::size_t read = 0;
  for (const auto& cluster : keys) {
    auto& readings = clusters.emplace_back();
    for (const auto& key : cluster) {
      ++total;
      if (const auto t = sys::read_sensor(key, roots_.errno_sidecars)) {
        readings.push_back({key.key, *t});
        ++read;
      }
    }
  }
  if (log::enabled(log::Level::Debug, system_detail::kTarget)) {
    std::string text;
    for (const auto& c : clusters) {
      if (!text.empty()) text += " | ";
      text += describe_smc_readings(c);
    }
    log::debug(system_detail::kTarget, "SMC CPU temperature keys: " + text + " (" + std::to_string(total - read) +
                                           " of " + std::to_string(total) + " keys unread)");
  }
  // The thermal zone is tried only when no cluster gave a plausible median; its search result is
  // remembered under a stamp of its own.
  if (const auto hottest = hottest_cluster(clusters)) return hottest;
  std::optional<sys::SensorKey> zone;
  {
    std::lock_guard lock(keys_mutex_);
    if (still_holds(zone_found_)) {
      zone = zone_;
    } else {
      bool complete = true;
      zone = sys::cpu_thermal_zone(roots_, folders_ != nullptr ? *folders_ : own, &complete);
      zone_ = zone;
      zone_found_ = found_in(complete);
    }
  }
  if (!zone) return std::nullopt;
  const auto t = sys::read_sensor(*zone, roots_.errno_sidecars);
  if (t && plausible_temperature(*t)) return t;
  return std::nullopt;
}

// A reused value keeps its original time, so repeated failures cannot extend its life: once it is
// older than kReuseNs the result is empty.
std::optional<double> LastGoodTemperature::resolve(std::optional<double> reading, std::int64_t now_ns) {
  std::lock_guard lock(mutex_);
  if (reading) {
    last_ = std::pair{now_ns, *reading};
    return reading;
  }
  if (last_ && now_ns - last_->first <= kReuseNs) return last_->second;
  return std::nullopt;
}

LastGoodTemperature& LastGoodTemperature::process_wide() {
  static LastGoodTemperature record;
  return record;
}

namespace gpu {

// Values up to 100 are taken as percent and larger ones as parts of 100,000,000: 50 gives 0.5, and
// 25,000,000 gives 0.25. The clamp turns negative values into 0.
float utilization_fraction(std::int64_t value) {
  const float v = static_cast<float>(value);
  const float fraction = value > 100 ? v / 100000000.0f : v / 100.0f;
  return std::clamp(fraction, 0.0f, 1.0f);
}

std::optional<float> gpu_utilization(const sys::Roots& roots) {
  sys::SensorFolders folders;
  return gpu_utilization(roots, folders);
}

std::optional<float> gpu_utilization(const sys::Roots& roots, sys::SensorFolders& folders) {
  std::optional<float> busiest;
  for (const auto v : sys::read_gpu_busy_percent(roots, folders)) {
    const float f = utilization_fraction(v);
    if (!busiest || f > *busiest) busiest = f;
  }
  return busiest;
}

// Usage is the engine time gained between two calls divided by the time between them, so the first
// call only sets the baseline. If pid 10 goes from 100 ms to 400 ms within one second while pid 11
// appears with 200 ms, the result is 0.3.
std::optional<float> EngineTimeUtilization::update(const sys::GpuTimes& times, std::int64_t now_ns) {
  std::lock_guard lock(mutex_);
  if (times.status != sys::GpuTimes::Status::Measured) {
    // Dropping the baseline keeps a later measurement from being compared across the gap; the next
    // measured call starts afresh.
    previous_.reset();
    return std::nullopt;
  }
  std::optional<float> fraction;
  if (previous_ && now_ns > previous_->first) {
    std::uint64_t gained = 0;
    for (const auto& [pid, ns] : times.ns_by_pid) {
      const auto before = previous_->second.find(pid);
      // A client that appeared since brings time from before the window: only growth counts.
      if (before == previous_->second.end() || ns < before->second) continue;
      gained += ns - before->second;
    }
    const double elapsed = static_cast<double>(now_ns - previous_->first);
    // Gains are summed over processes and can exceed the elapsed time: two processes gaining 0.7 s
    // each in one second would give 1.4, hence the cap.
    fraction = static_cast<float>(std::min(1.0, static_cast<double>(gained) / elapsed));
  }
  previous_ = std::pair{now_ns, times.ns_by_pid};
  return fraction;
}

}  // namespace gpu

// New throttling raises every state but Critical to Serious, including Unknown.
ThermalState thermal_state_of(sys::ThermalPressure trips, bool throttled_since_last) {
  if (throttled_since_last && trips != sys::ThermalPressure::Critical) return ThermalState::Serious;
  switch (trips) {
    case sys::ThermalPressure::Nominal: return ThermalState::Nominal;
    case sys::ThermalPressure::Fair: return ThermalState::Fair;
    case sys::ThermalPressure::Serious: return ThermalState::Serious;
    case sys::ThermalPressure::Critical: return ThermalState::Critical;
    case sys::ThermalPressure::Unknown: break;
  }
  return ThermalState::Unknown;
}

MacOSSystemProvider::MacOSSystemProvider() : MacOSSystemProvider(Options{}) {}

// The other members are built from options_, as the argument has been moved from; options_ must
// therefore stay declared ahead of them.
MacOSSystemProvider::MacOSSystemProvider(Options options)
    : options_(std::move(options)),
      smc_(options_.roots),
      host_(HostReader::Options{options_.roots, options_.disk_paths, options_.clock, {}}),
      thermal_(options_.roots),
      gpu_times_(options_.gpu_times ? options_.gpu_times
                                    : std::make_shared<sys::GpuTimesReader>(options_.roots, /*kernel_pass=*/true)) {}

std::int64_t MacOSSystemProvider::now_ns() const {
  return options_.clock ? options_.clock() : sys::monotonic_ns();
}

// Only a failed memory or load reading fails the whole call, and both are checked before the
// throttle count is touched.
PlatformResult<SystemState> MacOSSystemProvider::get_system_state() {
  SystemState s;
  auto memory = machine_.memory();
  if (!memory) return Failure{PlatformError::system(memory.error())};
  auto load = machine_.load_average();
  if (!load) return Failure{PlatformError::system(load.error())};
  s.total_ram = memory->total;
  s.swap_total = memory->swap_total;
  s.swap_used = memory->swap_used;
  s.load_avg = *load;

  sys::ThermalReading thermal;
  bool throttled = false;
  {
    // Reading and comparing under one lock keeps concurrent callers from storing counts out of
    // order. Counts of 7, 9 and 9 report throttling on the second call only; a missing count
    // leaves the next call nothing to compare with.
    std::lock_guard lock(throttle_mutex_);
    thermal = thermal_.read();
    throttled = thermal.throttle_count && last_throttle_count_ && *thermal.throttle_count > *last_throttle_count_;
    last_throttle_count_ = thermal.throttle_count;
  }
  s.thermal_state = thermal_state_of(thermal.trips, throttled);
  {
    std::lock_guard lock(sensors_mutex_);
    s.cpu_temp_celsius = sensors_.cpu_temp;
    s.gpu_utilization = sensors_.gpu_utilization;
  }
  s.timestamp = system_detail::unix_now();
  s.host = host_.read();
  s.memory_pressure_level = machine_.memory_pressure();
  s.available_ram = memory->available;
  s.active_ram = memory->active;
  s.wired_ram = memory->wired;
  s.compressed_ram = memory->compressed;
  s.purgeable_ram = 0;  // Linux has no purgeable memory
  return s;
}

// The time is taken before the reads, and serves both the age of the last good temperature and the
// engine time window.
void MacOSSystemProvider::read_sensors() {
  const auto instant = now_ns();
  std::optional<double> t;
  std::optional<float> gpu_use;
  {
    // A failed reading is tried once more at once; the second looks at the folders as the first
    // listed them. Each folder is listed once, and listed again only when a device came or went:
    // the count is read before any listing, so that an event during one moves it for the next pass.
    std::lock_guard pass(smc_pass_mutex_);
    if (!device_events_.unchanged() || sensor_folders_.incomplete()) sensor_folders_.clear();
    // The destructor takes the folders back on every way out of the block, an exception included,
    // while the pass mutex is still held.
    struct Shared {
      HwmonSmc& port;
      ~Shared() { port.share_folders(nullptr); }
    } shared{smc_.port()};
    shared.port.share_folders(&sensor_folders_);
    t = smc_.read();
    if (!t) t = smc_.read();
    gpu_use = gpu::gpu_utilization(options_.roots, sensor_folders_);
  }
  auto& last_good = options_.last_good != nullptr ? *options_.last_good : LastGoodTemperature::process_wide();
  t = last_good.resolve(t, instant);
  if (!t) log::debug(system_detail::kTarget, "CPU temperature unreadable from the SMC");
  // Engine time is read only when no busy percentage was found, so its window runs from the
  // previous pass that got this far.
  if (!gpu_use) {
    if (auto times = gpu_times_->read()) gpu_use = engine_time_.update(*times, instant);
  }
  // This lock is taken after the slow reads, so get_system_state does not wait for them. Empty
  // results are stored as well, replacing older values.
  std::lock_guard lock(sensors_mutex_);
  sensors_.cpu_temp = t;
  sensors_.gpu_utilization = gpu_use;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> cpu_topology() { return std::nullopt; }

std::optional<std::string> boot_session_uuid(const sys::Roots& roots) { return sys::read_boot_session(roots); }

}  // namespace ondac::platform
