#pragma once
// The schedule of one periodic timer of the monitor, as plain arithmetic over instants so that the
// rules are exact and testable without waiting: a timer fires at the points first, first + period,
// ...; when the loop was busy past some of them, a skipping timer fires once and resumes at the
// next point that lies in the future, a catching-up timer fires once for every missed point.

#include <chrono>
#include <cstdint>
#include <optional>

namespace ondac::daemon::monitor {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

enum class MissedTicks : std::uint8_t { Skip, CatchUp };

class TickSchedule {
 public:
  // First tick due at `first`. A period below one clock unit is raised to one.
  TickSchedule(Instant first, Duration period, MissedTicks missed);

  // A new timer as the monitor creates it: its first tick is due at once and is consumed at
  // set-up, so it first fires one full period after `now`.
  static TickSchedule created_at(Instant now, Duration period, MissedTicks missed);

  Instant deadline() const { return deadline_; }
  Duration period() const { return period_; }
  bool due(Instant now) const { return now >= deadline_; }

  // Takes the due tick, seen at `now` (no effect when nothing is due).
  void take(Instant now);

 private:
  Instant deadline_;
  Duration period_;
  MissedTicks missed_;
};

// The process period in force after a process pass: the fast diagnostic period of 1 s while a
// client is subscribed to push events or less than 60 whole seconds after the command-line
// client's latest investigating request (a stamp in the future counts as now), else the
// configured period.
std::uint64_t effective_process_secs(std::uint64_t process_secs, std::optional<Instant> investigation_at,
                                     std::size_t subscribers, Instant now);

inline constexpr std::uint64_t kDiagnosticProcessSecs = 1;
inline constexpr std::chrono::seconds kInvestigationWindow{60};

}  // namespace ondac::daemon::monitor
