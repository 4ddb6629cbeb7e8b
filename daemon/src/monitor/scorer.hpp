#pragma once
// The impact score: six components (CPU, GPU, disk, network, memory, energy), each a share of a
// capacity or reference clamped to 0..1, weighted into a total of 0..100; and the applications
// whose processes together reach one point.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "lib/process.hpp"
#include "monitor/app_key.hpp"

namespace ondac::daemon::monitor {

struct Scorer {
  static constexpr std::uint64_t kDefaultMemoryReference = 17'179'869'184;  // 16 GiB
  static constexpr std::uint32_t kDefaultCores = 8;

  // cpu, gpu, io, net, mem, energy
  std::array<float, 6> weights{0.4F, 0.1F, 0.2F, 0.05F, 0.1F, 0.15F};
  std::uint64_t memory_reference = kDefaultMemoryReference;
  double io_reference = 104'857'600.0;     // bytes per second
  double network_reference = 52'428'800.0;  // bytes per second
  double energy_reference_watts = 10.0;
  std::uint32_t cores = kDefaultCores;

  // One scored copy per sample, in sample order, over a window of `interval_secs` (at least the
  // double epsilon); severities are left Normal for the severity tracker.
  std::vector<ScoredProcess> score(const std::vector<ProcessSample>& samples, double interval_secs) const;
  // The same with a window per sample (`windows[i]` for `samples[i]`; a missing one counts as 0),
  // for rows whose deltas each cover their own span.
  std::vector<ScoredProcess> score(const std::vector<ProcessSample>& samples, const std::vector<double>& windows) const;
  ScoredProcess score_one(const ProcessSample& sample, double interval_secs) const;
  // `score_one` written over `out`.
  void score_one_into(const ProcessSample& sample, double interval_secs, ScoredProcess& out) const;
  // `score` into a list kept from pass to pass: its elements are written over, so that their texts
  // and readings keep their storage; each element's severity is left at Normal without readings.
  void score_into(const std::vector<ProcessSample>& samples, double interval_secs,
                  std::vector<ScoredProcess>& out) const;
  // `score_into` that takes the samples rather than copies them: each sample moves into `out`, and
  // is given the texts and identity of the one `out` held at its position (empty ones where `out`
  // was shorter), so that `samples` ends up holding texts whose storage a later pass can write
  // into. Its other fields are left as the move left them.
  void score_exchanging(std::vector<ProcessSample>& samples, double interval_secs,
                        std::vector<ScoredProcess>& out) const;
  // `score` with a window per sample, into a list kept from call to call; the samples are moved
  // into it rather than copied.
  void score_into(std::vector<ProcessSample>&& samples, const std::vector<double>& windows,
                  std::vector<ScoredProcess>& out) const;

  // The weighted impact of one score's stored components (0..1).
  double impact(const EnergyScore& score) const;

  // The application keys whose summed impact x 100 rounds to at least 1.
  std::set<std::string, std::less<>> significant_apps(const std::vector<ScoredProcess>& processes,
                                                      const AppScopes& scopes = no_app_scopes()) const;
};

// Impact x 100, rounded half away from zero, clamped to 0..100 (NaN gives 0).
std::uint8_t impact_points(double impact);

}  // namespace ondac::daemon::monitor
