#pragma once
// Rates every process of a pass per resource as Normal, Warning or Critical: each rate smoothed
// per run over about a minute, compared with a warning threshold that adapts to the machine (it
// rises while many processes cross it and sinks back when few come near) and a fixed critical
// one.

#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "lib/process.hpp"
#include "monitor/run_key.hpp"
#include "monitor/run_table.hpp"

namespace ondac::daemon::monitor {

inline constexpr std::array<Resource, 6> kAllResources{Resource::Cpu,    Resource::Memory,  Resource::Disk,
                                                       Resource::Energy, Resource::Wakeups, Resource::Network};

struct Thresholds {
  double warning = 0;
  double critical = 0;
  bool operator==(const Thresholds&) const = default;
};

class SeverityTracker {
 public:
  static constexpr double kRaise = 1.25;
  static constexpr double kLower = 1.1;
  static constexpr std::size_t kRaiseAbove = 8;  // more processes than this at warning raise it
  static constexpr std::size_t kLowerBelow = 4;  // fewer than this near warning lower it
  static constexpr double kSmoothingSecs = 60.0;

  // Every listed resource starts at the factor 1.0.
  SeverityTracker(std::uint64_t total_ram, const std::vector<Resource>& resources);

  // The base warning, critical and cap of a resource on a machine with `total_ram` bytes.
  static double base_warning(Resource r);
  static double critical(Resource r, std::uint64_t total_ram);
  static double cap(Resource r, std::uint64_t total_ram);

  // The thresholds of the next pass: warning = min(base x factor, critical).
  std::map<Resource, Thresholds> thresholds() const;

  // Rates the list in place, drops the state of runs not in it, then adapts the factors.
  void assess(std::vector<ScoredProcess>& processes);

  const std::map<Resource, double>& factors() const { return factors_; }
  std::size_t tracked_runs() const { return smoothed_.size(); }

 private:
  // A run's smoothed values by resource (in the order of kAllResources), those it has had a value
  // for marked in `held`, and the pass that last rated it.
  struct Smoothed {
    std::array<double, kAllResources.size()> value{};
    std::uint8_t held = 0;
    std::uint64_t pass = 0;
  };

  std::array<Thresholds, kAllResources.size()> limits() const;

  std::uint64_t total_ram_;
  std::map<Resource, double> factors_;
  // Updated in place pass after pass; the runs a pass did not rate are dropped at its end.
  RunTable<Smoothed> smoothed_;
  std::uint64_t pass_ = 0;
  double last_interval_ = 0;  // the interval of the last smoothing factor worked out, and that factor
  double last_alpha_ = 1;
};

}  // namespace ondac::daemon::monitor
