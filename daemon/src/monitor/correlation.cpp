/*
 * Ranks candidate series by how closely they move with a consumer series. The consumer is laid out
 * over the buckets once, then each candidate not left out fills a shared buffer in the same bucket
 * order, so equal indexes mean the same bucket. Flat and weakly correlated candidates drop out
 * before the sort and the cut to the limit.
 */
#include "monitor/correlation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace ondac::daemon::monitor::correlation {
namespace {

constexpr double kMinCorrelation = 0.3;
constexpr std::size_t kMinBuckets = 6;

// The series' value at each bucket into `out` (0 where it has none). Ascending buckets (as every
// caller lists them) are read in one walk beside the series; others are looked up one by one.
void correlation_values(const Series& series, const std::vector<std::uint64_t>& buckets, bool ascending,
                        std::vector<double>& out) {
  out.clear();
  if (!ascending) {
    for (const auto bucket : buckets) {
      const auto found = series.find(bucket);
      out.push_back(found == series.end() ? 0.0 : found->second);
    }
    return;
  }
  // The iterator never moves back, so an earlier bucket after a later one could wrongly read 0. A
  // repeated bucket still finds its value.
  auto it = series.begin();
  for (const auto bucket : buckets) {
    while (it != series.end() && it->first < bucket) ++it;
    out.push_back(it != series.end() && it->first == bucket ? it->second : 0.0);
  }
}

// Needs at least one value, which the minimum bucket count in suspects ensures.
double correlation_mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

std::int64_t correlation_order(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

Series combined(const SeriesByName& by_name, const std::vector<std::string>& names) {
  Series out;
  for (const auto& name : names) {
    const auto found = by_name.find(name);
    if (found == by_name.end()) continue;
    for (const auto& [bucket, value] : found->second) out[bucket] += value;
  }
  return out;
}

std::vector<Suspect> suspects(const Series& consumer, const SeriesByName& candidates,
                              const std::vector<std::string>& leave_out, const std::vector<std::uint64_t>& buckets,
                              std::size_t limit) {
  std::vector<Suspect> out;
  if (buckets.size() < kMinBuckets) return out;
  const bool ascending = std::is_sorted(buckets.begin(), buckets.end());
  std::vector<double> x;
  x.reserve(buckets.size());
  correlation_values(consumer, buckets, ascending, x);
  const double mean_x = correlation_mean(x);
  double sxx = 0;
  for (const double v : x) sxx += (v - mean_x) * (v - mean_x);
  // A flat consumer has no variation to compare and would make the divisor below zero; the negated
  // test also stops on NaN.
  if (!(sxx > 0)) return out;

  std::vector<double> y;  // one buffer for every candidate
  y.reserve(buckets.size());
  for (const auto& [name, series] : candidates) {
    if (std::find(leave_out.begin(), leave_out.end(), name) != leave_out.end()) continue;
    correlation_values(series, buckets, ascending, y);
    const double mean_y = correlation_mean(y);
    double sxy = 0;
    double syy = 0;
    // For x = 1 to 6 and y = 2 to 12 in steps of 2, sxx is 17.5, syy 70 and sxy 35, so r = 35 /
    // sqrt(1225) = 1.
    for (std::size_t i = 0; i < y.size(); ++i) {
      sxy += (x[i] - mean_x) * (y[i] - mean_y);
      syy += (y[i] - mean_y) * (y[i] - mean_y);
    }
    if (!(syy > 0)) continue;
    // Rounding can carry r a hair past 1.
    const double r = std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
    // Negative correlations fail here too, as does a NaN, which clamp lets through.
    if (!(r >= kMinCorrelation)) continue;
    out.push_back({name, r, mean_y});
  }
  std::stable_sort(out.begin(), out.end(), [](const Suspect& a, const Suspect& b) {
    const auto ra = correlation_order(a.correlation);
    const auto rb = correlation_order(b.correlation);
    if (ra != rb) return ra > rb;
    return a.name < b.name;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace ondac::daemon::monitor::correlation
