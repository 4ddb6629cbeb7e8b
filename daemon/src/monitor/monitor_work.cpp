#include "monitor/monitor_work.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "lib/log.hpp"
#include "monitor/agents.hpp"
#include "monitor/alert_summary.hpp"
#include "monitor/cpu_breakdown.hpp"
#include "monitor/net_probe.hpp"
#include "spine/collector.hpp"
#include "spine/state.hpp"
#include "storage/mod.hpp"
#include "storage/retention.hpp"
#include "sync/await_reply.hpp"
#include "sync/cancellation.hpp"
#include "sync/oneshot.hpp"

namespace ondac::daemon::monitor {
namespace {

constexpr std::string_view kWorkTarget = "ondacd::monitor";

double work_secs(Duration d) { return std::chrono::duration<double>(d).count(); }

// A list kept from store tick to store tick is let go once it has room for more than twice what
// the last tick used, so that a burst of processes does not hold its memory for good.
template <class T>
void let_go_if_oversized(std::vector<T>& list, std::size_t used) {
  if (list.capacity() > 2 * used + 64) std::vector<T>().swap(list);
}

template <class T>
asio::awaitable<Result<T, storage::StorageError>> work_store(storage::Reply<T> reply) {
  co_return storage::Storage::settle<T, storage::StorageError>(co_await sync::await_reply(std::move(reply)));
}

// The store's answer, waited for until `deadline` when there is one: none when the deadline came
// first. The operation stays queued, and the database thread still runs it if it gets to it
// before it ends.
template <class T>
asio::awaitable<std::optional<Result<T, storage::StorageError>>> work_store_by(MonitorClock& clock,
                                                                             std::optional<Instant> deadline,
                                                                             storage::Reply<T> reply) {
  if (!deadline) co_return co_await work_store(std::move(reply));
  using Answer = std::optional<Result<T, storage::StorageError>>;
  struct Awaited {
    std::optional<Answer> answer;  // set on the loop's thread once the reply is in
    sync::CancellationToken arrived;
  };
  auto awaited = std::make_shared<Awaited>();
  auto executor = co_await asio::this_coro::executor;
  std::move(reply).on_ready([awaited, executor](Answer answer) {
    asio::post(executor, [awaited, answer = std::move(answer)]() mutable {
      awaited->answer = std::move(answer);
      awaited->arrived.cancel();
    });
  });
  if (!awaited->answer) {
    using namespace asio::experimental::awaitable_operators;
    (void)co_await (awaited->arrived.cancelled() || clock.sleep_until(*deadline));
  }
  if (!awaited->answer) co_return std::nullopt;
  co_return storage::Storage::settle<T, storage::StorageError>(std::move(*awaited->answer));
}

}  // namespace

double scoring_window(double secs) {
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  return secs >= kEpsilon ? secs : kEpsilon;
}

MonitorWork::MonitorWork(MonitorDeps& deps, Sampler sampler, Scorer scorer, std::uint64_t process_secs,
                         std::optional<std::string> boot_session, std::optional<SelfUpdateWatch> self_watch)
    : deps_(deps),
      sampler_(std::move(sampler)),
      lifecycle_(std::move(boot_session)),
      self_watch_(std::move(self_watch)),
      scorer_(scorer),
      severity_(scorer.memory_reference, std::vector<Resource>(kAllResources.begin(), kAllResources.end())),
      last_store_(deps.clock->now()),
      nominal_window_(static_cast<double>(process_secs)),
      current_period_secs_(process_secs) {}

std::uint64_t MonitorWork::wall_now() const { return deps_.wall_secs ? deps_.wall_secs() : epoch_secs_now(); }

asio::awaitable<platform::PlatformResult<Observation>> MonitorWork::sampling_pass(Instant at) {
  // A pass over the kernel's snapshot of every process is short (one walk; files only for a run's
  // first reading) and runs here, on the loop: handed to the pool, it would wake a thread and put
  // it to sleep again every pass, which costs more than the pass's own bookkeeping. A pass that
  // reads the process files one process at a time, and the one after a pass that took long (a
  // burst of new processes, or a snapshot that failed and fell back to the files), go to the
  // pool, so that the loop goes on answering meanwhile.
  const bool here = !deps_.blocking || (deps_.processes->readings_at_listing() && last_pass_took_ &&
                                        *last_pass_took_ < kLoopPassBound);
  const Instant started = deps_.clock->now();
  if (here) {
    // The system tick woken with this one reads the machine's ticks first, and the pass then
    // takes that reading as its start (see `mark_ticks_from`) rather than reading them again.
    if (deps_.blocking) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    auto pass = sampler_.sample_at(*deps_.processes, at);
    last_pass_took_ = deps_.clock->now() - started;
    co_return pass;
  }
  // On the worker pool: the sampler and the provider are used by this job alone until it has
  // answered, and this task waits for the answer.
  using Answer = platform::PlatformResult<Observation>;
  auto [sender, receiver] = sync::oneshot<Answer>();
  auto shared_sender = std::make_shared<sync::OneShotSender<Answer>>(std::move(sender));
  deps_.blocking([this, at, shared_sender] { shared_sender->send(sampler_.sample_at(*deps_.processes, at)); });
  auto answer = co_await sync::await_reply(std::move(receiver));
  last_pass_took_ = deps_.clock->now() - started;
  if (!answer) co_return Answer{Failure{platform::PlatformError::system("the sampling pass did not run")}};
  co_return std::move(*answer);
}

asio::awaitable<void> MonitorWork::process_tick() {
  auto& shared = *deps_.shared;
  // The pass may take a reading of the machine's ticks begun from here on as its first.
  sampler_.mark_ticks_from(deps_.processes->host_ticks_mark());
  sampler_.mark_gpu_from(deps_.processes->gpu_times_mark());
  deps_.system->read_sensors();
  const Instant tick_start = deps_.clock->now();

  bool detail = true;
  NetworkInterval interval;
  std::uint64_t configured_secs = 5;
  {
    auto guard = co_await shared.lock.read();
    detail = shared.state.network_detail;
    interval = shared.state.network_interval;
    configured_secs = shared.state.process_secs;
  }
  // An idle process's slow-changing fields may be one configured period old, never more.
  deps_.processes->set_idle_refresh_secs(configured_secs);

  if (applied_detail_ != detail) {
    deps_.processes->set_net_host_detail(detail);
    if (!detail) {
      (void)hosts_.drain();
      auto guard = co_await shared.lock.write();
      shared.state.connections = LiveConnections{};
    }
    applied_detail_ = detail;
  }

  sampler_.set_net_every(interval.net_every(current_period_secs_, deps_.push.receiver_count() > 0));

  auto pass = co_await sampling_pass(deps_.clock->now());
  if (pass && detail) hosts_.add(pass->hosts);

  ProcessSnapshotList snapshot;
  std::optional<cpu::CpuBreakdown> made;
  co_await record_observation(pass, tick_start, snapshot, made);
  co_await record_net_health();

  std::optional<cpu::CpuBreakdown> published;
  if (pass) {
    auto guard = co_await shared.lock.read();
    published = shared.state.cpu_breakdown;
  }
  if (published) minutes_.add(*published);

  auto battery = deps_.battery ? deps_.battery() : platform::PlatformResult<BatteryState>{Failure{
                                                        platform::PlatformError::not_supported()}};
  if (!battery) {
    // A machine without a battery is normal: said once, at INFO.
    const auto& e = battery.error();
    const bool absent = e.kind() == platform::PlatformError::Kind::NotSupported ||
                        (e.kind() == platform::PlatformError::Kind::System && e.message() == "no battery found");
    battery_note_.failed(absent ? log::Level::Info : log::Level::Warn, kWorkTarget,
                         fmt::format("Battery sample failed: {}", e.text()));
  } else {
    battery_note_.recovered(kWorkTarget, "Battery readings are back");
    auto guard = co_await shared.lock.write();
    shared.state.battery = *battery;
  }

  // The pass's samples go back to the sampler, whose next pass writes into their storage.
  if (pass) sampler_.recycle(std::move(pass->samples));

  if (snapshot) deps_.push.send(PushEvent{snapshot});
  if (battery) deps_.push.send(PushEvent{std::move(*battery)});
  if (published) deps_.push.send(PushEvent{std::move(*published)});
}

asio::awaitable<void> MonitorWork::record_observation(platform::PlatformResult<Observation>& pass,
                                                      Instant tick_start, ProcessSnapshotList& snapshot,
                                                      std::optional<cpu::CpuBreakdown>& made) {
  auto& shared = *deps_.shared;
  if (!pass) {
    observation_note_.failed(log::Level::Warn, kWorkTarget,
                             fmt::format("Process observation failed: {}", pass.error().text()));
    auto failure = CollectorFailure::now(pass.error());
    auto guard = co_await shared.lock.write();
    shared.state.collector.last_sample_failure = std::move(failure);
    co_return;
  }
  observation_note_.recovered(kWorkTarget, "Process observations are back");
  Observation& obs = *pass;
  const double window = scoring_window(obs.interval_secs.value_or(nominal_window_));
  for (const auto& [key, scope] : obs.scopes) window_scopes_.insert_or_assign(key, scope);
  const std::uint64_t unix_now = wall_now();
  // Each process's coding agent, as the sampler recognised it, for the CPU breakdown and the
  // left-behind tracker alike (the published list holds the samples in this order).
  auto& agents_of = obs.agents;
  if (agents_of.size() != obs.samples.size()) {
    agents_of.clear();
    for (const auto& s : obs.samples) agents_of.push_back(agents::agent_of(s));
  }
  if (obs.busy_cores && obs.interval_secs && *obs.interval_secs > 0) {
    made = breakdown(obs.samples, obs.cores, unix_now, *obs.busy_cores, *obs.interval_secs, kBreakdownLimit,
                     obs.scopes, agents_of);
  }
  // Scored into a list of the monitor's own, published below as it stands. The samples move
  // into it, and the list's earlier samples go back to the sampler in their place (their texts'
  // storage is written over by its next pass): `obs.samples` is not read past this point.
  auto& scored = *scored_;
  scorer_.score_exchanging(obs.samples, window, scored);
  severity_.assess(scored);
  // The pass's samples with their scores: a run scored above 0 here is stored at the store tick.
  accumulator_.add(scored);
  auto alerts = AlertSummary::from_rows(scored);
  // The state and the subscribers share the one list; without subscribers, nothing is pushed.
  if (deps_.push.receiver_count() > 0) snapshot = scored_;
  std::shared_ptr<std::vector<ScoredProcess>> replaced;
  {
    auto guard = co_await shared.lock.write();
    auto& st = shared.state;
    st.severity_factors = severity_.factors();
    st.alerts = std::move(alerts);
    replaced = st.processes.publish(scored_);
    const auto& published = st.processes.list();
    st.left_behind.observe(published, agents_of);
    const Instant now = deps_.clock->now();
    st.parallel_builds.observe(published, now, wall_now());
    // The published table is the tracker's own, updated in place.
    lifecycle_.update(st.lifecycles, published, unix_now);
    st.cpu_breakdown = made;
    LastSample last;
    last.interval_secs = obs.interval_secs;
    last.at_instant = now;
    last.at = wall_now();
    last.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now > tick_start ? now - tick_start : Duration::zero())
            .count());
    last.pids_listed = obs.pids_listed;
    last.pids_sampled = obs.pids_sampled;
    st.collector.last_sample = last;
  }
  scored_ = next_list(std::move(replaced));
}

std::shared_ptr<std::vector<ScoredProcess>> MonitorWork::next_list(
    std::shared_ptr<std::vector<ScoredProcess>> replaced) {
  // A subscriber may still hold a list for a while after it is replaced: the last few still held
  // are looked at again next pass. The newest one no one else holds is written into again, and
  // any other such list is let go at once rather than kept in memory.
  constexpr std::size_t kKept = 3;
  if (replaced) replaced_.push_back(std::move(replaced));
  std::shared_ptr<std::vector<ScoredProcess>> free;
  for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
    if (PublishedProcesses::sole_holder(*it) && !free) free = std::move(*it);
  }
  std::erase_if(replaced_, [](const auto& list) { return !list || PublishedProcesses::sole_holder(list); });
  // Older lists still held are left to their holders.
  if (replaced_.size() > kKept) replaced_.erase(replaced_.begin(), replaced_.end() - kKept);
  // Its contents move to a list of a new owner: the lines made from a list are remembered by its
  // owner, and the old one ends here, so that no line of its old contents is taken for the new.
  if (!free) return std::make_shared<std::vector<ScoredProcess>>();
  return std::make_shared<std::vector<ScoredProcess>>(std::move(*free));
}

asio::awaitable<void> MonitorWork::record_net_health() {
  auto health = deps_.processes->net_health();
  const std::uint64_t now = wall_now();
  auto guard = co_await deps_.shared->lock.write();
  auto& net = deps_.shared->state.collector.network;
  if (!net || net->status.kind != health.kind) {
    net = NetworkCounterHealth{std::move(health), now};
  } else {
    net->status = std::move(health);
  }
}

asio::awaitable<std::uint64_t> MonitorWork::process_period_secs() {
  std::uint64_t process_secs = 5;
  std::optional<Instant> investigation;
  {
    auto guard = co_await deps_.shared->lock.read();
    process_secs = deps_.shared->state.process_secs;
    investigation = deps_.shared->state.investigation_at;
  }
  current_period_secs_ =
      effective_process_secs(process_secs, investigation, deps_.push.receiver_count(), deps_.clock->now());
  co_return current_period_secs_;
}

asio::awaitable<void> MonitorWork::store_tick() {
  (void)co_await write_tick(std::nullopt);
  (void)co_await write_cpu_minutes(std::nullopt);
}

asio::awaitable<bool> MonitorWork::write_tick(std::optional<Instant> deadline) {
  auto& shared = *deps_.shared;
  // The active watches first, before anything is taken from the accumulator: with them the tick
  // knows which runs it stores, and reads the session facts of only those (a root's working
  // directory is a file read per run). The rows are chosen by these same watches; one made since
  // counts from the next tick. A write against a deadline (the stop's) does not wait for them:
  // it labels every run, and its rows are chosen when the database thread writes them, however
  // late, as ever.
  const std::uint64_t tick_now = wall_now();
  std::optional<std::vector<storage::Watch>> watches;
  if (!deadline) {
    auto answer = co_await work_store(deps_.store->active_watches(tick_now));
    if (answer) {
      watches = std::move(answer).value();
    } else {
      // Every run labelled, the watches read again at the write.
      log::warn(kWorkTarget, fmt::format("Failed to read the active watches: {}", answer.error().message()));
    }
  }
  const Instant now = deps_.clock->now();
  const double window = work_secs(now - last_store_);
  last_store_ = now;

  // Each run's row covers what its own deltas cover: the summed spans of the passes it was read
  // in. A run seen only in first observations (no deltas) gets the measured window, never 0,
  // which would leave its five-minute group's rates unknown. The score is over the same seconds,
  // so score and stored rate agree.
  //
  // The lists stay with the monitor from tick to tick, so that each tick writes into the storage
  // of the one before rather than into fresh memory; only the rows go to the database thread.
  auto& samples = tick_samples_;
  accumulator_.drain_into(samples, tick_scored_live_);
  auto& covered = tick_covered_;
  covered.clear();
  covered.reserve(samples.capacity());
  for (const auto& s : samples) covered.push_back(s.read_span_secs > 0 ? s.read_span_secs : window);
  auto& windows = tick_windows_;
  windows.clear();
  windows.reserve(covered.capacity());
  for (const double c : covered) windows.push_back(scoring_window(c));
  auto& scored = tick_scored_;
  scorer_.score_into(std::move(samples), windows, scored);
  samples.clear();
  AppScopes scopes = std::move(window_scopes_);
  window_scopes_.clear();

  storage::StoreTick tick;
  {
    // The latest machine records, copied under one short read lock: the write below waits on
    // the database thread, and the lock is never held across a wait.
    auto guard = co_await shared.lock.read();
    tick.battery = shared.state.battery;
    tick.system = shared.state.system;
    tick.boot_session = shared.state.boot_session;
  }
  // Written into the list the last tick's write handed back, when it did.
  tick.processes = std::move(tick_rows_);
  tick_rows_ = {};
  tick.processes.clear();
  tick.significant_apps = scorer_.significant_apps(scored, scopes);
  auto& keys = tick_keys_;
  keys.resize(scored.size());
  for (std::size_t i = 0; i < scored.size(); ++i) keys[i] = app_key(scored[i].sample, scopes);
  auto& stored_runs = tick_stored_;
  if (watches) {
    stored_runs.assign(scored.size(), false);
    for (std::size_t i = 0; i < scored.size(); ++i) {
      stored_runs[i] = storage::tick::selected(scored[i], keys[i], tick_scored_live_[i], tick.significant_apps,
                                               *watches, tick.boot_session);
    }
  }
  tick.labels = sessions_.label(scored, scopes, watches ? &stored_runs : nullptr);
  tick.watches = std::move(watches);
  tick.now = tick_now;
  tick.covered_secs = window;
  if (tick.processes.capacity() < scored.size()) tick.processes.reserve(scored.size() + scored.size() / 8 + 16);
  for (std::size_t i = 0; i < scored.size(); ++i) {
    tick.processes.push_back(
        storage::TickProcess{std::move(scored[i]), std::move(keys[i]), covered[i], tick_scored_live_[i]});
  }
  const std::size_t rows = tick.processes.size();
  let_go_if_oversized(samples, rows);
  let_go_if_oversized(covered, rows);
  let_go_if_oversized(windows, rows);
  let_go_if_oversized(scored, rows);
  let_go_if_oversized(keys, rows);
  auto answer =
      co_await work_store_by(*deps_.clock, deadline, deps_.store->store_tick_returning_list(std::move(tick)));
  if (!answer) co_return false;
  auto& stored = *answer;
  if (stored) {
    tick_rows_ = std::move(*stored);
    let_go_if_oversized(tick_rows_, rows);
  }
  {
    const std::uint64_t at = wall_now();
    std::optional<CollectorFailure> failure;
    if (!stored) {
      log::warn(kWorkTarget, fmt::format("Failed to store tick: {}", stored.error().message()));
      failure = CollectorFailure::now(stored.error());
    }
    auto guard = co_await shared.lock.write();
    if (failure) {
      shared.state.collector.last_store_failure = std::move(failure);
    } else {
      shared.state.collector.last_store_at = at;
    }
  }
  co_return true;
}

asio::awaitable<void> MonitorWork::store_cpu_minutes() { (void)co_await write_cpu_minutes(std::nullopt); }

asio::awaitable<bool> MonitorWork::write_cpu_minutes(std::optional<Instant> deadline) {
  auto minutes = minutes_.take();
  if (minutes.empty()) co_return true;
  auto kept = minutes;  // given back when the write fails
  auto answer = co_await work_store_by(*deps_.clock, deadline, deps_.store->store_cpu_minutes(std::move(minutes)));
  if (!answer) co_return false;
  if (const auto& stored = *answer; !stored) {
    log::warn(kWorkTarget, fmt::format("Failed to store CPU minutes: {}", stored.error().message()));
    minutes_.put_back(std::move(kept));
  }
  co_return true;
}

asio::awaitable<void> MonitorWork::flush_host_traffic() { (void)co_await write_host_traffic(std::nullopt); }

asio::awaitable<bool> MonitorWork::write_host_traffic(std::optional<Instant> deadline) {
  const std::uint64_t now = wall_now();
  auto rows = hosts_.drain();
  if (rows.empty()) co_return true;
  co_await publish_new_networks(co_await check_new_networks(rows, now));
  auto answer = co_await work_store_by(*deps_.clock, deadline,
                                       deps_.store->store_host_traffic(std::move(rows), now / 300 * 300));
  if (!answer) co_return false;
  if (const auto& stored = *answer; !stored) {
    log::warn(kWorkTarget, fmt::format("Failed to store host traffic: {}", stored.error().message()));
  }
  co_return true;
}

asio::awaitable<std::vector<NewNetworkAlert>> MonitorWork::check_new_networks(
    const std::vector<storage::HostTrafficRow>& rows, std::uint64_t now) {
  if (rows.empty()) co_return std::vector<NewNetworkAlert>{};
  co_return co_await new_networks_.check(rows, now, *deps_.store, geo::resolve(deps_.geo), deps_.blocking);
}

asio::awaitable<void> MonitorWork::publish_new_networks(std::vector<NewNetworkAlert> alerts) {
  constexpr std::size_t kKeptAlerts = 100;
  if (alerts.empty()) co_return;
  {
    auto guard = co_await deps_.shared->lock.write();
    auto& list = deps_.shared->state.new_networks;
    list.insert(list.end(), alerts.begin(), alerts.end());
    if (list.size() > kKeptAlerts) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kKeptAlerts));
  }
  for (auto& alert : alerts) {
    log::info(kWorkTarget, "Process reached a network it did not use in the last 7 days",
              {{"process", alert.process}, {"asn", std::to_string(alert.asn)}, {"org", alert.org.value_or("")}});
    deps_.push.send(PushEvent{std::move(alert)});
  }
}

asio::awaitable<LoopFlow> MonitorWork::maintenance() {
  if (self_watch_) {
    if (const auto replaced = self_watch_->replaced(); replaced && *replaced) {
      log::info(kWorkTarget, "Own executable was replaced on disk; exiting so systemd starts the new one");
      deps_.token.cancel();
      co_return LoopFlow::Stop;
    }
  }
  const std::uint64_t before = storage::retention::downsample_before(wall_now());
  auto added = co_await work_store(deps_.store->downsample(before));
  if (!added) {
    log::warn(kWorkTarget, fmt::format("Downsample failed: {}", added.error().message()));
  } else if (*added > 0) {
    log::info(kWorkTarget, fmt::format("Downsample: aggregated {} 5m rows", *added));
  }
  co_await flush_host_traffic();
  co_return LoopFlow::Continue;
}

asio::awaitable<void> MonitorWork::cleanup() {
  auto removed = co_await work_store(deps_.store->cleanup(storage::CleanupCutoffs::at(wall_now())));
  if (!removed) {
    log::warn(kWorkTarget, fmt::format("Cleanup failed: {}", removed.error().message()));
  } else if (removed->raw_rows != 0 || removed->battery_rows != 0 || removed->system_rows != 0) {
    log::info(kWorkTarget, fmt::format("Cleanup: removed {} snapshots, {} battery events, {} system states",
                                       removed->raw_rows, removed->battery_rows, removed->system_rows));
  }
}

bool MonitorWork::scan_enabled() const { return applied_detail_ == true && deps_.push.receiver_count() > 0; }

asio::awaitable<void> MonitorWork::scan() {
  if (!deps_.connections) co_return;
  ScanOutcome outcome;
  if (!deps_.blocking) {
    outcome = scan_connections(*deps_.processes, deps_.connections(), wall_now());
  } else {
    auto [sender, receiver] = sync::oneshot<ScanOutcome>();
    auto shared_sender = std::make_shared<sync::OneShotSender<ScanOutcome>>(std::move(sender));
    deps_.blocking([this, now = wall_now(), shared_sender] {
      shared_sender->send(scan_connections(*deps_.processes, deps_.connections(), now));
    });
    auto answer = co_await sync::await_reply(std::move(receiver));
    if (!answer) co_return;
    outcome = std::move(*answer);
  }
  {
    auto guard = co_await deps_.shared->lock.write();
    std::visit([&](const auto& o) { deps_.shared->state.connections.record(o); }, outcome);
  }
  if (auto* scan = std::get_if<ConnectionScan>(&outcome)) {
    scan_note_.recovered(kWorkTarget, "Network scans are back");
    deps_.push.send(PushEvent{std::move(*scan)});
  } else {
    scan_note_.failed(log::Level::Warn, kWorkTarget,
                      fmt::format("Network scan failed: {}", std::get<ConnectionScanFailure>(outcome).reason));
  }
}

asio::awaitable<void> MonitorWork::last_pass(Instant deadline) {
  // Without a subscriber the network was last read up to 15 s ago, and what a reading measured is
  // paid out over the passes after it: a reading asked for now, and a pass that reads it and
  // charges every run all it is owed, the connections closed since and the runs ended since
  // included. The reading waits half the time left at most; the rest is the store's. A stop before
  // the first pass has no reading to measure from.
  if (!last_pass_took_) co_return;
  const Duration left = deadline - deps_.clock->now();
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(left / 2);
  if (wait > std::chrono::nanoseconds::zero()) {
    bool answered = false;
    if (!deps_.blocking) {
      answered = deps_.processes->net_read_now(wait);
    } else {
      auto [sender, receiver] = sync::oneshot<bool>();
      auto shared_sender = std::make_shared<sync::OneShotSender<bool>>(std::move(sender));
      deps_.blocking([processes = deps_.processes, wait, shared_sender] {
        shared_sender->send(processes->net_read_now(wait));
      });
      answered = (co_await sync::await_reply(std::move(receiver))).value_or(false);
    }
    if (!answered && sampler_.net_supported()) {
      log::warn(kWorkTarget, fmt::format("The network reading asked for at the stop was not answered within {} s; "
                                         "the bytes moved since the last one may not be stored",
                                         work_secs(wait)));
    }
  }
  sampler_.make_next_pass_last();
  auto pass = co_await sampling_pass(deps_.clock->now());
  if (!pass) {
    log::warn(kWorkTarget, fmt::format("The last process observation failed: {}", pass.error().text()));
    co_return;
  }
  Observation& obs = *pass;
  if (applied_detail_ == true) hosts_.add(obs.hosts);
  for (const auto& [key, scope] : obs.scopes) window_scopes_.insert_or_assign(key, scope);
  // Scored as a pass is, so that a run it scores above 0 is stored as one a pass scored.
  auto& scored = *scored_;
  scorer_.score_exchanging(obs.samples, scoring_window(obs.interval_secs.value_or(nominal_window_)), scored);
  accumulator_.add(scored);
  sampler_.recycle(std::move(obs.samples));
}

asio::awaitable<void> MonitorWork::final_flush(Duration bound) {
  // The moments before a stop, a restart or an upgrade are often the ones asked about later: the
  // samples gathered since the last store tick, and a last pass's, are stored as a store tick
  // stores them, first. A store that does not answer in time does not hold the stop up.
  const Instant deadline = deps_.clock->now() + bound;
  co_await last_pass(deadline);
  // Host rows still waiting for the read that names their run get no such read now.
  if (applied_detail_ == true) hosts_.add(sampler_.release_held_hosts(*deps_.processes));
  std::string_view pending = "the samples since the last store tick, the CPU minutes and the host traffic";
  if (co_await write_tick(deadline)) {
    pending = "the CPU minutes and the host traffic";
    if (co_await write_cpu_minutes(deadline)) {
      pending = "the host traffic";
      if (co_await write_host_traffic(deadline)) co_return;
    }
  }
  log::warn(kWorkTarget, fmt::format("The store did not answer within {} s of the stop; {} may not be stored",
                                     work_secs(bound), pending));
}

ProcessLoopWork MonitorWork::loop_work() {
  ProcessLoopWork w;
  w.process = [this] { return process_tick(); };
  w.store = [this] { return store_tick(); };
  w.maintenance = [this] { return maintenance(); };
  w.scan = [this] { return scan(); };
  w.cleanup = [this] { return cleanup(); };
  w.scan_enabled = [this] { return scan_enabled(); };
  w.process_period_secs = [this] { return process_period_secs(); };
  return w;
}

}  // namespace ondac::daemon::monitor
