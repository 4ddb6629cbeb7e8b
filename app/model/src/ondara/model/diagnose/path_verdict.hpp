#pragma once
// The readings of a network path run and the one sentence that says where a problem starts: per
// hop counters of the trace, the ping series, a state and a place on the path for every hop, and
// the verdict. Pure values and functions; recomputed from the session's figures on every draw.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// One trace probe, answered or not.
struct TraceProbe {
  int hop = 0;  // its TTL
  std::optional<std::string> ip;
  std::optional<double> ms;
  bool operator==(const TraceProbe&) const = default;
};

struct HopStats {
  int hop = 0;
  std::optional<std::string> ip;  // the address that answered last
  int sent = 0;
  int received = 0;
  std::optional<double> min;
  std::optional<double> max;
  double total = 0;
  bool operator==(const HopStats&) const = default;

  void add(const TraceProbe& probe);
  // (sent − received) / sent × 100; 0 when nothing was sent.
  double loss() const;
  // total / received; absent without replies.
  std::optional<double> average() const;
};

struct RouteStats {
  std::map<int, HopStats> hops;
  bool operator==(const RouteStats&) const = default;

  void add(const TraceProbe& probe);
  // The highest hop that answered at least once.
  std::optional<int> deepest_answer() const;
  // The hops up to the deepest answering one, lowest first; empty when none answered.
  std::vector<HopStats> ordered() const;
};

struct PingSeries {
  static constexpr std::size_t kMaxSamples = 120;
  struct Sample {
    std::int64_t seq = 0;
    std::optional<double> ms;  // absent for a lost ping
    bool operator==(const Sample&) const = default;
  };
  std::vector<Sample> samples;  // oldest first, the newest 120
  bool operator==(const PingSeries&) const = default;

  // A known seq takes a present round trip and keeps its old one otherwise.
  void add(std::int64_t seq, std::optional<double> ms);
  std::vector<double> replies() const;
  std::optional<double> average() const;
  // The mean absolute difference of consecutive replies; absent with fewer than two.
  std::optional<double> jitter() const;
};

enum class HopState : std::uint8_t { Good, Slow, Losing, RateLimited };

// Where on the path a hop lies; the payload is the network label, or the tunnel's name for Vpn.
struct PathSegment {
  enum class Kind : std::uint8_t { Vpn, Provider, Remote, Server, Local, LocalFilter };
  Kind kind = Kind::Local;
  std::optional<std::string> label;
  bool operator==(const PathSegment&) const = default;

  std::string phrase() const;
};

struct HopReading {
  HopStats stats;
  HopState state = HopState::Good;
  std::optional<double> added;  // ms over the nearest earlier hop that answered
  PathSegment segment;
  bool operator==(const HopReading&) const = default;
};

struct PathVerdict {
  enum class Kind : std::uint8_t { Healthy, Loss, Delay, Unreachable };
  Kind kind = Kind::Healthy;
  std::optional<int> hop;
  std::string sentence;
  bool operator==(const PathVerdict&) const = default;

  using Places = std::map<std::string, GeoPlace>;

  // One reading per hop of the route's ordered list.
  static std::vector<HopReading> readings(const RouteStats& route, const Places& places,
                                          const std::optional<std::string>& target_ip,
                                          const std::optional<std::string>& tunnel);
  // Absent until the deepest answering hop has had three probes.
  static std::optional<PathVerdict> make(const std::vector<HopReading>& readings, const std::string& target,
                                         const std::optional<std::string>& target_ip);
  // The state of one hop against the hops after it.
  static HopState state(const HopStats& stats, std::optional<double> added, const std::vector<HopStats>& later);
};

// ---- what the diagnose view shows of the ping series

// (n − replies) / n × 100; absent without samples.
std::optional<double> ping_loss(const PingSeries& ping);
// The verdict card's verdict: a ping loss of 2 % or more wins; otherwise the route's verdict,
// prefixed "Traceroute: " and followed by the ping figure when pings were sent. The route gives
// no verdict before `route_settled` (the trace is over: a ping came, or the run finished).
std::optional<PathVerdict> diagnose_verdict(const std::vector<HopReading>& readings, const PingSeries& ping,
                                            const std::string& name, const std::string& target,
                                            const std::optional<std::string>& target_ip, bool route_settled);

// A printf-style format of one number, as the verdict and the tiles write it.
std::string format_number(const char* format, double value);

}  // namespace ondara::model
