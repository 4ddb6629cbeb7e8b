/*
 * Drives the monitor's work from deadlines. Each turn of the process loop finds what is due,
 * sleeps until the earliest deadline if nothing is, then runs exactly one branch to completion
 * before looking again. A branch that stays due is found in a later turn, from a newly picked
 * start. The system timer is a simpler loop of the same kind with a single tick. Both compare the
 * wanted period after their work and rebuild the schedule when it differs.
 */
#include "monitor/timers.hpp"

#include <algorithm>
#include <random>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "lib/log.hpp"

namespace ondac::daemon::monitor {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "ondacd::monitor";

Duration secs(std::uint64_t n) { return std::chrono::seconds(static_cast<std::int64_t>(n)); }

// Waits until `deadline` or until the token is cancelled, whichever comes first. Only the waits
// race; the work that follows never does.
asio::awaitable<void> wait_for(MonitorClock& clock, const sync::CancellationToken& token, Instant deadline) {
  (void)co_await (token.cancelled() || clock.sleep_until(deadline));
}

}  // namespace

BranchPicker random_branch_picker() {
  // Shared because std::function needs a copyable callable; copies of the picker then draw from
  // one engine.
  auto engine = std::make_shared<std::minstd_rand>(std::random_device{}());
  return [engine](std::size_t n) {
    // `n` must be at least 1, since n - 1 would wrap for 0.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(*engine);
  };
}

ProcessLoopTimers::ProcessLoopTimers(Instant now, std::uint64_t process_secs)
    : process(now, secs(process_secs), MissedTicks::Skip),
      store(now, kStorePeriod, MissedTicks::Skip),
      maintenance(now, kMaintenancePeriod, MissedTicks::Skip),
      scan(now, kScanPeriod, MissedTicks::Skip),
      cleanup(now, kCleanupPeriod, MissedTicks::CatchUp) {
  // A new timer's first tick is due at once; consuming it makes each fire one period from now.
  process.take(now);
  store.take(now);
  cleanup.take(now);
  maintenance.take(now);
  scan.take(now);
}

std::optional<Branch> choose_branch(const std::array<bool, kBranchCount>& ready, std::size_t start) {
  for (std::size_t i = 0; i < kBranchCount; ++i) {
    // With start 4 and only Process (1) and Cleanup (5) ready, index 4 is passed over and Cleanup
    // is chosen; start 0 would choose Process.
    const std::size_t b = (start + i) % kBranchCount;
    if (ready[b]) return static_cast<Branch>(b);
  }
  return std::nullopt;
}

asio::awaitable<void> run_process_loop(MonitorClock& clock, sync::CancellationToken token,
                                       std::uint64_t process_secs, ProcessLoopWork work, BranchPicker pick) {
  ProcessLoopTimers timers(clock.now(), process_secs);
  for (;;) {
    // Held for the whole turn, so a change while the loop sleeps is noticed only once another
    // branch has run.
    const bool scan_on = work.scan_enabled();
    Instant now;
    std::optional<Branch> chosen;
    for (;;) {
      now = clock.now();
      // The order must match Branch, since choose_branch casts the index to it. Cancellation has
      // no precedence: with the store due as well, a start of 2 runs the store first and the token
      // is seen in a later turn.
      const std::array<bool, kBranchCount> ready{
          token.is_cancelled(),     timers.process.due(now),          timers.store.due(now),
          timers.maintenance.due(now), scan_on && timers.scan.due(now), timers.cleanup.due(now)};
      if (std::find(ready.begin(), ready.end(), true) != ready.end()) {
        chosen = choose_branch(ready, pick(kBranchCount));
        break;
      }
      Instant next = std::min({timers.process.deadline(), timers.store.deadline(),
                               timers.maintenance.deadline(), timers.cleanup.deadline()});
      // A disabled scan is left out because its timer is not taken and may be long overdue; its
      // past deadline would end every wait at once.
      if (scan_on) next = std::min(next, timers.scan.deadline());
      co_await wait_for(clock, token, next);
    }

    switch (*chosen) {
      case Branch::Cancellation:
        co_return;
      case Branch::Process: {
        // Taken before the work, with the instant that found it due, so points that pass during
        // the work are dealt with in a later turn.
        timers.process.take(now);
        co_await work.process();
        const std::uint64_t wanted = co_await work.process_period_secs();
        if (secs(wanted) != timers.process.period()) {
          log::info(kTarget, fmt::format("Sampling every {} s", wanted));
          // Counted from the end of the pass, so the new period starts with a full wait.
          timers.process = TickSchedule(clock.now() + secs(wanted), secs(wanted), MissedTicks::Skip);
        }
        break;
      }
      case Branch::Store:
        timers.store.take(now);
        co_await work.store();
        break;
      case Branch::Maintenance:
        timers.maintenance.take(now);
        if (co_await work.maintenance() == LoopFlow::Stop) co_return;
        break;
      case Branch::Scan:
        timers.scan.take(now);
        co_await work.scan();
        break;
      case Branch::Cleanup:
        // This timer catches up, so after a long delay it stays due and the cleanup runs once per
        // missed point, with other due branches able to come between.
        timers.cleanup.take(now);
        co_await work.cleanup();
        break;
    }
  }
}

asio::awaitable<void> run_system_timer(MonitorClock& clock, sync::CancellationToken token,
                                       std::uint64_t system_secs, std::function<asio::awaitable<void>()> tick,
                                       std::function<asio::awaitable<std::uint64_t>()> system_period_secs) {
  TickSchedule timer = TickSchedule::created_at(clock.now(), secs(system_secs), MissedTicks::Skip);
  for (;;) {
    if (token.is_cancelled()) co_return;
    const Instant now = clock.now();
    if (!timer.due(now)) {
      co_await wait_for(clock, token, timer.deadline());
      // The wait also ends on cancellation, so the token and the deadline are both checked again.
      continue;
    }
    timer.take(now);
    co_await tick();
    const std::uint64_t wanted = co_await system_period_secs();
    if (secs(wanted) != timer.period()) {
      log::info(kTarget, fmt::format("System state every {} s", wanted));
      timer = TickSchedule(clock.now() + secs(wanted), secs(wanted), MissedTicks::Skip);
    }
  }
}

}  // namespace ondac::daemon::monitor
