/*
 * Runs the periodic system reading and hands its result to the shared state and the push channel.
 * run_system_tick owns the tick history and the failure note for the whole run and lends them to
 * each tick; deliver_system_state then publishes the result or reports the failure.
 */
#include "monitor/system_tick_task.hpp"

#include <fmt/format.h>

#include "lib/log.hpp"
#include "monitor/timers.hpp"
#include "spine/state.hpp"

namespace ondac::daemon::monitor {

asio::awaitable<void> deliver_system_state(platform::PlatformResult<SystemState> reading, Instant t0,
                                           Instant finished, SharedState& shared,
                                           sync::BroadcastSender<PushEvent>& push, log::Repeated* note) {
  constexpr std::string_view kTarget = "ondacd::monitor::system_tick";
  if (!reading.ok()) {
    auto text = fmt::format("System state sample failed: {}", reading.error().text());
    if (note) {
      note->failed(log::Level::Warn, kTarget, text);
    } else {
      log::warn(kTarget, text);
    }
    co_return;
  }
  if (note) note->recovered(kTarget, "System state samples are back");
  const auto took = finished > t0 ? finished - t0 : Duration::zero();
  {
    auto guard = co_await shared.lock.write();
    // Copied, not moved, because the same reading is moved into the push event below.
    shared.state.system = reading.value();
    shared.state.collector.last_system_at = epoch_secs_now();
    shared.state.collector.system_tick_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    // The start of the reading, not its end, so the instant and the duration describe the same
    // span.
    shared.state.collector.last_system_instant = t0;
  }
  push.send(PushEvent{std::move(reading).value()});
}

asio::awaitable<void> run_system_tick(MonitorClock& clock, std::uint64_t initial_secs,
                                      std::shared_ptr<SharedState> shared, SystemReaders readers,
                                      sync::BroadcastSender<PushEvent> push, sync::CancellationToken token) {
  SystemTick tick;
  log::Repeated note;
  co_await run_system_timer(
      clock, token, initial_secs,
      [&]() -> asio::awaitable<void> {
        const Instant t0 = clock.now();
        auto reading = tick.read(readers, t0);
        // The clock is asked again after the read has finished, so the time taken covers both
        // queries but not the wait for the write lock.
        co_await deliver_system_state(std::move(reading), t0, clock.now(), *shared, push, &note);
      },
      [&]() -> asio::awaitable<std::uint64_t> {
        // Asked after each tick; the guard lives until the value has been copied out.
        auto guard = co_await shared->lock.read();
        co_return shared->state.system_secs;
      });
}

}  // namespace ondac::daemon::monitor
