#pragma once
// The system tick as a task of the monitor: at the system period it reads the machine, publishes
// the state and the collector's system figures under the state's write lock, and then broadcasts
// a SystemStateUpdate. It runs beside the process loop in the monitor task and ends with the
// shutdown token.

#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "lib/log.hpp"
#include "lib/push.hpp"
#include "monitor/clock.hpp"
#include "monitor/system_tick.hpp"
#include "spine/state_lock.hpp"
#include "sync/broadcast.hpp"
#include "sync/cancellation.hpp"

namespace ondac::daemon::monitor {

// Hands one reading's result over: on success the state's `system`, `collector.last_system_at`
// (Unix seconds now), `collector.system_tick_ms` (t0 to `finished`, whole milliseconds) and
// `collector.last_system_instant` (t0) under one write lock, then the event after the lock is
// released; on failure WARN "System state sample failed: {}" and nothing else changes. With a
// `note`, a failure is said only when it starts or its text changes, and its end once.
asio::awaitable<void> deliver_system_state(platform::PlatformResult<SystemState> reading, Instant t0,
                                           Instant finished, SharedState& shared,
                                           sync::BroadcastSender<PushEvent>& push, log::Repeated* note = nullptr);

// Runs until the token is cancelled; `initial_secs` is the state's system period when the monitor
// starts; later changes of `system_secs` take effect after the next reading.
asio::awaitable<void> run_system_tick(MonitorClock& clock, std::uint64_t initial_secs,
                                      std::shared_ptr<SharedState> shared, SystemReaders readers,
                                      sync::BroadcastSender<PushEvent> push, sync::CancellationToken token);

}  // namespace ondac::daemon::monitor
