/*
 * Collects trace probes and ping replies, and condenses them into one sentence about where a
 * connection goes wrong. RouteStats::add sorts probes into a HopStats per hop, and ordered hands
 * the useful part of the route to PathVerdict::readings, which gives each hop an added delay, a
 * state and a segment. PathVerdict::make then looks for the first hop in trouble. diagnose_verdict
 * sits on top and puts the loss of the ping series ahead of anything the trace says. The limits in
 * path_verdict_detail are shared by these steps, so changing one moves states and sentences
 * together.
 */
#include "ondara/model/diagnose/path_verdict.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/printf.h>

#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/model/network/host_name_rules.hpp"

namespace ondara::model {

namespace path_verdict_detail {

// Loss of 2 % or more counts; a later hop below it is clean.
constexpr double kLossLimit = 2;
// A hop losing this many points more than the worst hop after it only limits its own replies.
constexpr double kRateLimitMargin = 10;
// An added delay of this many ms or more is a rise.
constexpr double kDelayLimit = 30;
// Probes the deepest answering hop needs before a verdict.
constexpr int kVerdictProbes = 3;

std::string decimal(int value) { return std::to_string(value); }

// The index just after the nearest earlier reading that answered; 0 when none did.
std::size_t start_of(const std::vector<HopReading>& readings, std::size_t at) {
  // Silent hops directly before a fault may be its real place, so the search walks back over them.
  // With at = 4, hops 2 and 3 silent and hop 1 answering (all as indexes), the result is 2. If
  // index 3 answered, the result is 4 itself.
  for (std::size_t i = at; i > 0; --i) {
    if (readings[i - 1].stats.received > 0) return i;
  }
  return 0;
}

}  // namespace path_verdict_detail

std::string format_number(const char* format, double value) { return fmt::sprintf(format, value); }

void HopStats::add(const TraceProbe& probe) {
  ++sent;
  // A probe without a time counts as sent but not received, and that difference is what loss
  // reports.
  if (!probe.ms) return;
  const double ms = *probe.ms;
  ++received;
  // The address of the latest answering probe wins if replies came from several routers.
  if (probe.ip) ip = probe.ip;
  total += ms;
  min = min ? std::min(*min, ms) : ms;
  max = max ? std::max(*max, ms) : ms;
}

double HopStats::loss() const {
  // A hop without probes reports no loss rather than dividing by zero.
  if (sent <= 0) return 0;
  return static_cast<double>(sent - received) / static_cast<double>(sent) * 100.0;
}

std::optional<double> HopStats::average() const {
  if (received <= 0) return std::nullopt;
  return total / received;
}

void RouteStats::add(const TraceProbe& probe) {
  auto [it, inserted] = hops.try_emplace(probe.hop);
  // The hop number is stored once, when the entry is created; later probes of that hop only add to
  // its counts.
  if (inserted) it->second.hop = probe.hop;
  it->second.add(probe);
}

std::optional<int> RouteStats::deepest_answer() const {
  // Walks from the highest hop number down, so the first hop with a reply is the deepest. This
  // relies on hops being sorted by number.
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    if (it->second.received > 0) return it->first;
  }
  return std::nullopt;
}

std::vector<HopStats> RouteStats::ordered() const {
  std::vector<HopStats> out;
  const auto deepest = deepest_answer();
  if (!deepest) return out;
  for (const auto& [hop, stats] : hops) {
    // Cuts the silent tail behind the last answering hop, while silent hops before it stay in. The
    // last element of a non-empty result has therefore at least one reply, which readings and make
    // build on.
    if (hop > *deepest) break;
    out.push_back(stats);
  }
  return out;
}

void PingSeries::add(std::int64_t seq, std::optional<double> ms) {
  // Searches from the newest sample, where a repeated sequence number is most likely to be found.
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
    if (it->seq == seq) {
      // A late reply fills in a sample first recorded as lost, but a missing time does not erase a
      // known one.
      if (ms) it->ms = ms;
      return;
    }
  }
  samples.push_back({seq, ms});
  if (samples.size() > kMaxSamples) {
    // Drops the oldest samples, so the averages and the loss describe the latest kMaxSamples at
    // most.
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - kMaxSamples));
  }
}

std::vector<double> PingSeries::replies() const {
  std::vector<double> out;
  for (const auto& s : samples) {
    if (s.ms) out.push_back(*s.ms);
  }
  return out;
}

std::optional<double> PingSeries::average() const {
  const auto r = replies();
  if (r.empty()) return std::nullopt;
  double sum = 0;
  for (double v : r) sum += v;
  return sum / static_cast<double>(r.size());
}

std::optional<double> PingSeries::jitter() const {
  const auto r = replies();
  if (r.size() < 2) return std::nullopt;
  double sum = 0;
  // Mean step between neighbouring replies: 10, 14 and 11 ms give (4 + 3) / 2 = 3.5. Lost samples
  // are already gone from the list, so the replies on both sides of a gap count as neighbours.
  for (std::size_t i = 0; i + 1 < r.size(); ++i) sum += std::abs(r[i + 1] - r[i]);
  return sum / static_cast<double>(r.size() - 1);
}

std::string PathSegment::phrase() const {
  const auto with_label = [this](std::string text) {
    if (label) text += " (" + *label + ")";
    return text;
  };
  switch (kind) {
    case Kind::Vpn: return "inside the VPN tunnel (" + label.value_or("") + ")";
    case Kind::Provider: return with_label("in your provider's network");
    case Kind::Remote: return with_label("in a remote network");
    case Kind::Server: return with_label("at the server");
    case Kind::Local: return "on your Wi-Fi or router";
    case Kind::LocalFilter: return "at a VPN client or filter on this computer";
  }
  return {};
}

HopState PathVerdict::state(const HopStats& stats, std::optional<double> added, const std::vector<HopStats>& later) {
  using namespace path_verdict_detail;
  // A silent hop that others follow has passed packets on, so its silence is no loss on the path.
  // This must come before the loss test, where it would count as 100 %.
  if (!later.empty() && stats.received == 0) return HopState::RateLimited;
  const double loss = stats.loss();
  if (stats.sent > 0 && loss >= kLossLimit) {
    // The last hop is compared with its own loss, so it can't exceed the margin and counts as
    // Losing.
    double worst = later.empty() ? loss : 0;
    for (const auto& h : later) {
      // One clean hop further on proves that packets get through, so the loss here concerns this
      // router's own replies.
      if (h.loss() < kLossLimit) return HopState::RateLimited;
      worst = std::max(worst, h.loss());
    }
    // With later hops at 20 % and 25 %, a loss of 40 % is above 25 + 10 and counts as rate
    // limiting, whereas 30 % is real loss.
    return loss > worst + kRateLimitMargin ? HopState::RateLimited : HopState::Losing;
  }
  if (!added || stats.received == 0 || *added < kDelayLimit) return HopState::Good;
  // The rise counts when every later hop that answered keeps at least half of it (none: it does).
  const double own = stats.total / stats.received;
  for (const auto& h : later) {
    // Example: an average of 60 ms with 40 ms added sets the bar at 60 - 20 = 40. A later hop
    // averaging 35 ms shows that the delay did not carry on, so this hop is Good; if the later
    // ones stay at 40 or more, it is Slow.
    if (const auto avg = h.average(); avg && *avg < own - 0.5 * *added) return HopState::Good;
  }
  return HopState::Slow;
}

std::vector<HopReading> PathVerdict::readings(const RouteStats& route, const Places& places,
                                              const std::optional<std::string>& target_ip,
                                              const std::optional<std::string>& tunnel) {
  const auto hops = route.ordered();
  const auto place_of = [&places](const HopStats& h) -> const GeoPlace* {
    if (!h.ip) return nullptr;
    auto it = places.find(*h.ip);
    return it == places.end() ? nullptr : &it->second;
  };
  const GeoPlace* provider = nullptr;
  // The first public hop with a network number stands for the provider. Index 0 is skipped because
  // it belongs to the local network or the tunnel.
  for (std::size_t i = 1; i < hops.size() && !provider; ++i) {
    const GeoPlace* p = place_of(hops[i]);
    if (p && p->scope == GeoScope::Public && p->asn) provider = p;
  }
  std::vector<HopReading> out;
  double previous = 0;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const HopStats& h = hops[i];
    HopReading r;
    r.stats = h;
    if (h.received > 0) {
      const double avg = h.total / h.received;
      // The difference is taken from the nearest earlier hop that answered, and from 0 for the
      // first one. Averages of 5 ms, silence and 20 ms give +5, nothing and +15. It can be
      // negative when a later hop answers faster.
      r.added = avg - previous;
      previous = avg;
    }
    const std::vector<HopStats> later(hops.begin() + static_cast<std::ptrdiff_t>(i) + 1, hops.end());
    r.state = state(h, r.added, later);
    const GeoPlace* place = place_of(h);
    const auto label = GroupKey::network(place);
    using K = PathSegment::Kind;
    // The order of these tests matters, since the first match wins. The target comes first, so it
    // is the server even when it is hop 1 or lies in the provider's network.
    if (target_ip && h.ip && *target_ip == *h.ip) {
      r.segment = {K::Server, label};
    } else if (h.ip && h.ip->starts_with("127.")) {
      // A loopback address means that something on this computer answered. It has to be tested
      // before the index, or a first hop like this would pass for the router or the tunnel.
      r.segment = {K::LocalFilter, std::nullopt};
    } else if (i == 0) {
      r.segment = tunnel ? PathSegment{K::Vpn, tunnel} : PathSegment{K::Local, std::nullopt};
    } else if ((place && place->scope == GeoScope::Local) || (h.ip && HostNameRules::is_private(*h.ip))) {
      // The first hop is dealt with above, so a private address here lies beyond the router and is
      // put down to the provider.
      r.segment = {K::Provider, label};
    } else if (!place) {
      // Silent hops past the first end up here too, because without an address no place can be
      // looked up.
      r.segment = {K::Remote, std::nullopt};
    } else if (place->asn && provider && provider->asn && *place->asn == *provider->asn) {
      r.segment = {K::Provider, label};
    } else {
      r.segment = {K::Remote, label};
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<PathVerdict> PathVerdict::make(const std::vector<HopReading>& readings, const std::string& target,
                                             const std::optional<std::string>& target_ip) {
  using namespace path_verdict_detail;
  // Too few probes to the last hop give no verdict at all, so that a single lost packet doesn't
  // decide the outcome.
  if (readings.empty() || readings.back().stats.sent < kVerdictProbes) return std::nullopt;
  const HopReading& last = readings.back();
  if (target_ip) {
    // An absent hop address is unequal to a known target address, so silent hops don't count as
    // the target. When the target address is unknown the check is skipped and the route is judged
    // as it is.
    const bool reached = std::any_of(readings.begin(), readings.end(),
                                     [&](const HopReading& r) { return r.stats.ip == target_ip; });
    if (!reached) {
      return PathVerdict{Kind::Unreachable, last.stats.hop,
                         target + " does not answer: the last reply comes from hop " + decimal(last.stats.hop) + ", " +
                             last.segment.phrase() + "."};
    }
  }
  std::optional<std::size_t> losing;
  std::optional<std::size_t> slow;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (!losing && readings[i].state == HopState::Losing) losing = i;
    if (!slow && readings[i].state == HopState::Slow) slow = i;
  }
  // Whichever trouble comes first on the path is named. A hop has one state, so the two indexes
  // can't be equal.
  if (slow && (!losing || *slow < *losing)) {
    const std::size_t j = *slow;
    const std::size_t k = start_of(readings, j);
    const int hop_k = readings[k].stats.hop;
    const int hop_j = readings[j].stats.hop;
    // If hops 3 and 4 are silent and hop 5 is Slow with 40 ms added, the sentence names hop 3 as
    // the start and says "+40 ms by hop 5". When the hop before the slow one answered, both
    // numbers are the same and it says "on that link".
    std::string sentence = "The delay starts at hop " + decimal(hop_k) + ", " + readings[k].segment.phrase() + ": " +
                           format_number("+%.0f ms ", readings[j].added.value_or(0)) +
                           (hop_k == hop_j ? std::string("on that link") : "by hop " + decimal(hop_j)) + ".";
    return PathVerdict{Kind::Delay, hop_k, std::move(sentence)};
  }
  if (losing) {
    const std::size_t l = *losing;
    const std::size_t k = start_of(readings, l);
    const bool delayed = readings[l].added && *readings[l].added >= kDelayLimit;
    std::string sentence = std::string(delayed ? "Packet loss and delay start" : "Packet loss starts") + " at hop " +
                           decimal(readings[k].stats.hop) + ", " + readings[k].segment.phrase() + ": " +
                           format_number("%.0f%% of the packets to the end are lost.", last.stats.loss());
    return PathVerdict{Kind::Loss, readings[k].stats.hop, std::move(sentence)};
  }
  // With states from PathVerdict::readings, the last hop's loss is below kLossLimit here, because
  // a last hop at or above the limit would be Losing.
  return PathVerdict{Kind::Healthy, std::nullopt,
                     "No problem found: " + std::to_string(readings.size()) +
                         (readings.size() == 1 ? " hop, " : " hops, ") +
                         format_number("%.0f ms to ", last.stats.average().value_or(0)) + target +
                         ", no packet loss."};
}

std::optional<double> ping_loss(const PingSeries& ping) {
  const std::size_t n = ping.samples.size();
  if (n == 0) return std::nullopt;
  return static_cast<double>(n - ping.replies().size()) / static_cast<double>(n) * 100.0;
}

std::optional<PathVerdict> diagnose_verdict(const std::vector<HopReading>& readings, const PingSeries& ping,
                                            const std::string& name, const std::string& target,
                                            const std::optional<std::string>& target_ip, bool route_settled) {
  const auto loss = ping_loss(ping);
  // Loss in the ping series settles the matter even while the trace is still running, and it names
  // no hop since ping can't locate it.
  if (loss && *loss >= path_verdict_detail::kLossLimit) {
    return PathVerdict{PathVerdict::Kind::Loss, std::nullopt,
                       fmt::sprintf("Ping to %s: %.1f%% packet loss.", name, *loss)};
  }
  // Mid-trace the target has not been reached yet: that is no reason to call it unreachable.
  if (!route_settled) return std::nullopt;
  auto verdict = PathVerdict::make(readings, target, target_ip);
  // The ping figure is below the limit here and is added as a second opinion. Without ping samples
  // the sentence of the trace stands alone, and without a verdict nothing is returned.
  if (verdict && loss) {
    verdict->sentence = "Traceroute: " + verdict->sentence + fmt::sprintf(" Ping to %s: %.1f%% packet loss.", name, *loss);
  }
  return verdict;
}

}  // namespace ondara::model
