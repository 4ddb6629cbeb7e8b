#pragma once
// The clock the monitor's timers run on. The daemon uses the monotonic clock; tests drive a
// virtual one, so that the 30 s, 300 s and 3600 s periods are checked without waiting.

#include <asio/awaitable.hpp>

#include "monitor/tick_schedule.hpp"

namespace ondac::daemon::monitor {

class MonitorClock {
 public:
  virtual ~MonitorClock() = default;
  virtual Instant now() = 0;
  // Completes at `deadline` (at once when it has passed), or when the wait is cancelled from
  // outside (the losing side of a race with the shutdown token).
  virtual asio::awaitable<void> sleep_until(Instant deadline) = 0;
};

class SteadyMonitorClock final : public MonitorClock {
 public:
  Instant now() override;
  asio::awaitable<void> sleep_until(Instant deadline) override;
};

}  // namespace ondac::daemon::monitor
