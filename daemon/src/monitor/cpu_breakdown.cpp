#include "monitor/cpu_breakdown.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string_view>
#include <unordered_map>


namespace ondac::daemon::monitor {

namespace {

// `known`, when given, holds each sample's agent.
cpu::CpuBreakdown breakdown_of(const std::vector<ProcessSample>& samples, std::uint32_t cores,
                               std::uint64_t observed_at, double busy_cores, double interval_secs, std::size_t limit,
                               const AppScopes& scopes, const std::vector<const agents::Agent*>* known) {
  // Keyed by views into the samples and scopes, which outlive the map: a text is made per group,
  // not per process.
  struct Group {
    cpu::AppCpu app;
    double children = 0;  // the cores of the exited children charged to its runs
  };
  std::unordered_map<std::string_view, Group> groups;
  groups.reserve(samples.size());
  double own_all = 0;
  double children_all = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const ProcessSample& s = samples[i];
    const std::string_view name = known != nullptr ? app_key_view(s, scopes, (*known)[i]) : app_key_view(s, scopes);
    const double span = s.read_span_secs > 0 ? s.read_span_secs : interval_secs;
    auto [it, inserted] = groups.try_emplace(name);
    if (inserted) it->second.app.name = std::string(name);
    const double own = static_cast<double>(s.cpu_time_delta) / (span * 1e9);
    const double children =
        s.exited_child_cpu_delta == 0 ? 0.0 : static_cast<double>(s.exited_child_cpu_delta) / (span * 1e9);
    it->second.app.cores += own;
    it->second.children += children;
    own_all += own;
    children_all += children;
    ++it->second.app.processes;
  }
  // A run's own time was counted over the pass. Its exited children's is known only when it reaps
  // them, which may be passes after they ran: a parent that waited late for a child whose own
  // children had run takes all of it at once. Their charges share what the machine was busy with
  // beyond the runs' own time, in proportion, and never more: what ran before the pass was that
  // pass's, where no process held it. The runs' own time is never cut, so that counters that add
  // up to more than the machine still show.
  double share = 1.0;
  if (children_all > 0 && std::isfinite(children_all) && std::isfinite(own_all) &&
      own_all + children_all > busy_cores) {
    share = std::clamp((busy_cores - own_all) / children_all, 0.0, 1.0);
  }
  std::vector<cpu::AppCpu> list;
  list.reserve(groups.size());
  for (auto& [name, group] : groups) {
    group.app.cores += group.children == 0 ? 0.0 : group.children * share;
    list.push_back(std::move(group.app));
  }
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
