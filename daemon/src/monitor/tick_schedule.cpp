/*
 * Keeps a timer as its next deadline plus a period, moved on by take() without any waiting, and
 * picks the process period from current client interest.
 */
#include "monitor/tick_schedule.hpp"

#include <algorithm>

namespace ondac::daemon::monitor {

TickSchedule::TickSchedule(Instant first, Duration period, MissedTicks missed)
    : deadline_(first), period_(std::max(period, Duration(1))), missed_(missed) {}

TickSchedule TickSchedule::created_at(Instant now, Duration period, MissedTicks missed) {
  TickSchedule t(now, period, missed);
  t.take(now);
  return t;
}

void TickSchedule::take(Instant now) {
  if (!due(now)) return;
  if (missed_ == MissedTicks::CatchUp) {
    // One step only, so the timer may still be due and fire again at once.
    deadline_ += period_;
    return;
  }
  // The first point of the schedule strictly after `now`.
  const auto passed = (now - deadline_) / period_;
  // Deadline 10 s, period 5 s, now 22 s: two whole periods have passed, so the next deadline is 25
  // s.
  deadline_ += period_ * (passed + 1);
}

std::uint64_t effective_process_secs(std::uint64_t process_secs, std::optional<Instant> investigation_at,
                                     std::size_t subscribers, Instant now) {
  if (subscribers > 0) return kDiagnosticProcessSecs;
  if (investigation_at) {
    const auto since = now > *investigation_at ? now - *investigation_at : Duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(since) < kInvestigationWindow) {
      return kDiagnosticProcessSecs;
    }
  }
  return process_secs;
}

}  // namespace ondac::daemon::monitor
