/*
 * Condenses one scored process list into a machine-wide disk rate and a sorted list of alerts. The
 * rate sums every row with a usable interval, whatever its level, while alerts are copied only
 * from rows above Normal.
 */
#include "monitor/alert_summary.hpp"

#include <algorithm>

#include "lib/json_sink.hpp"

namespace ondac::daemon::monitor {

AlertSummary AlertSummary::from_rows(const std::vector<ScoredProcess>& processes) {
  AlertSummary out;
  for (const auto& p : processes) {
    const auto& s = p.sample;
    // The negated test skips a NaN interval as well as zero or a negative one.
    if (!(s.interval_secs > 0)) continue;
    // With a read span of 2 s, 3000 bytes read and 1000 written add 2000 per second.
    const double d = s.read_span_secs > 0 ? s.read_span_secs : s.interval_secs;
    out.disk_io_bytes_per_sec +=
        (static_cast<double>(s.disk_read_delta) + static_cast<double>(s.disk_write_delta)) / d;
  }
  for (const auto& p : processes) {
    if (p.severity.level == Level::Normal) continue;
    ProcessAlert alert{p.sample.name, p.severity.level, std::nullopt};
    if (p.severity.dominant) {
      const auto it = std::find_if(p.severity.readings.begin(), p.severity.readings.end(),
                                   [&](const ResourceReading& r) { return r.resource == *p.severity.dominant; });
      // Without a matching reading the alert is kept and its dominant stays null.
      if (it != p.severity.readings.end()) alert.dominant = *it;
    }
    out.alerts.push_back(std::move(alert));
  }
  std::stable_sort(out.alerts.begin(), out.alerts.end(), [](const ProcessAlert& a, const ProcessAlert& b) {
    if (a.level != b.level) return a.level > b.level;
    return a.name < b.name;
  });
  return out;
}

void write_json(JsonSink& s, const ProcessAlert& v) {
  s.begin_object();
  member(s, "name", v.name);
  member(s, "level", v.level);
  member(s, "dominant", v.dominant);
  s.end_object();
}

}  // namespace ondac::daemon::monitor
