#pragma once
// The monitor's working set and the work of each branch of its loop: the process pass, the 30 s
// store tick, the 300 s maintenance step, the hourly cleanup and the final flush. Owned by the
// monitor task alone; the shared state is touched only under its lock, never across a wait.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/log.hpp"
#include "monitor/accumulator.hpp"
#include "monitor/cpu_minutes.hpp"
#include "monitor/host_traffic.hpp"
#include "monitor/lifecycle.hpp"
#include "monitor/monitor.hpp"
#include "monitor/new_networks.hpp"
#include "monitor/sampler.hpp"
#include "monitor/scorer.hpp"
#include "monitor/sessions.hpp"
#include "monitor/severity.hpp"
#include "monitor/timers.hpp"
#include "spine/self_update.hpp"
#include "storage/tick.hpp"

namespace ondac::daemon::monitor {

// The window a pass or a store tick is scored over: at least the double epsilon (NaN too).
double scoring_window(double secs);

// How long the final flush may wait for the store before the stop goes on without it.
inline constexpr Duration kFinalFlushBound = std::chrono::seconds(2);
// The longest a pass over the kernel's snapshot may have taken for the next one to run on the loop
// rather than on the pool.
inline constexpr Duration kLoopPassBound = std::chrono::milliseconds(10);

class MonitorWork {
 public:
  // `deps` outlives the work. `process_secs` is the period in force at set-up.
  MonitorWork(MonitorDeps& deps, Sampler sampler, Scorer scorer, std::uint64_t process_secs,
              std::optional<std::string> boot_session, std::optional<SelfUpdateWatch> self_watch);

  asio::awaitable<void> process_tick();
  asio::awaitable<void> store_tick();
  // Stop when the executable was replaced (the token is then cancelled).
  asio::awaitable<LoopFlow> maintenance();
  asio::awaitable<void> cleanup();
  asio::awaitable<void> scan();
  bool scan_enabled() const;
  // The process period wanted after a pass; it becomes the period in force.
  asio::awaitable<std::uint64_t> process_period_secs();

  asio::awaitable<void> flush_host_traffic();
  // The networks (autonomous systems) the rows show a process using for the first time in a
  // week, judged against the stored history before the rows themselves are stored.
  asio::awaitable<std::vector<NewNetworkAlert>> check_new_networks(const std::vector<storage::HostTrafficRow>& rows,
                                                                   std::uint64_t now);
  // Appends the alerts to the state's list (the newest 100 are kept), logs and pushes each.
  asio::awaitable<void> publish_new_networks(std::vector<NewNetworkAlert> alerts);
  asio::awaitable<void> store_cpu_minutes();
  // At a stop: a last pass over a network reading asked for then, what a store tick would store
  // from the samples gathered since the last one and that pass's, then the CPU minutes and the
  // held host traffic, each with the usual failure handling. Waits for the reading and the store
  // at most `bound` in all (on the monitor's clock); then logs what may be lost and ends.
  asio::awaitable<void> final_flush(Duration bound = kFinalFlushBound);

  // The loop's callables over this work.
  ProcessLoopWork loop_work();

  Accumulator& accumulator() { return accumulator_; }
  CpuMinutes& cpu_minutes() { return minutes_; }
  HostTraffic& host_traffic() { return hosts_; }
  const SeverityTracker& severity() const { return severity_; }
  const Scorer& scorer() const { return scorer_; }
  std::uint64_t current_period_secs() const { return current_period_secs_; }

 private:
  std::uint64_t wall_now() const;
  // The store tick's rows, CPU minutes and host traffic, each waiting for the store until the
  // deadline when there is one: false when the deadline came first.
  asio::awaitable<bool> write_tick(std::optional<Instant> deadline);
  asio::awaitable<bool> write_cpu_minutes(std::optional<Instant> deadline);
  asio::awaitable<bool> write_host_traffic(std::optional<Instant> deadline);
  asio::awaitable<platform::PlatformResult<Observation>> sampling_pass(Instant at);
  // The stop's last pass, over a network reading asked for then (waited for until half the time
  // left before `deadline` at most); its samples go to the accumulator, its host rows to the
  // held traffic.
  asio::awaitable<void> last_pass(Instant deadline);
  asio::awaitable<void> record_observation(platform::PlatformResult<Observation>& pass, Instant tick_start,
                                           ProcessSnapshotList& snapshot, std::optional<cpu::CpuBreakdown>& made);
  asio::awaitable<void> record_net_health();
  // The list the next pass scores into, given the one just replaced in the state.
  std::shared_ptr<std::vector<ScoredProcess>> next_list(std::shared_ptr<std::vector<ScoredProcess>> replaced);

  MonitorDeps& deps_;
  Sampler sampler_;
  Accumulator accumulator_;
  HostTraffic hosts_;
  SessionTracker sessions_;
  CpuMinutes minutes_;
  LifecycleTracker lifecycle_;
  // The list the next pass scores into, held by the monitor alone: once published it is never
  // written again while the state, a subscriber or a reply still holds it.
  std::shared_ptr<std::vector<ScoredProcess>> scored_ = std::make_shared<std::vector<ScoredProcess>>();
  // Lists published before, taken back to score into once no one else holds them, so that their
  // texts and readings keep their storage.
  std::vector<std::shared_ptr<std::vector<ScoredProcess>>> replaced_;
  std::optional<SelfUpdateWatch> self_watch_;
  Scorer scorer_;
  SeverityTracker severity_;
  Instant last_store_;
  std::optional<bool> applied_detail_;
  double nominal_window_;
  std::uint64_t current_period_secs_;
  // How long the last pass took, hand-overs included; none before the first.
  std::optional<Duration> last_pass_took_;
  AppScopes window_scopes_;  // scopes of the runs accumulated since the last store tick
  // A store tick's working lists, kept for the next one (their contents are spent by then).
  std::vector<ProcessSample> tick_samples_;
  std::vector<double> tick_covered_;
  std::vector<double> tick_windows_;
  std::vector<ScoredProcess> tick_scored_;
  std::vector<bool> tick_scored_live_;  // whether a pass scored each run above 0
  std::vector<bool> tick_stored_;       // whether the tick stores each run (its rows get labels)
  std::vector<std::string> tick_keys_;  // each run's application key
  std::vector<storage::TickProcess> tick_rows_;  // handed back by the last tick's write
  // Failures a pass or a scan can repeat, each said once (store-write failures are said each time:
  // every one loses or delays data).
  log::Repeated battery_note_;
  log::Repeated observation_note_;
  log::Repeated scan_note_;
  NewNetworks new_networks_;
};

}  // namespace ondac::daemon::monitor
