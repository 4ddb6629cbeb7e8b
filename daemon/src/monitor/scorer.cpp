/*
 * Turns process samples into scores: activity deltas become rates over a window, are divided by a
 * capacity or reference and summed under the weights. score_one_into does this work; the list
 * forms around it differ in whether samples are copied, moved or exchanged and whether the output
 * list is reused. The clamped components are stored with each score, and impact later rebuilds the
 * weighted sum from them so that significant_apps can add it up per application. The methods are
 * const, so what is carried between passes lives in the caller's lists.
 */
#include "monitor/scorer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "lib/saturating.hpp"

namespace ondac::daemon::monitor {
namespace {

// A quotient clamped to [0, 1]; negative and NaN give 0.
double scorer_unit(double q) {
  // NaN fails every ordered comparison, so a plain `q <= 0` test would let it through to the
  // return below.
  if (!(q > 0)) return 0.0;
  return q > 1.0 ? 1.0 : q;
}

}  // namespace

std::uint8_t impact_points(double impact) {
  const double points = std::round(impact * 100.0);
  if (!(points > 0)) return 0;
  // The upper clamp has to precede the cast, since converting a double beyond the target's range
  // is undefined; a summed impact of 1.3 arrives here as 130 and leaves as 100.
  return static_cast<std::uint8_t>(std::min(points, 100.0));
}

double Scorer::impact(const EnergyScore& s) const {
  const std::array<float, 6> c{s.cpu_component, s.gpu_component, s.io_component,
                               s.net_component, s.mem_component, s.energy_component};
  // Adds without clamping: the result stays within 0..1 only while the weights are non-negative
  // and sum to at most 1.
  double sum = 0;
  for (std::size_t i = 0; i < c.size(); ++i) sum += static_cast<double>(c[i]) * static_cast<double>(weights[i]);
  return sum;
}

ScoredProcess Scorer::score_one(const ProcessSample& s, double interval_secs) const {
  ScoredProcess p;
  score_one_into(s, interval_secs, p);
  return p;
}

void Scorer::score_one_into(const ProcessSample& s, double interval_secs, ScoredProcess& p) const {
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  // The floor keeps the divisions below finite: with a window of 0, a zero delta still scores 0
  // and a nonzero one is driven to its clamp.
  const double secs = interval_secs >= kEpsilon ? interval_secs : kEpsilon;  // NaN gives epsilon
  const double ns = secs * 1e9;
  // With 8 cores and a 2 s window the capacity is 16e9 ns, so 4e9 ns of CPU time is a share of
  // 0.25, worth 10 points at the default weight of 0.4.
  const double cpu_capacity = ns * static_cast<double>(std::max<std::uint32_t>(cores, 1));
  const double ram = static_cast<double>(std::max<std::uint64_t>(memory_reference, 1));

  const double cpu =
      scorer_unit(static_cast<double>(saturating_add(s.cpu_time_delta, s.exited_child_cpu_delta)) / cpu_capacity);
  const double gpu = scorer_unit(static_cast<double>(s.gpu_time_delta) / ns);
  // Both deltas become doubles before the addition, so their sum cannot wrap. A reference that is
  // not positive switches the component off instead of dividing by it.
  const double io = io_reference > 0 ? scorer_unit((static_cast<double>(s.disk_read_delta) +
                                                    static_cast<double>(s.disk_write_delta)) /
                                                   secs / io_reference)
                                     : 0.0;
  const double net =
      network_reference > 0 ? scorer_unit(static_cast<double>(s.net_io_delta) / secs / network_reference) : 0.0;
  // Resident memory is a level, not a delta, so the window plays no part.
  const double mem = scorer_unit(static_cast<double>(s.mem_resident) / ram);
  // One watt is 1e9 nJ per second: at the default 10 W, 5e9 nJ over 2 s gives 0.25.
  const double energy = energy_reference_watts > 0
                            ? scorer_unit(static_cast<double>(s.energy_nj) / secs / (energy_reference_watts * 1e9))
                            : 0.0;
  // The order must match that of `weights`, and of the array in impact.
  const std::array<double, 6> c{cpu, gpu, io, net, mem, energy};
  double total = 0;
  for (std::size_t i = 0; i < c.size(); ++i) total += c[i] * static_cast<double>(weights[i]);

  if (&s != &p.sample) p.sample = s;  // scored in place when the sample was moved in
  p.score.total = impact_points(total);
  p.score.cpu_component = static_cast<float>(cpu);
  p.score.gpu_component = static_cast<float>(gpu);
  p.score.io_component = static_cast<float>(io);
  p.score.net_component = static_cast<float>(net);
  p.score.mem_component = static_cast<float>(mem);
  p.score.energy_component = static_cast<float>(energy);
  p.severity.level = Level::Normal;
  p.severity.dominant.reset();
  p.severity.readings.clear();
}

std::vector<ScoredProcess> Scorer::score(const std::vector<ProcessSample>& samples, double interval_secs) const {
  std::vector<ScoredProcess> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back(score_one(s, interval_secs));
  return out;
}

void Scorer::score_into(const std::vector<ProcessSample>& samples, double interval_secs,
                        std::vector<ScoredProcess>& out) const {
  // With room to spare: a list grown by one process would otherwise move every element.
  if (out.capacity() < samples.size()) out.reserve(samples.size() + samples.size() / 8 + 16);
  // Shrinking destroys the elements past the new size, together with the storage their texts held.
  out.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) score_one_into(samples[i], interval_secs, out[i]);
}

void Scorer::score_exchanging(std::vector<ProcessSample>& samples, double interval_secs,
                              std::vector<ScoredProcess>& out) const {
  if (out.capacity() < samples.size()) out.reserve(samples.size() + samples.size() / 8 + 16);
  out.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Only the texts and the identity are worth giving back (the sampler writes every other field
    // afresh): the sample moves in once, rather than the three moves of a whole swap.
    ProcessSample& kept = out[i].sample;
    ProcessSample& given = samples[i];
    // The old texts are set aside first, because the move into `kept` overwrites them.
    std::string name = std::move(kept.name);
    std::string command = std::move(kept.command);
    std::optional<CodeIdentity> identity = std::move(kept.identity);
    kept = std::move(given);
    given.name = std::move(name);
    given.command = std::move(command);
    given.identity = std::move(identity);
    score_one_into(kept, interval_secs, out[i]);
  }
}

void Scorer::score_into(std::vector<ProcessSample>&& samples, const std::vector<double>& windows,
                        std::vector<ScoredProcess>& out) const {
  if (out.capacity() < samples.size()) out.reserve(samples.size() + samples.size() / 8 + 16);
  out.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out[i].sample = std::move(samples[i]);
    // A sample without a window gets 0.0, which score_one_into raises to epsilon, so its nonzero
    // activity deltas score as full shares.
    score_one_into(out[i].sample, i < windows.size() ? windows[i] : 0.0, out[i]);
  }
}

std::vector<ScoredProcess> Scorer::score(const std::vector<ProcessSample>& samples,
                                         const std::vector<double>& windows) const {
  std::vector<ScoredProcess> out;
  out.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out.push_back(score_one(samples[i], i < windows.size() ? windows[i] : 0.0));
  }
  return out;
}

std::set<std::string, std::less<>> Scorer::significant_apps(const std::vector<ScoredProcess>& processes,
                                                            const AppScopes& scopes) const {
  std::map<std::string, double, std::less<>> sums;
  // Sums unrounded impacts rather than the stored totals: three processes at 0.002 each round to 0
  // points, yet together make 0.006, which rounds to 1.
  for (const auto& p : processes) sums[app_key(p.sample, scopes)] += impact(p.score);
  std::set<std::string, std::less<>> out;
  for (auto& [key, sum] : sums) {
    if (impact_points(sum) >= 1) out.insert(key);
  }
  return out;
}

}  // namespace ondac::daemon::monitor
