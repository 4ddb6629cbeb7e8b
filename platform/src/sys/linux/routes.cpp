#include "sys/routes.hpp"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <optional>

#include "sys/linux/netlink.hpp"
#include "sys/linux/parse/rtnl_route.hpp"
#include "sys/linux/parse/rtnl_rule.hpp"
#include "sys/os_error.hpp"

namespace ondac::sys {
namespace routes_detail {

struct RouteRequest {
  nlmsghdr header;
  rtmsg route;
};

struct RuleRequest {
  nlmsghdr header;
  fib_rule_hdr rule;
};

// The IPv4 policy rules; nothing when they cannot be read (the tables then keep their usual
// roles), and `interrupted` set when they changed during the dump.
std::optional<std::vector<parse::RawRule>> read_rules(bool& interrupted) {
  RuleRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETRULE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.rule.family = AF_INET;
  std::array<std::uint8_t, sizeof request> bytes{};
  std::memcpy(bytes.data(), &request, sizeof request);
  parse::RuleReplies replies;
  const auto dumped = netlink::dump(NETLINK_ROUTE, bytes, [&](std::span<const std::uint8_t> buffer) {
    parse::parse_rule_messages(buffer, replies);
    return replies.done;
  });
  if (!dumped.ok() || replies.error != 0) return std::nullopt;
  interrupted = replies.interrupted;
  return std::move(replies.rules);
}

// One dump of the IPv4 routes (every table) into `replies`; the failure's text when the dump or
// the kernel refused. `replies.interrupted` says the table changed meanwhile.
std::optional<std::string> dump_ipv4_routes(parse::RouteReplies& replies) {
  RouteRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  std::array<std::uint8_t, sizeof request> bytes{};
  std::memcpy(bytes.data(), &request, sizeof request);
  const auto dumped = netlink::dump(NETLINK_ROUTE, bytes, [&](std::span<const std::uint8_t> buffer) {
    parse::parse_route_messages(buffer, replies);
    return replies.done;
  });
  if (!dumped.ok()) return os_error("rtnetlink RTM_GETROUTE", dumped.error());
  if (replies.error != 0) return os_error("rtnetlink RTM_GETROUTE", replies.error);
  return std::nullopt;
}

}  // namespace routes_detail

Result<std::vector<diagnose::Route>, std::string> read_routes() {
  using namespace routes_detail;
  // A table that changes while it is dumped is read again, three times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    parse::RouteReplies replies;
    if (auto failed = dump_ipv4_routes(replies)) return Failure{std::move(*failed)};
    if (replies.interrupted) continue;
    // The rules decide which tables ordinary traffic reaches: a full tunnel may keep its default
    // route in a table of its own, chosen by a rule.
    bool rules_interrupted = false;
    if (auto rules = read_rules(rules_interrupted)) {
      if (rules_interrupted) continue;
      parse::scope_by_rules(replies.routes, std::move(*rules));
    }
    std::vector<diagnose::Route> routes;
    routes.reserve(replies.routes.size());
    for (const auto& r : replies.routes) {
      std::array<char, IF_NAMESIZE> name{};
      if (::if_indextoname(r.interface, name.data()) == nullptr) continue;  // gone meanwhile
      routes.push_back({name.data(), r.destination, r.gateway, r.scoped, r.prefix});
    }
    return routes;
  }
  return Failure{std::string("the routing table kept growing while it was read")};
}

Result<std::vector<DefaultRoute>, std::string> read_default_routes() {
  using namespace routes_detail;
  for (int attempt = 0; attempt < 3; ++attempt) {
    parse::RouteReplies replies;
    if (auto failed = dump_ipv4_routes(replies)) return Failure{std::move(*failed)};
    if (replies.interrupted) continue;
    std::vector<DefaultRoute> routes;
    for (const auto& r : replies.routes) {
      if (r.prefix != 0) continue;
      std::array<char, IF_NAMESIZE> name{};
      if (::if_indextoname(r.interface, name.data()) == nullptr) continue;  // gone meanwhile
      routes.push_back({name.data(), r.gateway, r.table, r.metric});
    }
    return routes;
  }
  return Failure{std::string("the routing table kept growing while it was read")};
}

}  // namespace ondac::sys
