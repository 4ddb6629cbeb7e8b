#pragma once
// Replies of an rtnetlink IPv4 policy-rule dump, and which routes the machine's own ordinary
// (unmarked) traffic can take once the rules are followed.

#include <cstdint>
#include <span>
#include <vector>

#include "sys/linux/parse/rtnl_route.hpp"

namespace ondac::sys::parse {

struct RawRule {
  enum class Action : std::uint8_t {
    Lookup,  // look the destination up in `table`
    Stop,    // blackhole, unreachable or prohibit: nothing after the rule is reached
    Other,   // goto, no-op and actions this reader does not follow
  };
  std::uint32_t priority = 0;
  Action action = Action::Other;
  std::uint32_t table = 0;
  // A route of the table is not taken when its prefix is this long or shorter; -1: no such limit.
  int suppress_prefix = -1;
  // The rule matches every unmarked packet: no source, destination, interface, user, protocol or
  // port selector, and a firewall mark selector (if any) that an unmarked packet passes.
  bool matches_all = false;
  bool operator==(const RawRule&) const = default;
};

struct RuleReplies {
  std::vector<RawRule> rules;
  bool done = false;
  bool interrupted = false;  // the rules changed during the dump: read them again
  int error = 0;             // errno of an error reply or of a malformed buffer
};

// Adds the rules of one received buffer; sets `done` at the end of the dump.
void parse_rule_messages(std::span<const std::uint8_t> bytes, RuleReplies& out);

// Sets each route's `scoped`: false when ordinary traffic can take it. The rules that match all
// traffic are followed in priority order; each lookup offers its table's routes (those longer than
// its suppressed prefix) unless a route offered by an earlier lookup already covers them, as the
// earlier lookup answers first. A stop rule ends the walk.
void scope_by_rules(std::vector<RawRoute>& routes, std::vector<RawRule> rules);

}  // namespace ondac::sys::parse
