/*
 * Keeps running byte totals per process run from the events of a socket feed. The feed calls State
 * on its own thread, State takes the lock and passes each event to Totals, and the readers in
 * FeedStats copy or take the results under the same lock. Counts of a source wait in its entry
 * until a description names its owner; from then on their growth goes to that run. A query opens
 * with pending_since and closes in complete, which also tells which live sources still need a
 * description. Runs that end with bytes move from by_pid to departed until they are taken.
 */
#include "macos/netstat.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

#include "lib/json_text.hpp"
#include "lib/log.hpp"
#include "lib/saturating.hpp"
#include "sys/clock.hpp"

namespace ondac::platform {

namespace {
constexpr std::string_view kNetstatTarget = "ondac_platform::netstat";
constexpr std::string_view kNetstatPoisoned = "network statistics state poisoned";
constexpr std::string_view kNetstatUnreadable =
    "counters unreadable: tcpi_bytes_received/tcpi_bytes_acked missing or not numbers";

// An end without a port or with an all-zero address names no host. For IPv4 just the first four
// bytes of the array count.
bool netstat_unconnected(const sys::NetRemote& r) {
  const std::size_t n = r.v6 ? 16 : 4;
  return r.port == 0 || std::all_of(r.address.begin(), r.address.begin() + n, [](std::uint8_t b) { return b == 0; });
}

// ::ffff:a.b.c.d as a.b.c.d.
sys::NetRemote netstat_unmapped(sys::NetRemote r) {
  if (!r.v6) return r;
  for (int i = 0; i < 10; ++i) {
    if (r.address[i] != 0) return r;
  }
  // The mapped form is ten zero bytes, then two of 0xff, then the IPv4 address. Reducing it gives
  // one host a single key in the per-host table, whichever socket family reached it.
  if (r.address[10] != 0xff || r.address[11] != 0xff) return r;
  sys::NetRemote v4;
  v4.port = r.port;
  std::copy(r.address.begin() + 12, r.address.end(), v4.address.begin());
  return v4;
}
}  // namespace

namespace netstat {

// ---- the totals ----------------------------------------------------------------------------------

Source& Totals::entry(std::uint64_t source) {
  auto [it, inserted] = sources.try_emplace(source);
  // Judged when the entry is made, by whichever event comes first. It decides later whether the
  // bytes found on the source are a baseline or new traffic.
  if (inserted) it->second.pre_existing = !answered;
  return it->second;
}

RunBytes* Totals::run_entry(sys::NetOwner run) {
  auto [it, inserted] = by_pid.try_emplace(run.pid, RunBytes{run.start_ticks, 0, 0, {}});
  if (!inserted && it->second.start_ticks != run.start_ticks) {
    // A socket of an earlier run that another process still holds: that run has ended.
    if (run.start_ticks < it->second.start_ticks) return nullptr;
    // The pid holds a new run now: the one it held has ended.
    depart(run.pid, std::exchange(it->second, RunBytes{run.start_ticks, 0, 0, {}}));
    // The UDP note of the replaced run goes too, or udp_only would go on listing a run that has
    // ended.
    if (auto udp = udp_runs.find(run.pid); udp != udp_runs.end() && udp->second < run.start_ticks) udp_runs.erase(udp);
  }
  return &it->second;
}

// Runs without bytes are dropped before the limit is checked, so they neither take room nor count
// as lost.
void Totals::depart(std::int32_t pid, RunBytes&& run) {
  if (run.bytes == 0) return;
  if (departed.size() >= kDepartedLimit) {
    ++departed_dropped;
    return;
  }
  departed.push_back(DepartedRun{pid, run.start_ticks, run.ppid, std::move(run.name), run.bytes});
}

// Zero bytes are a valid credit: they register the run, which can push out an earlier run of the
// same pid. Bytes for a run older than the current one are dropped.
void Totals::credit(sys::NetOwner run, std::uint64_t bytes) {
  if (RunBytes* entry = run_entry(run)) entry->bytes = saturating_add(entry->bytes, bytes);
}

void Totals::run_detail(sys::NetOwner run, const sys::NetRunDetail& detail) {
  RunBytes* entry = run_entry(run);
  if (!entry) return;
  entry->ppid = detail.ppid;
  // Named as the process reader names a run it reads: the executable file's name where the kernel
  // name is cut from it (and the file's name is text).
  const std::string_view executable =
      json::is_valid_utf8(detail.executable_name) ? std::string_view(detail.executable_name) : std::string_view();
  const std::string comm = json::to_valid_utf8(detail.comm);
  // A socket closed once the run's executable was out of reach (as it exited) is told with the
  // kernel name alone: the full name an earlier close gave the run for that kernel name stands.
  constexpr std::size_t kCommLimit = 15;
  std::string name;
  process::display_name_into(name, comm, executable);
  // Both names at the 15-byte limit mean that the executable gave nothing longer this time. A
  // stored name that is longer and begins with the same 15 bytes is therefore the better one. The
  // parent pid above is updated in either case.
  if (name.size() == kCommLimit && comm.size() == kCommLimit && entry->name.size() > kCommLimit &&
      entry->name.starts_with(comm)) {
    return;
  }
  entry->name = std::move(name);
}

bool Totals::counts(std::uint64_t source, std::uint64_t rx, std::uint64_t tx) {
  counts_seen = true;
  Source& s = entry(source);
  // Without an owner the readings are just stored; describe credits them once the owner is known.
  if (!s.owner) {
    s.rx = rx;
    s.tx = tx;
    return false;
  }
  const std::uint64_t new_total = saturating_add(rx, tx);
  const std::uint64_t old_total = saturating_add(s.rx, s.tx);
  // The counters are cumulative, so the growth is credited: going from 100 and 50 to 180 and 70
  // gives 250 - 150 = 100. If the sum fell, nothing is credited and the lower readings become the
  // new base.
  const std::uint64_t delta = new_total >= old_total ? new_total - old_total : 0;
  s.rx = rx;
  s.tx = tx;
  credit(*s.owner, delta);
  if (!host_detail) return false;
  // Growing traffic with no known remote end is worth a question now; an idle source waits.
  if (!s.remote) return old_total < new_total;
  // The per-host marks move separately from rx and tx because the remote end can become known
  // late. For a new source they start at zero, so its first counts after that also bring in the
  // bytes moved before. Each direction is held at zero by itself if its counter fell.
  const std::uint64_t received = rx >= s.host_rx ? rx - s.host_rx : 0;
  const std::uint64_t sent = tx >= s.host_tx ? tx - s.host_tx : 0;
  s.host_rx = rx;
  s.host_tx = tx;
  if (received != 0 || sent != 0) {
    hosts[PidAddress{s.owner->pid, remote_ip_text(*s.remote)}].add(received, sent);
  }
  return false;
}

void Totals::describe_remote(std::uint64_t source, sys::NetRemote remote) {
  // An unusable description leaves an earlier remote end in place.
  if (netstat_unconnected(remote)) return;
  remote = netstat_unmapped(remote);
  Source& s = entry(source);
  if (!s.remote && s.pre_existing) {
    // Traffic that predates the first reading is never attributed to a host.
    s.host_rx = s.rx;
    s.host_tx = s.tx;
  }
  s.remote = remote;
}

void Totals::describe(std::uint64_t source, sys::NetOwner owner) {
  Source& s = entry(source);
  // The first owner stays, even if another is described later, so the stored bytes are credited
  // once. A new source holding 300 in and 200 out gives its run 500 here, and counts then adds
  // just the growth.
  if (s.owner) return;
  s.owner = owner;
  // A source that existed before the first reading: its bytes so far are the baseline. The run
  // is still registered, so that an earlier run of the pid stops answering for it.
  // A new connection: what it moved before its owner was known is credited once.
  credit(owner, s.pre_existing ? 0 : saturating_add(s.rx, s.tx));
}

// Bytes already credited stay with the run in by_pid. Bytes of a source that never got an owner
// are lost with its entry.
void Totals::remove(std::uint64_t source) {
  sources.erase(source);
  live.erase(source);
}

void Totals::udp_user(sys::NetOwner run) {
  auto [it, inserted] = udp_runs.try_emplace(run.pid, run.start_ticks);
  // Events can name runs of a reused pid out of order; the latest start wins.
  if (!inserted && it->second < run.start_ticks) it->second = run.start_ticks;
}

std::vector<UncountedRun> Totals::udp_only() const {
  std::vector<UncountedRun> out;
  for (const auto& [pid, start] : udp_runs) {
    // A run that owned a TCP socket has an entry, even at no bytes: its traffic is measured, if in part.
    const auto tcp = by_pid.find(pid);
    // The start must match as well as the pid: a TCP entry left by another run of the pid says
    // nothing about this one.
    if (tcp != by_pid.end() && tcp->second.start_ticks == start) continue;
    out.push_back(UncountedRun{pid, start});
  }
  // The hash map yields no fixed order, so the promised order is made here.
  std::sort(out.begin(), out.end());
  return out;
}

void Totals::run_ended(sys::NetOwner run) {
  // An end also clears a note left by an earlier run of the pid, while a later run keeps its own.
  if (auto udp = udp_runs.find(run.pid); udp != udp_runs.end() && udp->second <= run.start_ticks) udp_runs.erase(udp);
  auto it = by_pid.find(run.pid);
  // A late end of an earlier run must not remove the run that holds the pid now.
  if (it == by_pid.end() || it->second.start_ticks != run.start_ticks) return;
  depart(run.pid, std::move(it->second));
  by_pid.erase(it);
}

std::vector<std::uint64_t> Totals::complete(std::int64_t now) {
  answered_at = now;
  answered = true;
  pending_since.reset();
  // Counts successive queries that had sources but brought no readable counters. One readable
  // count, or no sources at all, starts it again from zero. It stops at its maximum, since
  // wrapping to zero would look healthy.
  if (sources.empty() || counts_seen) {
    unreadable = 0;
  } else if (unreadable < std::numeric_limits<std::uint32_t>::max()) {
    ++unreadable;
  }
  counts_seen = false;
  std::vector<std::uint64_t> undescribed;
  for (const auto& [handle, s] : sources) {
    // Just sources announced through source_added and not yet removed are asked about; an entry
    // made by a stray count or description is not enough.
    if (!s.owner && live.contains(handle)) undescribed.push_back(handle);
  }
  return undescribed;
}

void Totals::set_host_detail(bool on) {
  if (!on) {
    // Switching off throws away host bytes that were not taken. Switching on while already on
    // changes nothing, so no traffic is skipped.
    hosts = {};
  } else if (!host_detail) {
    // Moving the marks up to the present counters keeps traffic from before the switch out of the
    // table.
    for (auto& [handle, s] : sources) {
      s.host_rx = s.rx;
      s.host_tx = s.tx;
    }
  }
  host_detail = on;
}

std::string seconds_text(std::int64_t ns) {
  if (ns < 0) ns = 0;
  std::string out = std::to_string(ns / 1'000'000'000);
  if (const auto fraction = ns % 1'000'000'000; fraction != 0) {
    std::string digits = std::to_string(fraction);
    // The fraction needs its leading zeros back: 31'050'000'000 leaves 50000000, padded to
    // 050000000, and dropping the trailing zeros gives "31.05s". The fraction is not zero here, so
    // the loop stops at a digit.
    digits.insert(0, 9 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.' + digits;
  }
  return out + 's';
}

std::string remote_ip_text(const sys::NetRemote& remote) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(remote.v6 ? AF_INET6 : AF_INET, remote.address.data(), text, sizeof text)) return {};
  return text;
}

// ---- the measurement -----------------------------------------------------------------------------

// The totals behind their lock, and the sink the feed calls on its thread. Feed calls are made
// with the lock released.
struct FeedStats::State final : sys::NetstatSink {
  std::mutex mutex;
  Totals totals;
  bool poisoned = false;
  std::uint64_t answered_through = 0;  // the number of the latest query answered
  std::condition_variable answered;    // told at each answer
  Clock clock;
  // Null until start_with has checked the feed; callbacks that come earlier update the totals but
  // ask nothing.
  std::atomic<sys::NetstatFeed*> feed{nullptr};

  std::int64_t now() const { return clock ? clock() : sys::monotonic_ns(); }

  // Runs `f` under the lock unless the state is poisoned; a failure part-way poisons it.
  template <class F>
  bool locked(F&& f) {
    std::lock_guard lock(mutex);
    if (poisoned) return false;
    try {
      f();
      return true;
    } catch (...) {
      // The totals may be half updated now, so the flag is never cleared and each later call is
      // refused.
      poisoned = true;
      return false;
    }
  }

  void source_added(std::uint64_t source) override {
    locked([&] { totals.live.insert(source); });
  }

  void counts(std::uint64_t source, std::optional<std::int64_t> rx, std::optional<std::int64_t> tx) override {
    // One missing counter discards the pair. counts_seen then stays as it was, which is how health
    // learns of unreadable counters.
    if (!rx || !tx) return;  // unreadable counters
    const auto received = static_cast<std::uint64_t>(std::max<std::int64_t>(*rx, 0));
    const auto sent = static_cast<std::uint64_t>(std::max<std::int64_t>(*tx, 0));
    bool ask = false;
    locked([&] { ask = totals.counts(source, received, sent); });
    if (ask) {
      if (auto* f = feed.load()) f->query_description(source);
    }
  }

  void described(std::uint64_t source, std::optional<sys::NetRemote> remote,
                 std::optional<sys::NetOwner> owner) override {
    locked([&] {
      if (remote) totals.describe_remote(source, *remote);
      if (owner) totals.describe(source, *owner);
    });
  }

  void removed(std::uint64_t source) override {
    locked([&] { totals.remove(source); });
  }

  void run_ended(sys::NetOwner run) override {
    locked([&] { totals.run_ended(run); });
  }

  void run_detail(sys::NetOwner run, const sys::NetRunDetail& detail) override {
    locked([&] { totals.run_detail(run, detail); });
  }

  void udp_user(sys::NetOwner run) override {
    locked([&] { totals.udp_user(run); });
  }

  void query_done() override {
    std::vector<std::uint64_t> undescribed;
    auto* f = feed.load();
    // Read before the lock is taken, as feed calls are made without it.
    const std::uint64_t through = f ? f->queries_answered() : 0;
    locked([&] {
      undescribed = totals.complete(now());
      answered_through = std::max(answered_through, through);
    });
    // Told even when the state is poisoned, so that read_now wakes and gives up at once instead of
    // waiting out its time.
    answered.notify_all();
    if (f) {
      for (const auto handle : undescribed) f->query_description(handle);
    }
  }
};

FeedStats::FeedStats() : state_(std::make_unique<State>()) {}

FeedStats::~FeedStats() {
  // Close the feed (its thread ends) before the state it calls into goes.
  feed_.reset();
}

Result<std::shared_ptr<FeedStats>, std::string> FeedStats::start_with(const Opener& open, Clock clock) {
  std::shared_ptr<FeedStats> stats(new FeedStats());
  stats->state_->clock = std::move(clock);
  auto opened = open(*stats->state_);
  if (!opened) return Failure{std::move(opened).error()};
  stats->feed_ = std::move(opened).value();
  const auto tcp = stats->feed_->tcp_error();
  const auto udp = stats->feed_->udp_error();
  if (tcp) log::warn(kNetstatTarget, *tcp + "; TCP traffic is not counted");
  if (udp) log::warn(kNetstatTarget, *udp + "; UDP traffic is not counted");
  // One working protocol is enough to go on. On failure the destructor of stats closes the feed
  // before the state.
  if (tcp && udp) return Failure{std::string("sock_diag TCP dump and UDP counters both failed")};
  // Published before the first query, so that its answer can already ask for descriptions.
  stats->state_->feed.store(stats->feed_.get());
  stats->start_query();
  return stats;
}

void FeedStats::start_query() {
  state_->locked([&] {
    // The time of the oldest unanswered query is kept. Restarting it at each query would hide a
    // silent feed from the limit in bytes_by_pid.
    if (!state_->totals.pending_since) state_->totals.pending_since = state_->now();
  });
  feed_->query_all();
}

bool FeedStats::read_now(std::chrono::nanoseconds timeout) {
  state_->locked([&] {
    if (!state_->totals.pending_since) state_->totals.pending_since = state_->now();
  });
  const std::uint64_t number = feed_->query_all();
  std::unique_lock lock(state_->mutex);
  // Waits for this very query: with number 7, an answer through 6 does not end the wait. The lock
  // is released while waiting, so the feed's thread can record the answer.
  return state_->answered.wait_for(lock, timeout,
                                   [&] { return state_->poisoned || state_->answered_through >= number; }) &&
         !state_->poisoned;
}

PlatformResult<std::map<std::int32_t, std::uint64_t>> FeedStats::bytes_by_pid() {
  std::optional<std::string> error;
  std::map<std::int32_t, std::uint64_t> out;
  const bool ok = state_->locked([&] {
    const Totals& t = state_->totals;
    // Totals are given only after a first answer. While a query is pending the last totals are
    // still served, until it has waited longer than the limit; then they are refused as stale.
    if (!t.answered_at) {
      error = "no network statistics reading yet";
      return;
    }
    if (t.pending_since) {
      const std::int64_t waited = state_->now() - *t.pending_since;
      if (waited > kUnansweredLimitNs) {
        error = "network statistics query unanswered for " + seconds_text(waited);
        return;
      }
    }
    for (const auto& [pid, run] : t.by_pid) out.emplace(pid, run.bytes);
  });
  if (!ok) return Failure{PlatformError::system(std::string(kNetstatPoisoned))};
  if (error) return Failure{PlatformError::system(std::move(*error))};
  return out;
}

PlatformResult<std::map<PidAddress, HostBytes>> FeedStats::take_host_bytes() {
  std::map<PidAddress, HostBytes> out;
  // The swap hands the table over and leaves an empty one, so each byte is given once.
  if (!state_->locked([&] { out.swap(state_->totals.hosts); })) {
    return Failure{PlatformError::system(std::string(kNetstatPoisoned))};
  }
  return out;
}

void FeedStats::set_host_detail(bool on) {
  state_->locked([&] { state_->totals.set_host_detail(on); });
}

std::vector<DepartedRun> FeedStats::take_departed() {
  std::vector<DepartedRun> out;
  std::uint64_t dropped = 0;
  state_->locked([&] {
    out.swap(state_->totals.departed);
    // Taken together with the list under one lock, so the number belongs to the same interval. The
    // warning is logged after the lock is released.
    dropped = std::exchange(state_->totals.departed_dropped, 0);
  });
  if (dropped != 0) {
    log::warn(kNetstatTarget, "Runs that ended with network bytes were more than could be kept until the next read; "
                              "their last bytes are not counted",
              {{"runs", std::to_string(dropped)}});
  }
  return out;
}

std::vector<UncountedRun> FeedStats::uncounted_runs() {
  std::vector<UncountedRun> out;
  state_->locked([&] { out = state_->totals.udp_only(); });
  return out;
}

bool FeedStats::counts_closed_connections() const { return feed_ && feed_->work_done().closes_told; }

NetHealth FeedStats::health() {
  std::uint32_t unreadable = 0;
  if (!state_->locked([&] { unreadable = state_->totals.unreadable; })) {
    return NetHealth::broken(std::string(kNetstatPoisoned));
  }
  // A few queries in a row must fail before the measurement is called broken; a single bad one is
  // tolerated.
  if (unreadable >= kUnreadableLimit) return NetHealth::broken(std::string(kNetstatUnreadable));
  return NetHealth::ok();
}

}  // namespace netstat

NetStatsStart start_net_stats() {
  auto started = netstat::FeedStats::start_with(
      [](sys::NetstatSink& sink) { return sys::open_netstat_feed(sink, sys::NetstatFeedOptions{}); });
  if (!started) return Failure{std::move(started).error()};
  return std::shared_ptr<NetStats>(std::move(started).value());
}

}  // namespace ondac::platform
