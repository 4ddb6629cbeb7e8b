/*
 * Reads IPv4 policy rules from rtnetlink buffers and works out which routes ordinary unmarked
 * traffic can reach through them. Each new-rule message becomes a RawRule, its selectors boiled
 * down to one flag that says whether every unmarked packet matches. Once the dumps of rules and
 * routes are complete, scope_by_rules replays the matching rules in priority order over the
 * routes. It uses each route's `scoped` flag as its working state, so whatever the route parser
 * put there is lost.
 */
#include "sys/linux/parse/rtnl_rule.hpp"

#include "sys/linux/parse/netlink_walk.hpp"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace ondac::sys::parse {
namespace rtnl_rule_detail {

// Absent rather than 0 for a short payload, so that callers can tell a broken attribute from a
// real zero.
std::optional<std::uint32_t> u32_of(std::span<const std::uint8_t> payload) {
  std::uint32_t v = 0;
  if (payload.size() < sizeof v) return std::nullopt;
  std::memcpy(&v, payload.data(), sizeof v);
  return v;
}

void add_rule(std::span<const std::uint8_t> payload, std::vector<RawRule>& out) {
  if (payload.size() < sizeof(fib_rule_hdr)) return;
  fib_rule_hdr header;
  std::memcpy(&header, payload.data(), sizeof header);
  if (header.family != AF_INET) return;
  RawRule rule;
  rule.table = header.table;
  // Any selector makes the rule selective, as it may then miss some ordinary traffic; its value is
  // not examined.
  bool selective = header.src_len != 0 || header.dst_len != 0 || header.tos != 0;
  std::uint32_t mark = 0;
  std::optional<std::uint32_t> mask;
  const auto attributes = payload.size() >= NLMSG_ALIGN(sizeof(fib_rule_hdr))
                              ? payload.subspan(NLMSG_ALIGN(sizeof(fib_rule_hdr)))
                              : std::span<const std::uint8_t>{};
  each_rtattr(attributes, [&](std::uint16_t type, std::span<const std::uint8_t> value) {
    switch (type) {
      case FRA_PRIORITY:
        rule.priority = u32_of(value).value_or(0);
        break;
      case FRA_TABLE:
        if (const auto t = u32_of(value)) rule.table = *t;
        break;
      case FRA_SUPPRESS_PREFIXLEN:
        // A value above 32 is no IPv4 prefix length and leaves the limit at -1. All bits set, the
        // kernel's form of "no limit", ends up here too.
        if (const auto s = u32_of(value); s && *s <= 32) rule.suppress_prefix = static_cast<int>(*s);
        break;
      case FRA_FWMARK:
        mark = u32_of(value).value_or(0);
        break;
      case FRA_FWMASK:
        mask = u32_of(value);
        break;
      case FRA_SRC:
      case FRA_DST:
      case FRA_IIFNAME:
      case FRA_OIFNAME:
      case FRA_UID_RANGE:
      case FRA_IP_PROTO:
      case FRA_SPORT_RANGE:
      case FRA_DPORT_RANGE:
      case FRA_L3MDEV:
        selective = true;
        break;
      default:
        break;
    }
  });
  // An unmarked packet passes the mark selector when the rule's mark is zero under its mask.
  const bool unmarked_passes = (mark & mask.value_or(0xffffffffu)) == 0;
  const bool invert = (header.flags & FIB_RULE_INVERT) != 0;
  // Inversion swaps the outcome of the mark test: mark 0x1 under the full mask fails for an
  // unmarked packet, so the inverted rule matches them all. An inverted rule without selectors
  // matches nothing. A selective rule stays out either way.
  rule.matches_all = !selective && (unmarked_passes != invert);
  switch (header.action) {
    case FR_ACT_TO_TBL:
      rule.action = RawRule::Action::Lookup;
      break;
    case FR_ACT_BLACKHOLE:
    case FR_ACT_UNREACHABLE:
    case FR_ACT_PROHIBIT:
      rule.action = RawRule::Action::Stop;
      break;
    default:
      rule.action = RawRule::Action::Other;
      break;
  }
  out.push_back(rule);
}

// The route's network holds the other's: its prefix is no longer and the other's address is in it.
bool covers(const RawRoute& outer, const RawRoute& inner) {
  if (outer.prefix > inner.prefix) return false;
  if (outer.prefix == 0) return true;
  // Prefix 24 shifts to 0xff and inverts to 0xffffff00. Prefix 32 is handled apart because
  // shifting a 32-bit value by 32 is undefined.
  const std::uint32_t mask = outer.prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> outer.prefix);
  return (outer.destination.bits() & mask) == (inner.destination.bits() & mask);
}

}  // namespace rtnl_rule_detail

void parse_rule_messages(std::span<const std::uint8_t> bytes, RuleReplies& out) {
  if (dump_interrupted(bytes)) out.interrupted = true;
  const NetlinkWalk walk = walk_netlink(bytes, [&](std::uint16_t type, std::span<const std::uint8_t> payload) {
    if (type == RTM_NEWRULE) rtnl_rule_detail::add_rule(payload, out.rules);
    return true;
  });
  if (walk.end != NetlinkEnd::BufferEnd) out.done = true;
  if (walk.error != 0) out.error = walk.error;
}

void scope_by_rules(std::vector<RawRoute>& routes, std::vector<RawRule> rules) {
  using rtnl_rule_detail::covers;
  // Stable, so rules of equal priority keep the order in which they were given. The vector is the
  // function's own copy.
  std::stable_sort(rules.begin(), rules.end(),
                   [](const RawRule& a, const RawRule& b) { return a.priority < b.priority; });
  std::vector<bool> offered(routes.size(), false);
  // Every route starts as unreachable, since the shadow test below takes a cleared flag to mean
  // "offered by an earlier lookup".
  for (auto& route : routes) route.scoped = true;
  for (const auto& rule : rules) {
    if (!rule.matches_all) continue;
    if (rule.action == RawRule::Action::Stop) break;
    if (rule.action != RawRule::Action::Lookup) continue;
    // What earlier lookups offered answers first: a route they cover is never reached here.
    std::vector<std::size_t> now;
    for (std::size_t i = 0; i < routes.size(); ++i) {
      const auto& route = routes[i];
      if (offered[i] || route.table != rule.table) continue;
      // With a limit of 0 a default route is passed over while a /8 stays; a later lookup of the
      // same table without the limit can still offer that default. The limit -1 lets every prefix
      // through.
      if (static_cast<int>(route.prefix) <= rule.suppress_prefix) continue;
      const bool shadowed = std::any_of(routes.begin(), routes.end(), [&](const RawRoute& earlier) {
        return !earlier.scoped && covers(earlier, route);
      });
      if (!shadowed) now.push_back(i);
    }
    // Flags change only after the whole table was examined; otherwise a table's default route
    // would shadow its own longer routes.
    for (const auto i : now) {
      offered[i] = true;
      routes[i].scoped = false;
    }
  }
}

}  // namespace ondac::sys::parse
