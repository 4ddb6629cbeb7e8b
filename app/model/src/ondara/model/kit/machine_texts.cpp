/*
 * Derives percentages, watts and short sentences from machine, battery, CPU, status and alert
 * records. The functions keep no state and can be called in any order. They build on one another
 * in two chains: power_watts feeds charging_watts, which feeds power_source_label, and
 * dominant_reading feeds alert_of. Divisors that may be zero are tested or raised to 1 before use.
 */
#include "ondara/model/kit/machine_texts.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace ondara::model {

std::string_view label(ThermalState s) {
  // Indexed by the enumerator's number, so the order here must match ThermalState and a new state
  // needs its own entry.
  constexpr std::string_view labels[] = {"OK", "Fair", "High", "Crit", "?"};
  return labels[static_cast<std::size_t>(s)];
}

double unavailable_ram_pct(const SystemState& s) {
  if (s.total_ram == 0) return 0;
  // More available than in total (two readings taken apart) is nothing unavailable, not less.
  const double pct =
      (1.0 - static_cast<double>(s.available_ram) / static_cast<double>(s.total_ram)) * 100.0;
  return std::clamp(pct, 0.0, 100.0);
}

std::optional<double> cores(const SystemState& s) {
  if (!s.logical_cores) return std::nullopt;
  return *s.logical_cores < 2 ? 1.0 : static_cast<double>(*s.logical_cores);
}

namespace {
// Six busy cores of eight give 75; with a count of 0 or 1 the divisor is 1.
double busy_share(double busy, std::int64_t cores) {
  return busy / (cores < 2 ? 1.0 : static_cast<double>(cores)) * 100.0;
}
}  // namespace

double busy_pct(const MachineLoad& l) { return busy_share(l.busy_cores, l.cores); }
double busy_pct(const CpuBreakdown& b) { return busy_share(b.busy_cores, b.cores); }

bool is_fresh(const CpuBreakdown& b, double now_unix_secs) {
  // Signed: a breakdown stamped after `now` (a clock step) is fresh, not billions of seconds old.
  const double age = now_unix_secs - static_cast<double>(b.observed_at);
  // With a 1 s interval the 10 s floor decides; with a 5 s interval the limit is 15 s.
  return age <= std::max(3.0 * b.interval_secs, 10.0);
}

double percentage(const BatteryState& b) {
  if (b.max_capacity == 0) return 0;
  return static_cast<double>(b.current_capacity) / static_cast<double>(b.max_capacity) * 100.0;
}

std::optional<double> power_watts(const BatteryState& b) {
  if (b.voltage == 0) return std::nullopt;
  // The divisor turns a product of thousandths into watts: 12,600 times 2,000 gives 25.2. The sign
  // comes from the amperage.
  return static_cast<double>(b.voltage) * static_cast<double>(b.amperage) / 1'000'000.0;
}

std::optional<double> charging_watts(const BatteryState& b) {
  const auto p = power_watts(b);
  // A battery flagged as charging while its power is negative gets no figure, so
  // power_source_label falls back to the bare "charging".
  if (!b.is_charging || !p || *p < 0) return std::nullopt;
  return p;
}

std::string power_source_label(const BatteryState& b) {
  if (!b.is_charging) return b.external_connected ? "on power adapter" : "on battery";
  if (const auto w = charging_watts(b)) return fmt::format("charging \u00b7 {:.1f} W", *w);
  return "charging";
}

std::optional<std::string> daemon_version_notice(const std::optional<std::string>& daemon,
                                                 const std::optional<std::string>& bundle) {
  if (!daemon || !bundle || *daemon == *bundle) return std::nullopt;
  return "The running daemon is version " + *daemon + ", this app is " + *bundle +
         ". The daemon restarts within 5 minutes of an update.";
}

std::string damaged_store_notice(const DamagedStore& damaged) {
  return "The daemon found its database damaged when it started (" + damaged.reason +
         ") and began a new one: history before then is not shown. The old file is kept as " +
         damaged.kept_as + ".";
}

std::optional<ResourceReading> dominant_reading(const ProcessSeverity& s) {
  if (!s.dominant) return std::nullopt;
  for (const auto& r : s.readings) {
    if (r.resource == *s.dominant) return r;
  }
  // A dominant resource without a matching reading also ends here, so an alert can carry a level
  // but no reading.
  return std::nullopt;
}

ProcessAlert alert_of(const ScoredProcess& p) {
  ProcessAlert a;
  a.name = p.sample.name;
  if (p.severity) {
    a.level = p.severity->level;
    a.dominant = dominant_reading(*p.severity);
  }
  return a;
}

// Alerts that agree in time, process and network number get the same id.
std::string id_of(const NewNetworkAlert& a) { return fmt::format("{}-{}-{}", a.at, a.process, a.asn); }

std::string network_of(const NewNetworkAlert& a) {
  return a.org ? fmt::format("{} (AS{})", *a.org, a.asn) : fmt::format("AS{}", a.asn);
}

}  // namespace ondara::model
