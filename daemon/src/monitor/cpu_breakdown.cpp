#include "monitor/cpu_breakdown.hpp"

#include <algorithm>
#include <compare>
#include <string_view>
#include <unordered_map>

#include "lib/saturating.hpp"

namespace ondac::daemon::monitor {

namespace {

// `known`, when given, holds each sample's agent.
cpu::CpuBreakdown breakdown_of(const std::vector<ProcessSample>& samples, std::uint32_t cores,
                               std::uint64_t observed_at, double busy_cores, double interval_secs, std::size_t limit,
                               const AppScopes& scopes, const std::vector<const agents::Agent*>* known) {
  // Keyed by views into the samples and scopes, which outlive the map: a text is made per group,
  // not per process.
  std::unordered_map<std::string_view, cpu::AppCpu> groups;
  groups.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const ProcessSample& s = samples[i];
    const std::string_view name = known != nullptr ? app_key_view(s, scopes, (*known)[i]) : app_key_view(s, scopes);
    const double span = s.read_span_secs > 0 ? s.read_span_secs : interval_secs;
    auto [it, inserted] = groups.try_emplace(name);
    if (inserted) it->second.name = std::string(name);
    // Integer sum as the counters are, then one division.
    it->second.cores +=
        static_cast<double>(saturating_add(s.cpu_time_delta, s.exited_child_cpu_delta)) / (span * 1e9);
    ++it->second.processes;
  }
  std::vector<cpu::AppCpu> list;
  list.reserve(groups.size());
  for (auto& [name, app] : groups) list.push_back(std::move(app));
  std::sort(list.begin(), list.end(), [](const cpu::AppCpu& a, const cpu::AppCpu& b) {
    const auto by_cores = std::strong_order(b.cores, a.cores);  // larger first, IEEE total order
    if (by_cores != 0) return by_cores < 0;
    return a.name < b.name;
  });

  cpu::CpuBreakdown out;
  out.observed_at = observed_at;
  out.interval_secs = interval_secs;
  out.cores = cores;
  out.busy_cores = busy_cores;
  double all = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    all += list[i].cores;
    if (i >= limit) {
      out.other_cores += list[i].cores;
      ++out.other_apps;
    }
  }
  out.no_row_cores = busy_cores - all;
  if (list.size() > limit) list.resize(limit);
  out.apps = std::move(list);
  return out;
}

}  // namespace

cpu::CpuBreakdown breakdown(const std::vector<ProcessSample>& samples, std::uint32_t cores,
                            std::uint64_t observed_at, double busy_cores, double interval_secs, std::size_t limit,
                            const AppScopes& scopes) {
  return breakdown_of(samples, cores, observed_at, busy_cores, interval_secs, limit, scopes, nullptr);
}

cpu::CpuBreakdown breakdown(const std::vector<ProcessSample>& samples, std::uint32_t cores,
                            std::uint64_t observed_at, double busy_cores, double interval_secs, std::size_t limit,
                            const AppScopes& scopes, const std::vector<const agents::Agent*>& agents) {
  if (agents.size() != samples.size()) {
    return breakdown_of(samples, cores, observed_at, busy_cores, interval_secs, limit, scopes, nullptr);
  }
  return breakdown_of(samples, cores, observed_at, busy_cores, interval_secs, limit, scopes, &agents);
}

}  // namespace ondac::daemon::monitor
