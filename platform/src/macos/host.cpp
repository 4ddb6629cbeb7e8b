/*
 * Collects one snapshot of the machine from separate readings, so that a failed one leaves just
 * its own members unset. Network rates need two snapshots: net_rates keeps the counters of the
 * previous call under the mutex and divides their growth by the time between the calls.
 */
#include "macos/host.hpp"

#include "sys/clock.hpp"
#include "sys/host.hpp"

namespace ondac::platform {

HostState HostReader::read() {
  HostState h;
  if (const auto disk = sys::read_disk_space(options_.disk_paths)) {
    h.disk_free = disk->free;
    h.disk_total = disk->total;
  }
  std::optional<std::vector<sys::InterfaceCounters>> counters;
  if (auto c = counters_.read()) counters = std::move(*c);
  net_rates(counters, options_.clock ? options_.clock() : sys::monotonic_ns(), h);
  h.logical_cores = machine_.online_cpus();
  if (const auto boot = boot_time_.unix_secs(); boot && *boot > 0) h.boot_time = *boot;
  return h;
}

void HostReader::net_rates(const std::optional<std::vector<sys::InterfaceCounters>>& counters, std::int64_t now_ns,
                           HostState& out) {
  std::lock_guard lock(mutex_);
  if (!counters) {
    previous_.reset();
    return;
  }
  Previous current;
  current.at_ns = now_ns;
  for (const auto& c : *counters) current.counters[c.index] = {c.bytes_in, c.bytes_out};
  if (previous_) {
    // Zero when the clock has not moved on, which keeps the division below from running. 3000
    // bytes over 1'500'000'000 ns give 2000 per second.
    const double dt = now_ns > previous_->at_ns ? static_cast<double>(now_ns - previous_->at_ns) / 1e9 : 0.0;
    std::uint64_t in = 0;
    std::uint64_t out_bytes = 0;
    bool any = false;
    for (const auto& [index, now] : current.counters) {
      const auto before = previous_->counters.find(index);
      // An interface that has just appeared has no baseline, so its whole count is not taken for
      // fresh traffic.
      if (before == previous_->counters.end()) continue;
      // A counter that went down was reset: its difference means nothing.
      if (now.first < before->second.first || now.second < before->second.second) continue;
      in += now.first - before->second.first;
      out_bytes += now.second - before->second.second;
      any = true;
    }
    if (dt > 0 && any) {
      out.net_in_per_sec = static_cast<double>(in) / dt;
      out.net_out_per_sec = static_cast<double>(out_bytes) / dt;
    }
  }
  // These counters become the baseline even when no rate came out, so the next call measures from
  // here.
  previous_ = std::move(current);
}

}  // namespace ondac::platform
