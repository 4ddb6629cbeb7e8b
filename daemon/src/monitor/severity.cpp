#include "monitor/severity.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/saturating.hpp"

namespace ondac::daemon::monitor {
namespace {

constexpr double kSeverityGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kSeverityMiB = 1024.0 * 1024.0;

// The order of kAllResources, which the raw values below are written in.
static_assert(kAllResources[0] == Resource::Cpu && kAllResources[1] == Resource::Memory &&
              kAllResources[2] == Resource::Disk && kAllResources[3] == Resource::Energy &&
              kAllResources[4] == Resource::Wakeups && kAllResources[5] == Resource::Network);
constexpr std::size_t kMemoryAt = 1;

// The raw values of one sample by resource, in the order of kAllResources: bit i of the result is
// set when resource i can be measured this pass (its value is in `raw[i]`). All at once rather than
// resource by resource: a pass rates every process.
std::uint8_t severity_raws(const ProcessSample& s, std::array<double, kAllResources.size()>& raw) {
  const double interval = s.interval_secs;
  std::uint8_t have = 1U << kMemoryAt;
  raw[kMemoryAt] = static_cast<double>(s.phys_footprint != 0 ? s.phys_footprint : s.mem_resident);
  if (!(interval > 0)) return have;  // NaN too
  raw[0] = static_cast<double>(saturating_add(s.cpu_time_delta, s.exited_child_cpu_delta)) / interval / 1e9 * 100.0;
  raw[2] = (static_cast<double>(s.disk_read_delta) + static_cast<double>(s.disk_write_delta)) / interval;
  raw[3] = static_cast<double>(s.energy_nj) / interval / 1e9;
  have |= 0b1101;
  if (s.pid != 0 && s.status.task == MetricStatus::Measured) {
    raw[4] = (static_cast<double>(s.wakeups.interrupt) + static_cast<double>(s.wakeups.pkg_idle)) / interval;
    have |= 1U << 4;
  }
  if (s.status.network == MetricStatus::Measured) {
    raw[5] = static_cast<double>(s.net_io_delta) / interval;
    have |= 1U << 5;
  }
  return have;
}

Level severity_level(double value, const Thresholds& t) {
  if (value >= t.critical) return Level::Critical;
  if (value >= t.warning) return Level::Warning;
  return Level::Normal;  // NaN too
}

}  // namespace

SeverityTracker::SeverityTracker(std::uint64_t total_ram, const std::vector<Resource>& resources)
    : total_ram_(total_ram) {
  for (const Resource r : resources) factors_[r] = 1.0;
}

double SeverityTracker::base_warning(Resource r) {
  switch (r) {
    case Resource::Cpu: return 80.0;
    case Resource::Memory: return 2.0 * kSeverityGiB;
    case Resource::Disk: return 20.0 * kSeverityMiB;
    case Resource::Energy: return 2.0;
    case Resource::Wakeups: return 1000.0;
    case Resource::Network: return 10.0 * kSeverityMiB;
  }
  return 0;
}

double SeverityTracker::critical(Resource r, std::uint64_t total_ram) {
  switch (r) {
    case Resource::Cpu: return 200.0;
    case Resource::Memory: return std::clamp(0.2 * static_cast<double>(total_ram), 2.0 * kSeverityGiB, 8.0 * kSeverityGiB);
    case Resource::Disk: return 100.0 * kSeverityMiB;
    case Resource::Energy: return 8.0;
    case Resource::Wakeups: return 5000.0;
    case Resource::Network: return 50.0 * kSeverityMiB;
  }
  return 0;
}

double SeverityTracker::cap(Resource r, std::uint64_t total_ram) {
  return std::min(critical(r, total_ram) / base_warning(r), 8.0);
}

std::array<Thresholds, kAllResources.size()> SeverityTracker::limits() const {
  std::array<Thresholds, kAllResources.size()> out{};
  for (std::size_t i = 0; i < kAllResources.size(); ++i) {
    const Resource r = kAllResources[i];
    const auto it = factors_.find(r);
    const double factor = it != factors_.end() ? it->second : 1.0;
    const double crit = critical(r, total_ram_);
    out[i] = Thresholds{std::min(base_warning(r) * factor, crit), crit};
  }
  return out;
}

std::map<Resource, Thresholds> SeverityTracker::thresholds() const {
  const auto each = limits();
  std::map<Resource, Thresholds> out;
  for (std::size_t i = 0; i < kAllResources.size(); ++i) out[kAllResources[i]] = each[i];
  return out;
}

void SeverityTracker::assess(std::vector<ScoredProcess>& processes) {
  const auto limits_now = limits();
  std::array<std::size_t, kAllResources.size()> at_warning{};
  std::array<std::size_t, kAllResources.size()> near_warning{};
  const std::uint64_t this_pass = ++pass_;
  smoothed_.reserve(processes.size());

  std::array<double, kAllResources.size()> near_limits{};
  for (std::size_t i = 0; i < kAllResources.size(); ++i) near_limits[i] = limits_now[i].warning / kRaise;

  for (auto& p : processes) {
    const auto& s = p.sample;
    // A run rated in the last pass carries its values on; one rated earlier in this pass (listed
    // twice) carries on the values of that rating.
    Smoothed& values = smoothed_[run_key(s)];
    values.pass = this_pass;
    const double interval = std::isnan(s.interval_secs) ? 0.0 : std::max(s.interval_secs, 0.0);
    if (interval != last_interval_) {
      last_interval_ = interval;
      last_alpha_ = std::exp(-interval / kSmoothingSecs);
    }
    const double alpha = last_alpha_;

    std::array<double, kAllResources.size()> raw{};
    const std::uint8_t have = severity_raws(s, raw);
    // Gathered here, then written over the process's own severity, whose readings keep their
    // storage.
    std::array<ResourceReading, kAllResources.size()> readings{};
    std::size_t count = 0;
    std::optional<std::size_t> worst;
    double worst_ratio = 0;
    // Resource by resource, each step with its index known at compile time.
    const auto rate = [&]<std::size_t i>(std::integral_constant<std::size_t, i>) {
      constexpr auto bit = static_cast<std::uint8_t>(1U << i);
      if ((have & bit) == 0) return;
      double value = raw[i];
      if constexpr (i != kMemoryAt) {
        if ((values.held & bit) != 0) value = values.value[i] + (1.0 - alpha) * (raw[i] - values.value[i]);
        // A run idle for half a day decays into subnormal numbers, where it would stay, and every
        // sum with one of those is many times slower than with an ordinary number: the difference
        // from 0 is below anything shown, so it is 0.
        if (std::fpclassify(value) == FP_SUBNORMAL) value = 0.0;
      }
      values.value[i] = value;
      values.held |= bit;
      const Thresholds& t = limits_now[i];
      const Level level = severity_level(value, t);
      if (level != Level::Normal) ++at_warning[i];
      if (value >= near_limits[i]) ++near_warning[i];
      readings[count++] = ResourceReading{kAllResources[i], value, level};
      if (level == Level::Normal) return;
      const double ratio = value / t.critical;
      const std::size_t idx = count - 1;
      // The highest level wins, then the larger share of critical; on a tie the later resource.
      if (!worst || level > readings[*worst].level ||
          (level == readings[*worst].level && std::strong_order(ratio, worst_ratio) >= 0)) {
        worst = idx;
        worst_ratio = ratio;
      }
    };
    [&]<std::size_t... i>(std::index_sequence<i...>) {
      (rate(std::integral_constant<std::size_t, i>{}), ...);
    }(std::make_index_sequence<kAllResources.size()>{});
    Severity& out = p.severity;
    if (out.readings.capacity() < kAllResources.size()) out.readings.reserve(kAllResources.size());
    out.readings.assign(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(count));
    out.level = worst ? readings[*worst].level : Level::Normal;
    if (worst) {
      out.dominant = readings[*worst].resource;
    } else {
      out.dominant.reset();
    }
  }
  smoothed_.erase_if([this_pass](const auto& entry) { return entry.second.pass != this_pass; });

  for (std::size_t i = 0; i < kAllResources.size(); ++i) {
    const Resource r = kAllResources[i];
    const auto f = factors_.find(r);
    if (f == factors_.end()) continue;
    if (at_warning[i] > kRaiseAbove) {
      f->second = std::min(f->second * kRaise, cap(r, total_ram_));
    } else if (near_warning[i] < kLowerBelow) {
      f->second = std::max(f->second / kLower, 1.0);
    }
  }
}

}  // namespace ondac::daemon::monitor
