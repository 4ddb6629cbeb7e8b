#pragma once
// The machine's sockets as a traffic feed: every counted socket is a "source" with cumulative
// received and sent bytes, an owning process run and a remote address. The feed delivers what it
// learns to a sink, one call at a time, on its own thread; the owner meets that thread only in
// what the sink guards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "sys/roots.hpp"

struct ondara_tcp_close;
struct ondara_udp_user;

namespace ondac::sys {

// The remote end of a source.
struct NetRemote {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes
  std::uint16_t port = 0;                  // host order
  bool operator==(const NetRemote&) const = default;
};

// One run of a process: a reused pid has a later start stamp.
struct NetOwner {
  std::int32_t pid = 0;
  std::uint64_t start_ticks = 0;  // clock ticks since boot
  bool operator==(const NetOwner&) const = default;
};

// What the kernel told of a run as one of its sockets closed: enough to name the run after it ended.
struct NetRunDetail {
  std::int32_t ppid = 0;        // its parent; 0: unknown
  std::string comm;             // its kernel name (at most 15 bytes)
  std::string executable_name;  // its executable file's name where `comm` may be cut from it; else empty
  bool operator==(const NetRunDetail&) const = default;
};

// What the feed reports. Calls never overlap.
class NetstatSink {
 public:
  virtual ~NetstatSink() = default;
  // A socket the feed counts from now on.
  virtual void source_added(std::uint64_t source) = 0;
  // Cumulative bytes of a source; an absent value could not be read.
  virtual void counts(std::uint64_t source, std::optional<std::int64_t> rx, std::optional<std::int64_t> tx) = 0;
  // What is known of a source: its remote end and, once found, its owner.
  virtual void described(std::uint64_t source, std::optional<NetRemote> remote, std::optional<NetOwner> owner) = 0;
  // The source is gone; its final counts came before.
  virtual void removed(std::uint64_t source) = 0;
  // A run that owned sources has ended (the process exited or its pid holds another run now).
  virtual void run_ended(NetOwner run) = 0;
  // What is known of a run that owned a source, told before that source's last counts.
  virtual void run_detail(NetOwner run, const NetRunDetail& detail) {
    (void)run;
    (void)detail;
  }
  // A run took a UDP port, whose traffic the feed cannot count; told once while the run keeps its
  // pid, and its end told by `run_ended`.
  virtual void udp_user(NetOwner run) { (void)run; }
  // Every count asked for by the last query_all has been delivered.
  virtual void query_done() = 0;
};

// How a feed has read the socket table so far (tests).
struct NetstatFeedWork {
  std::uint64_t walks = 0;     // dumps of the whole table
  std::uint64_t look_ups = 0;  // queries answered by asking for each known socket alone
  bool opens_told = false;     // the kernel tells each new TCP socket as it opens (BPF)
  bool closes_told = false;    // ... and each closing one with its final counts and owner
  bool udp_users_told = false;  // ... and each run that takes a UDP port
};

class NetstatFeed {
 public:
  virtual ~NetstatFeed() = default;
  // Why TCP or UDP sockets are not counted; absent when they are.
  virtual std::optional<std::string> tcp_error() const = 0;
  virtual std::optional<std::string> udp_error() const = 0;
  // Asks for the counts of all sources; answered with counts, then query_done. Never blocks.
  // Gives the query's number: once `queries_answered` reaches it, its counts have been delivered.
  virtual std::uint64_t query_all() = 0;
  // The number of the latest query answered (told before the sink's query_done); 0 before any.
  virtual std::uint64_t queries_answered() const = 0;
  // Asks for a source's description (its owner is looked up again). Never blocks.
  virtual void query_description(std::uint64_t source) = 0;
  // Feeds opened without their own thread: does the asked-for work on the caller's thread.
  virtual void step() = 0;
  virtual NetstatFeedWork work_done() const { return {}; }
};

struct NetstatFeedOptions {
  Roots roots;
  bool own_thread = true;  // off in tests, which call step()
  // Subscribe to the kernel's notices of closing sockets when allowed (off in tests, to see sockets
  // end as a daemon without the right sees them end).
  bool destroy_notices = true;
  // Time one step may spend looking for the owners of new sockets among the processes' descriptors;
  // the search goes on where it stopped in the next step.
  std::int64_t owner_budget_ns = 20'000'000;
  // The TCP connections opened so far in the feed's network namespace (tests count their own, and
  // then find new sockets by this count alone); unset: read from the proc folder's SNMP counters.
  std::function<std::optional<std::uint64_t>()> tcp_opens;
  // Tests: when it says so, the kernel's records of new TCP sockets count as lost since the last
  // query (as when its ring was full).
  std::function<bool()> open_records_lost;
  // Tests: the kernel's records of TCP sockets opening and closing come from here (appended; false
  // when some were lost) instead of its BPF program, and name processes as this namespace does.
  std::function<bool(std::vector<ondara_tcp_close>&)> tcp_records;
  // Tests: with `tcp_records`, the kernel's records of runs taking UDP ports come from here
  // (appended).
  std::function<void(std::vector<ondara_udp_user>&)> udp_records;
  // Longest time without a walk of the socket table while nothing was opened (tests lengthen it).
  // Where the kernel tells each new socket as it opens, at least a minute.
  std::int64_t quiet_walk_ns = 10'000'000'000;
  // Most known sockets asked for one by one when nothing was opened. A look-up costs about 2 us, a
  // walk of a large table (262,144 buckets) about a millisecond whatever it holds; at this bound
  // the look-ups still cost half a walk.
  std::size_t look_up_most = 256;
};

// Opens this machine's feed and subscribes it. The error is a text for logs.
Result<std::unique_ptr<NetstatFeed>, std::string> open_netstat_feed(NetstatSink& sink, NetstatFeedOptions options);

}  // namespace ondac::sys
