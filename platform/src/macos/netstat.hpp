#pragma once
// Network traffic per process run and, when asked, per process and remote address: running byte
// totals kept from the machine's socket feed, read by the daemon on its own schedule.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "macos/process.hpp"
#include "sys/netstat_feed.hpp"
#include "traits.hpp"

namespace ondac::platform::netstat {

// Monotonic nanoseconds.
using Clock = std::function<std::int64_t()>;

// The bookkeeping of one source of the feed.
struct Source {
  std::optional<sys::NetOwner> owner;  // from the first description that carried one; never changed
  std::optional<sys::NetRemote> remote;  // from the latest usable description
  std::uint64_t rx = 0;  // at the last counts
  std::uint64_t tx = 0;
  std::uint64_t host_rx = 0;  // already attributed to the per-host table
  std::uint64_t host_tx = 0;
  bool pre_existing = false;  // created before the first query was answered
};

// Bytes of the current run of one pid, and what a closing socket told of the run.
struct RunBytes {
  std::uint64_t start_ticks = 0;
  std::uint64_t bytes = 0;
  std::int32_t ppid = 0;
  std::string name;
};

// Most ended runs kept for the next read; a run that ends beyond them is not given (and counted).
inline constexpr std::size_t kDepartedLimit = 16384;

// The totals the feed's thread and the daemon share; the owner holds the lock around every call.
struct Totals {
  std::optional<std::int64_t> answered_at;
  std::optional<std::int64_t> pending_since;
  std::unordered_map<std::uint64_t, Source> sources;
  std::unordered_set<std::uint64_t> live;
  // Cumulative bytes of each pid's current run. A later run of the pid replaces the entry, and an
  // ended run leaves it for `departed`, so a reused pid never inherits its predecessor's bytes.
  std::unordered_map<std::int32_t, RunBytes> by_pid;
  // The runs that ended with bytes since the last take, and those not kept for want of room.
  std::vector<DepartedRun> departed;
  std::uint64_t departed_dropped = 0;
  std::map<PidAddress, HostBytes> hosts;  // since the last take
  // The run of each pid told to have taken a UDP port (its start), until it ends.
  std::unordered_map<std::int32_t, std::uint64_t> udp_runs;
  std::uint32_t unreadable = 0;
  bool answered = false;
  bool host_detail = false;
  bool counts_seen = false;

  Source& entry(std::uint64_t source);
  // Readable counts of a source. True when its remote end should be asked for at once.
  bool counts(std::uint64_t source, std::uint64_t rx, std::uint64_t tx);
  void describe_remote(std::uint64_t source, sys::NetRemote remote);
  void describe(std::uint64_t source, sys::NetOwner owner);
  void remove(std::uint64_t source);
  void run_ended(sys::NetOwner run);
  void run_detail(sys::NetOwner run, const sys::NetRunDetail& detail);
  void udp_user(sys::NetOwner run);
  // The runs that took UDP ports and own no TCP socket, in ascending order.
  std::vector<UncountedRun> udp_only() const;
  // Closes a query; gives the live sources whose owner is not known yet.
  std::vector<std::uint64_t> complete(std::int64_t now);
  void set_host_detail(bool on);

 private:
  void credit(sys::NetOwner run, std::uint64_t bytes);
  // The entry of `run`; null for a run older than the pid's current one. A later run takes the
  // entry over, and the run it held is departed.
  RunBytes* run_entry(sys::NetOwner run);
  void depart(std::int32_t pid, RunBytes&& run);
};

// Seconds with up to nine decimals, trailing zeros dropped: "31.5s", "31s".
std::string seconds_text(std::int64_t ns);

// The remote address as text; IPv4-mapped IPv6 addresses are recorded as IPv4 before this.
std::string remote_ip_text(const sys::NetRemote& remote);

inline constexpr std::int64_t kUnansweredLimitNs = 30'000'000'000;
inline constexpr std::uint32_t kUnreadableLimit = 3;

// The measurement over one feed.
class FeedStats final : public NetStats {
 public:
  using Opener = std::function<Result<std::unique_ptr<sys::NetstatFeed>, std::string>(sys::NetstatSink&)>;

  // Opens the feed through `open`, checks its subscriptions and starts the first query.
  static Result<std::shared_ptr<FeedStats>, std::string> start_with(const Opener& open, Clock clock = {});

  ~FeedStats() override;

  PlatformResult<std::map<std::int32_t, std::uint64_t>> bytes_by_pid() override;
  void start_query() override;
  // Waits on the feed's own thread to answer (a feed without one is never answered here).
  bool read_now(std::chrono::nanoseconds timeout) override;
  PlatformResult<std::map<PidAddress, HostBytes>> take_host_bytes() override;
  void set_host_detail(bool on) override;
  NetHealth health() override;
  bool counts_closed_connections() const override;
  std::vector<DepartedRun> take_departed() override;
  std::vector<UncountedRun> uncounted_runs() override;

  struct State;

 private:
  FeedStats();
  std::unique_ptr<State> state_;  // outlives the feed, which calls into it until it is closed
  std::unique_ptr<sys::NetstatFeed> feed_;
};

}  // namespace ondac::platform::netstat
