// The facilities under the path prober: route and link dumps over built netlink buffers, the
// resolver configuration over small trees, and echoes and DNS queries over loopback only.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "macos/path_probe.hpp"
#include "sys/linux/parse/rtnl_kind.hpp"
#include "sys/linux/parse/rtnl_route.hpp"
#include "sys/linux/parse/rtnl_rule.hpp"
#include "sys/netconfig.hpp"
#include "sys/routes.hpp"

namespace ondac::platform::path_sys_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using sys::parse::RawRoute;

// ---- netlink buffers ----------------------------------------------------------------------------

void append(Bytes& out, const void* data, std::size_t size) {
  // The padding rounds the whole buffer, not just the new data, up to the four-byte boundary
  // netlink uses: six bytes become (6 + 3) & ~3 = 8. This puts the next item on a boundary as long
  // as the buffer starts on one. The added bytes are zero.
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + size);
  out.resize((out.size() + 3) & ~std::size_t{3}, 0);
}

// rta_len counts the header and the payload but not the padding, as the netlink format asks. A
// three-byte payload gives a length of 7 in a vector of 8 bytes. Since the result is already
// padded, attributes can be joined end to end or used as the payload of an outer attribute.
Bytes attribute(std::uint16_t type, const Bytes& payload) {
  rtattr a{static_cast<std::uint16_t>(RTA_LENGTH(payload.size())), type};
  Bytes out;
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&a), reinterpret_cast<const std::uint8_t*>(&a) + sizeof a);
  append(out, payload.data(), payload.size());
  return out;
}

// Addresses go into attributes in network order, so the four bytes stand as they are read, unlike
// the host-order integers of u32().
Bytes ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {a, b, c, d}; }

// Integers in these netlink attributes are in host byte order, so the value is copied as it lies
// in memory.
Bytes u32(std::uint32_t v) {
  Bytes out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

// nlmsg_len leaves out the padding at the tail, while the vector includes it. A two-byte body
// claims 18 bytes and takes up 20, and the next message starts at byte 20, where a reader that
// rounds the length up looks for it. NLM_F_MULTI marks a message as one part of a dump.
Bytes message(std::uint16_t type, const Bytes& body, std::uint16_t flags = NLM_F_MULTI) {
  nlmsghdr h{static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size()), type, flags, 1, 0};
  Bytes out;
  append(out, &h, sizeof h);
  out.insert(out.end(), body.begin(), body.end());
  out.resize((out.size() + 3) & ~std::size_t{3}, 0);
  return out;
}

// The payload is the dump's closing status, and zero means success. The tests that end with it
// expect both done set and error 0.
Bytes done() { return message(NLMSG_DONE, u32(0)); }

// The tests fill this by position, so the order of the fields is part of its use. Swapping two of
// the byte-sized ones would still compile and quietly change what each test sends.
struct RouteSpec {
  std::uint8_t table = RT_TABLE_MAIN;
  std::uint8_t type = RTN_UNICAST;
  std::uint8_t prefix = 24;
  std::uint32_t flags = 0;
  std::uint8_t family = AF_INET;
  std::vector<Bytes> attributes;
};

Bytes route(const RouteSpec& spec) {
  rtmsg rt{};
  rt.rtm_family = spec.family;
  rt.rtm_dst_len = spec.prefix;
  // The header has one byte for the table, so a number above 255 does not fit. Such a route
  // carries RT_TABLE_COMPAT here and its real number in an RTA_TABLE attribute.
  rt.rtm_table = spec.table;
  rt.rtm_type = spec.type;
  rt.rtm_flags = spec.flags;
  Bytes body;
  append(body, &rt, sizeof rt);
  // Each attribute comes padded from attribute(), so a plain insert keeps the next one aligned.
  for (const auto& a : spec.attributes) body.insert(body.end(), a.begin(), a.end());
  return message(RTM_NEWROUTE, body);
}

// The length covers the eight-byte hop header and the hop's own attributes, which is how a reader
// finds the next hop inside RTA_MULTIPATH. With one IPv4 gateway attribute of 8 bytes it is 16.
Bytes nexthop(int ifindex, std::uint8_t flags, const Bytes& attributes) {
  rtnexthop h{static_cast<unsigned short>(RTNH_LENGTH(attributes.size())), flags, 0, ifindex};
  Bytes out;
  append(out, &h, sizeof h);
  out.insert(out.end(), attributes.begin(), attributes.end());
  return out;
}

// Adds no padding itself. It relies on parts that are already padded to four bytes, as the results
// of message(), attribute() and nexthop() are.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Nine routes go in and four come out, in dump order. Each dropped route is paired with a close
// relative that is kept, so a filter that grows too wide or too narrow changes the resulting list.
TEST(RouteDumpTest, KeepsUnicastAndLocalRoutesWithScopeByTable) {
  const Bytes buffer = cat({
      // 127.0.0.0/8 lives only in the local table.
      route({RT_TABLE_LOCAL, RTN_LOCAL, 8, 0, AF_INET, {attribute(RTA_DST, ip(127, 0, 0, 0)), attribute(RTA_OIF, u32(1))}}),
      // Broadcast routes of the local table are not routes to anywhere.
      route({RT_TABLE_LOCAL, RTN_BROADCAST, 32, 0, AF_INET, {attribute(RTA_DST, ip(127, 255, 255, 255)), attribute(RTA_OIF, u32(1))}}),
      // The default route: no destination attribute, prefix 0.
      route({RT_TABLE_MAIN, RTN_UNICAST, 0, 0, AF_INET, {attribute(RTA_GATEWAY, ip(10, 0, 0, 1)), attribute(RTA_OIF, u32(2))}}),
      // A policy table's route, its number only in RTA_TABLE.
      route({RT_TABLE_COMPAT, RTN_UNICAST, 0, 0, AF_INET,
             {attribute(RTA_TABLE, u32(51820)), attribute(RTA_OIF, u32(5))}}),
      route({RT_TABLE_DEFAULT, RTN_UNICAST, 16, 0, AF_INET, {attribute(RTA_DST, ip(172, 16, 0, 0)), attribute(RTA_OIF, u32(2))}}),
      // Unreachable and IPv6 routes are dropped, and so is a route without an interface.
      route({RT_TABLE_MAIN, RTN_UNREACHABLE, 24, 0, AF_INET, {attribute(RTA_DST, ip(10, 9, 9, 0))}}),
      route({RT_TABLE_MAIN, RTN_UNICAST, 64, 0, AF_INET6, {attribute(RTA_OIF, u32(2))}}),
      route({RT_TABLE_MAIN, RTN_UNICAST, 24, 0, AF_INET, {attribute(RTA_DST, ip(10, 7, 0, 0))}}),
      // A dead single route.
      route({RT_TABLE_MAIN, RTN_UNICAST, 24, RTNH_F_DEAD, AF_INET, {attribute(RTA_DST, ip(10, 6, 0, 0)), attribute(RTA_OIF, u32(2))}}),
      done(),
  });
  sys::parse::RouteReplies replies;
  sys::parse::parse_route_messages(buffer, replies);
  EXPECT_TRUE(replies.done);
  EXPECT_FALSE(replies.interrupted);
  EXPECT_EQ(replies.error, 0);
  // The values are interface index, destination, gateway, scoped, prefix length and table. The
  // local, main and default tables give unscoped routes, while table 51820 gives a scoped one.
  // That row also shows that RTA_TABLE wins over the RT_TABLE_COMPAT of the header.
  const std::vector<RawRoute> want = {
      {1, Ipv4Addr{{127, 0, 0, 0}}, std::nullopt, false, 8, RT_TABLE_LOCAL},
      {2, Ipv4Addr{}, Ipv4Addr{{10, 0, 0, 1}}, false, 0, RT_TABLE_MAIN},
      {5, Ipv4Addr{}, std::nullopt, true, 0, 51820},
      {2, Ipv4Addr{{172, 16, 0, 0}}, std::nullopt, false, 16, RT_TABLE_DEFAULT},
  };
  EXPECT_EQ(replies.routes, want);
}

// The route has no RTA_OIF of its own, because each hop names its interface. Four hops give three
// routes that share destination, prefix and table: the dead hop on interface 4 goes, while the one
// on interface 6 stays although its link is down.
TEST(RouteDumpTest, MultipathGivesOneRoutePerLiveHop) {
  const Bytes hops = cat({
      nexthop(3, 0, attribute(RTA_GATEWAY, ip(192, 168, 1, 1))),
      nexthop(4, RTNH_F_DEAD, attribute(RTA_GATEWAY, ip(192, 168, 2, 1))),
      nexthop(6, RTNH_F_LINKDOWN, attribute(RTA_GATEWAY, ip(192, 168, 3, 1))),
      // An IPv6 next hop of an IPv4 route (RTA_VIA) has no IPv4 gateway.
      nexthop(7, 0, attribute(RTA_VIA, Bytes{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
  });
  const Bytes buffer = route({RT_TABLE_MAIN, RTN_UNICAST, 24, 0, AF_INET,
                              {attribute(RTA_DST, ip(10, 1, 0, 0)), attribute(RTA_MULTIPATH, hops)}});
  sys::parse::RouteReplies replies;
  sys::parse::parse_route_messages(buffer, replies);
  EXPECT_FALSE(replies.done);  // the dump goes on in the next buffer
  const Ipv4Addr net{{10, 1, 0, 0}};
  const std::vector<RawRoute> want = {
      {3, net, Ipv4Addr{{192, 168, 1, 1}}, false, 24, RT_TABLE_MAIN},
      {6, net, Ipv4Addr{{192, 168, 3, 1}}, false, 24, RT_TABLE_MAIN},
      {7, net, std::nullopt, false, 24, RT_TABLE_MAIN},
  };
  EXPECT_EQ(replies.routes, want);
}

// The larger metric comes first in the buffer and stays first in the result, so the parser keeps
// dump order and leaves any choice by metric to its callers. A route without RTA_PRIORITY reads as
// metric 0.
TEST(RouteDumpTest, KeepsEachRoutesMetric) {
  const Bytes buffer = cat({
      route({RT_TABLE_MAIN, RTN_UNICAST, 0, 0, AF_INET,
             {attribute(RTA_GATEWAY, ip(10, 0, 0, 1)), attribute(RTA_OIF, u32(2)), attribute(RTA_PRIORITY, u32(600))}}),
      route({RT_TABLE_MAIN, RTN_UNICAST, 0, 0, AF_INET,
             {attribute(RTA_GATEWAY, ip(10, 0, 1, 1)), attribute(RTA_OIF, u32(3)), attribute(RTA_PRIORITY, u32(100))}}),
      route({RT_TABLE_MAIN, RTN_UNICAST, 24, 0, AF_INET, {attribute(RTA_DST, ip(10, 0, 1, 0)), attribute(RTA_OIF, u32(3))}}),
  });
  sys::parse::RouteReplies replies;
  sys::parse::parse_route_messages(buffer, replies);
  ASSERT_EQ(replies.routes.size(), 3u);
  EXPECT_EQ(replies.routes[0].metric, 600u);
  EXPECT_EQ(replies.routes[1].metric, 100u);
  EXPECT_EQ(replies.routes[2].metric, 0u);  // none given
}

TEST(RouteDumpTest, InterruptedAndBrokenDumps) {
  {
    sys::parse::RouteReplies replies;
    const Bytes whole = route({RT_TABLE_MAIN, RTN_UNICAST, 8, 0, AF_INET, {attribute(RTA_OIF, u32(1))}});
    // The flags sit in the message header, so the finished route is stripped of its first
    // NLMSG_HDRLEN bytes and its body wrapped again with NLM_F_DUMP_INTR. The kernel sets that
    // flag when the data changed while it was being dumped, which makes the result inconsistent.
    const Bytes interrupted =
        message(RTM_NEWROUTE, Bytes(whole.begin() + NLMSG_HDRLEN, whole.end()), NLM_F_MULTI | NLM_F_DUMP_INTR);
    sys::parse::parse_route_messages(cat({interrupted, done()}), replies);
    EXPECT_TRUE(replies.interrupted);
    EXPECT_TRUE(replies.done);
  }
  {
    // A message that claims more than the buffer holds ends the dump as malformed.
    Bytes cut = route({RT_TABLE_MAIN, RTN_UNICAST, 8, 0, AF_INET, {attribute(RTA_OIF, u32(1))}});
    // The message is 16 bytes of header, 12 of rtmsg and 8 of attribute. It still claims 36 bytes
    // when 32 are left. No NLMSG_DONE follows, so the done flag expected below comes from the
    // error itself.
    cut.resize(cut.size() - 4);
    sys::parse::RouteReplies replies;
    sys::parse::parse_route_messages(cut, replies);
    EXPECT_TRUE(replies.done);
    EXPECT_EQ(replies.error, EPROTO);
    EXPECT_TRUE(replies.routes.empty());
  }
  {
    // A broken attribute or a short route body reads as far as it is whole.
    Bytes broken = attribute(RTA_OIF, u32(9));
    // This changes a byte of rta_len, so the attribute claims at least 200 bytes where 8 remain.
    // The interface index is then unreadable, and the route is dropped for want of an interface
    // rather than reported as an error. The second message fails sooner: its two-byte body is
    // shorter than an rtmsg.
    broken[0] = 200;  // longer than what follows
    sys::parse::RouteReplies replies;
    sys::parse::parse_route_messages(
        cat({route({RT_TABLE_MAIN, RTN_UNICAST, 8, 0, AF_INET, {broken}}), message(RTM_NEWROUTE, Bytes{2, 8}), done()}),
        replies);
    EXPECT_TRUE(replies.done);
    EXPECT_EQ(replies.error, 0);
    EXPECT_TRUE(replies.routes.empty());
  }
}

// ---- policy rules ----------------------------------------------------------------------------------

using sys::parse::RawRule;
using Action = RawRule::Action;

// Filled by position like RouteSpec, so the field order matters to each rule in the tests.
struct RuleSpec {
  std::uint8_t action = FR_ACT_TO_TBL;
  std::uint32_t flags = 0;
  std::uint8_t src_len = 0;
  std::uint8_t family = AF_INET;
  std::vector<Bytes> attributes;
};

Bytes rule(const RuleSpec& spec) {
  fib_rule_hdr h{};
  h.family = spec.family;
  h.src_len = spec.src_len;
  h.action = spec.action;
  h.flags = spec.flags;
  // The header names no table, so a lookup rule's table has to come from FRA_TABLE. Rules without
  // that attribute, such as the prohibit and the goto, are expected to read as RT_TABLE_UNSPEC.
  h.table = RT_TABLE_UNSPEC;
  Bytes body;
  append(body, &h, sizeof h);
  for (const auto& a : spec.attributes) body.insert(body.end(), a.begin(), a.end());
  return message(RTM_NEWRULE, body);
}

// Eleven rules go in and ten come out, since the IPv6 one is dropped. The parser keeps the others
// even when they do not apply to ordinary traffic and marks them so, and it leaves them in dump
// order: 32766 still follows 201.
TEST(RuleDumpTest, ReadsWhatEachRuleDoesForUnmarkedTraffic) {
  const Bytes buffer = cat({
      rule({FR_ACT_TO_TBL, 0, 0, AF_INET, {attribute(FRA_TABLE, u32(RT_TABLE_LOCAL))}}),
      // wg-quick's pair: main without its default route, then its own table for unmarked packets.
      rule({FR_ACT_TO_TBL, 0, 0, AF_INET,
            {attribute(FRA_PRIORITY, u32(32764)), attribute(FRA_TABLE, u32(RT_TABLE_MAIN)),
             attribute(FRA_SUPPRESS_PREFIXLEN, u32(0))}}),
      rule({FR_ACT_TO_TBL, FIB_RULE_INVERT, 0, AF_INET,
            {attribute(FRA_PRIORITY, u32(32765)), attribute(FRA_TABLE, u32(51820)),
             attribute(FRA_FWMARK, u32(51820))}}),
      // Only marked packets, only one source, or a mark whose mask keeps nothing of it.
      rule({FR_ACT_TO_TBL, 0, 0, AF_INET,
            {attribute(FRA_PRIORITY, u32(100)), attribute(FRA_TABLE, u32(7)), attribute(FRA_FWMARK, u32(1))}}),
      rule({FR_ACT_TO_TBL, 0, 24, AF_INET,
            {attribute(FRA_PRIORITY, u32(101)), attribute(FRA_TABLE, u32(8)), attribute(FRA_SRC, ip(10, 0, 0, 0))}}),
      rule({FR_ACT_TO_TBL, 0, 0, AF_INET,
            {attribute(FRA_PRIORITY, u32(102)), attribute(FRA_TABLE, u32(9)), attribute(FRA_FWMARK, u32(0x100)),
             attribute(FRA_FWMASK, u32(0xff))}}),
      // An incoming-interface rule, a prohibit rule, a goto, a suppress limit of "none" and IPv6.
      rule({FR_ACT_TO_TBL, 0, 0, AF_INET,
            {attribute(FRA_PRIORITY, u32(103)), attribute(FRA_TABLE, u32(10)), attribute(FRA_IIFNAME, Bytes{'l', 'o', 0})}}),
      rule({FR_ACT_PROHIBIT, 0, 0, AF_INET, {attribute(FRA_PRIORITY, u32(200))}}),
      rule({FR_ACT_GOTO, 0, 0, AF_INET, {attribute(FRA_PRIORITY, u32(201)), attribute(FRA_GOTO, u32(300))}}),
      rule({FR_ACT_TO_TBL, 0, 0, AF_INET,
            {attribute(FRA_PRIORITY, u32(32766)), attribute(FRA_TABLE, u32(RT_TABLE_MAIN)),
             attribute(FRA_SUPPRESS_PREFIXLEN, u32(0xffffffff))}}),
      rule({FR_ACT_TO_TBL, 0, 0, AF_INET6, {attribute(FRA_TABLE, u32(RT_TABLE_MAIN))}}),
      done(),
  });
  sys::parse::RuleReplies replies;
  sys::parse::parse_rule_messages(buffer, replies);
  EXPECT_TRUE(replies.done);
  EXPECT_EQ(replies.error, 0);
  // The values are priority, action, table, suppressed prefix length (-1 for none) and whether
  // unmarked traffic matches. An unmarked packet has mark 0. It misses mark 51820, but the
  // inverted rule turns that miss into a match. For priority 102, 0x100 & 0xff is 0, so mark 0
  // matches. Without a mask the whole mark counts, so priority 100 does not match. A missing
  // priority reads as 0.
  const std::vector<RawRule> want = {
      {0, Action::Lookup, RT_TABLE_LOCAL, -1, true},
      {32764, Action::Lookup, RT_TABLE_MAIN, 0, true},
      {32765, Action::Lookup, 51820, -1, true},
      {100, Action::Lookup, 7, -1, false},
      {101, Action::Lookup, 8, -1, false},
      {102, Action::Lookup, 9, -1, true},
      {103, Action::Lookup, 10, -1, false},
      {200, Action::Stop, RT_TABLE_UNSPEC, -1, true},
      {201, Action::Other, RT_TABLE_UNSPEC, -1, true},
      {32766, Action::Lookup, RT_TABLE_MAIN, -1, true},
  };
  EXPECT_EQ(replies.rules, want);

  // A cut message is an error; a flagged dump is read again.
  sys::parse::RuleReplies broken;
  Bytes cut = rule({FR_ACT_TO_TBL, 0, 0, AF_INET, {}});
  // An empty rule is 16 + 12 = 28 bytes. Its header still claims 28 when 26 are left.
  cut.resize(cut.size() - 2);
  sys::parse::parse_rule_messages(cut, broken);
  EXPECT_NE(broken.error, 0);
  sys::parse::RuleReplies flagged;
  // The body is a zeroed rule header, so the test turns on the message flag alone and not on any
  // rule read from it.
  sys::parse::parse_rule_messages(message(RTM_NEWRULE, Bytes(sizeof(fib_rule_hdr), 0), NLM_F_MULTI | NLM_F_DUMP_INTR),
                                  flagged);
  EXPECT_TRUE(flagged.interrupted);
}

// A route ends up scoped when ordinary traffic cannot reach it through the rules. Either no
// matching rule looks up its table, or a table consulted earlier already has a route that covers
// its destination.
TEST(RuleScopeTest, OrdinaryTrafficReachesOnlyTheRoutesItsRulesLookUp) {
  constexpr std::uint32_t kLocal = RT_TABLE_LOCAL, kMain = RT_TABLE_MAIN, kDefault = RT_TABLE_DEFAULT;
  const RawRule local_rule{0, Action::Lookup, kLocal, -1, true};
  const RawRule main_rule{32766, Action::Lookup, kMain, -1, true};
  const RawRule default_rule{32767, Action::Lookup, kDefault, -1, true};
  // lo 1, eth0 2, wg0 5
  const RawRoute loopback{1, Ipv4Addr{{127, 0, 0, 0}}, std::nullopt, false, 8, kLocal};
  const RawRoute main_default{2, Ipv4Addr{}, Ipv4Addr{{192, 168, 1, 1}}, false, 0, kMain};
  const RawRoute lan{2, Ipv4Addr{{192, 168, 1, 0}}, std::nullopt, false, 24, kMain};
  // This route and inside_lan start out scoped and the others unscoped. The cases expect changes
  // in both directions, so scope_by_rules has to set the flag as well as clear it.
  const RawRoute tunnel_default{5, Ipv4Addr{}, std::nullopt, true, 0, 51820};
  const RawRoute fallback{2, Ipv4Addr{{172, 16, 0, 0}}, std::nullopt, false, 16, kDefault};
  // This /25 lies inside the /24 of lan but in another table. The longest prefix wins within one
  // table, not across tables, so when main is looked up first its /24 hides this route.
  const RawRoute inside_lan{5, Ipv4Addr{{192, 168, 1, 128}}, std::nullopt, true, 25, 51820};
  struct Case {
    const char* what;
    std::vector<RawRule> rules;
    // The positions follow the order in which the loop below builds its routes, so a new route has
    // to be added in both places and in each case.
    std::vector<bool> scoped;  // loopback, main default, lan, tunnel default, fallback, inside lan
  };
  const std::vector<Case> cases = {
      {"the usual three rules: the default table is behind main's default route",
       {local_rule, main_rule, default_rule}, {false, false, false, true, true, true}},
      {"wg-quick's full tunnel: main without its default, then the tunnel's table",
       {local_rule, {32764, Action::Lookup, kMain, 0, true}, {32765, Action::Lookup, 51820, -1, true}, main_rule,
        default_rule},
       {false, true, false, false, true, true}},
      {"the tunnel's table only for marked packets", 
       {local_rule, {100, Action::Lookup, 51820, -1, false}, main_rule, default_rule},
       {false, false, false, true, true, true}},
      {"a prohibit rule ends the lookups", {local_rule, {10, Action::Stop, 0, -1, true}, main_rule},
       {false, true, true, true, true, true}},
      {"rules in any dump order are followed by priority", {default_rule, main_rule, local_rule},
       {false, false, false, true, true, true}},
      {"the tunnel's table first: its default covers all of main", {local_rule, {5, Action::Lookup, 51820, -1, true}, main_rule},
       {false, true, true, false, true, false}},
      {"no rules: nothing is reached", {}, {true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because scope_by_rules changes the flags in place and one case's
    // result would otherwise be the next one's input.
    std::vector<RawRoute> routes = {loopback, main_default, lan, tunnel_default, fallback, inside_lan};
    sys::parse::scope_by_rules(routes, c.rules);
    std::vector<bool> scoped;
    for (const auto& r : routes) scoped.push_back(r.scoped);
    EXPECT_EQ(scoped, c.scoped) << c.what;
  }
}

// An empty kind leaves out IFLA_LINKINFO altogether, which is how a link with no kind, such as lo,
// appears in the test below.
Bytes link(const std::string& name, const std::string& kind) {
  ifinfomsg info{};
  Bytes body;
  append(body, &info, sizeof info);
  const Bytes name_bytes = [&] {
    Bytes b(name.begin(), name.end());
    b.push_back(0);
    return b;
  }();
  Bytes out = attribute(IFLA_IFNAME, name_bytes);
  body.insert(body.end(), out.begin(), out.end());
  if (!kind.empty()) {
    // Unlike the name, the kind has no closing zero byte, so a parser must take its end from the
    // attribute length. For "vti" that length is 4 + 3 = 7, with one byte of padding after it that
    // is not part of the kind.
    const Bytes info_kind = attribute(IFLA_INFO_KIND, Bytes(kind.begin(), kind.end()));
    const Bytes linkinfo = attribute(IFLA_LINKINFO, info_kind);
    body.insert(body.end(), linkinfo.begin(), linkinfo.end());
  }
  return message(RTM_NEWLINK, body);
}

TEST(LinkKindDumpTest, NamesEachLinkKind) {
  sys::parse::KindReplies replies;
  sys::parse::parse_kind_messages(
      cat({link("lo", ""), link("wg0", "wireguard"), link("ipsec0", "xfrm"), link("vti1", "vti"),
           link("tun7", "tun"), link("veth-a", "veth"), done()}),
      replies);
  EXPECT_TRUE(replies.done);
  // lo is missing here because it has no kind: the parser adds no entry for it rather than an
  // empty string.
  const std::map<std::string, std::string> want = {
      {"wg0", "wireguard"}, {"ipsec0", "xfrm"}, {"vti1", "vti"}, {"tun7", "tun"}, {"veth-a", "veth"}};
  EXPECT_EQ(replies.kinds, want);
  // The same names then go through the prober's own classification. Each counts as a tunnel except
  // veth, so a kind can be reported without being a tunnel.
  for (const auto& [name, kind] : want) {
    EXPECT_EQ(path_probe::tunnel_kind(kind), kind != "veth") << kind;
  }
}

// ---- resolver configuration ---------------------------------------------------------------------

class ResolverTree {
 public:
  ResolverTree() {
    char pattern[] = "/tmp/ondac-resolv.XXXXXX";
    // mkdtemp fills in the array in place and returns a pointer to it, so the path is copied into
    // the string before the array goes out of scope.
    path_ = ::mkdtemp(pattern);
  }
  ~ResolverTree() {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing, which
    // matters in a destructor.
    fs::remove_all(path_, ec);
  }
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(path_ + "/" + relative).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the caller goes on to read it.
    std::ofstream(path_ + "/" + relative) << text;
  }
  sys::Roots roots() const { return sys::Roots::fixture(path_); }

 private:
  std::string path_;
};

// Each parse result is dereferenced unchecked, so the texts must be valid IPv4 addresses.
std::vector<Ipv4Addr> addresses(std::initializer_list<const char*> texts) {
  std::vector<Ipv4Addr> out;
  for (const char* t : texts) out.push_back(*Ipv4Addr::parse(t));
  return out;
}

TEST(ResolvConfTest, TakesTheIpv4NameserverLines) {
  static constexpr char kText[] =
      "# generated\n"
      "search example.com\n"
      "nameserver 192.168.1.1\n"
      "  nameserver\t10.0.0.53   # comment after\n"
      "nameserver fe80::1\n"
      "nameserver 300.1.1.1\n"
      "nameserver\n"
      "nameservers 1.2.3.4\n"
      ";nameserver 5.6.7.8\n"
      "nameserver 9.9.9.9\r\n"
      "\0garbage\xff\n"
      "nameserver 10.0.0.1";  // no final newline
  // The length is given explicitly because the text holds a zero byte. A view made from the
  // pointer alone would stop there and lose the last nameserver line. The minus one leaves out the
  // literal's own terminator.
  EXPECT_EQ(sys::resolv_conf_servers(std::string_view(kText, sizeof kText - 1)),
            addresses({"192.168.1.1", "10.0.0.53", "9.9.9.9", "10.0.0.1"}));
}

TEST(ResolvConfTest, TheLocalStubIsReplacedByItsUpstreams) {
  struct Case {
    const char* what;
    // No value means the file is not created, while an empty string creates an empty file. The two
    // are separate cases below.
    std::optional<std::string> etc;
    std::optional<std::string> run;
    std::vector<Ipv4Addr> want;
  };
  const std::vector<Case> cases = {
      {"stub with upstream file", "nameserver 127.0.0.53\noptions edns0\n", "nameserver 10.1.1.1\nnameserver 10.1.1.2\n",
       addresses({"10.1.1.1", "10.1.1.2"})},
      {"both stub addresses", "nameserver 127.0.0.53\nnameserver 127.0.0.54\n", "nameserver 10.1.1.1\n",
       addresses({"10.1.1.1"})},
      {"stub without upstream file", "nameserver 127.0.0.53\n", std::nullopt, addresses({"127.0.0.53"})},
      {"stub beside a real server", "nameserver 127.0.0.53\nnameserver 10.2.2.2\n", "nameserver 10.1.1.1\n",
       addresses({"127.0.0.53", "10.2.2.2"})},
      {"no file", std::nullopt, "nameserver 10.1.1.1\n", {}},
      {"empty file", "", "nameserver 10.1.1.1\n", {}},
  };
  for (const auto& c : cases) {
    ResolverTree tree;
    // Makes the run directory exist in each case, so that the cases differ in the files and not in
    // the directory around them.
    tree.write("run/.keep", "");
    if (c.etc) tree.write("etc/resolv.conf", *c.etc);
    if (c.run) tree.write("run/systemd/resolve/resolv.conf", *c.run);
    const auto got = sys::read_resolver_addresses(tree.roots());
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_EQ(got.value(), c.want) << c.what;
  }
}

TEST(ResolvConfTest, UnreadableConfigurationIsAnError) {
  ResolverTree tree;
  tree.write("etc/resolv.conf", "nameserver 10.0.0.1\n");
  // The resolver file itself is well formed. This companion file makes reading it through the
  // fixture fail with errno 13, which is EACCES on Linux, without relying on permission bits that
  // root would bypass.
  tree.write("etc/resolv.conf.errno", "13");
  const auto got = sys::read_resolver_addresses(tree.roots());
  ASSERT_FALSE(got.ok());
  // rfind with position 0 tests for a prefix. The rest of the message is left open.
  EXPECT_EQ(got.error().rfind("cannot read the resolver configuration: ", 0), 0u) << got.error();
  // The prober reports it as a system error, and one server named twice is one resolver.
  ResolverTree twice;
  twice.write("etc/resolv.conf", "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.1\n");
  MacOSPathProber prober(twice.roots());
  const auto resolvers = prober.resolvers();
  ASSERT_TRUE(resolvers.ok());
  // Servers 1, 2, 1 become 1, 2: the repeat is dropped and the order of first appearance is kept.
  const std::vector<diagnose::Resolver> want = {{{}, std::nullopt, std::nullopt, *Ipv4Addr::parse("10.0.0.1"), true},
                                                {{}, std::nullopt, std::nullopt, *Ipv4Addr::parse("10.0.0.2"), true}};
  EXPECT_EQ(resolvers.value(), want);
  EXPECT_FALSE(MacOSPathProber(tree.roots()).resolvers().ok());
}

// ---- live, loopback only ------------------------------------------------------------------------

const Ipv4Addr kLoopback{{127, 0, 0, 1}};

TEST(LiveRoutesTest, LoopbackNetworkIsUnscopedOnLo) {
  const auto routes = MacOSPathProber().routes();
  ASSERT_TRUE(routes.ok()) << routes.error().message();
  // The find below compares whole routes, so the entry must have no gateway, be unscoped and have
  // prefix 8, with the interface given by name instead of index. Other routes of the machine do
  // not matter.
  const diagnose::Route want{"lo", Ipv4Addr{{127, 0, 0, 0}}, std::nullopt, false, 8};
  EXPECT_NE(std::find(routes.value().begin(), routes.value().end(), want), routes.value().end());
  const auto interfaces = MacOSPathProber().interfaces();
  ASSERT_TRUE(interfaces.ok());
  const auto lo = std::find_if(interfaces.value().begin(), interfaces.value().end(),
                               [](const auto& i) { return i.name == "lo"; });
  // This must be an assertion that ends the test, since the next line dereferences the iterator.
  ASSERT_NE(lo, interfaces.value().end());
  EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), kLoopback), lo->addresses.end());
}

TEST(LiveEchoTest, LoopbackAnswersWithAnEchoReply) {
  const auto reply = MacOSPathProber().echo(kLoopback, 64, 0x5151, 1, std::chrono::seconds(2));
  // Linux allows unprivileged ICMP sockets only to the groups in net.ipv4.ping_group_range, so a
  // refusal when opening the socket says something about the machine, not the prober. Errors with
  // another prefix still fail the test.
  if (!reply.ok() && reply.error().message().find("socket: ") == 0) {
    GTEST_SKIP() << "ICMP sockets refused here: " << reply.error().message();
  }
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  // The result has two layers: an error if the echo could not be made, and an optional that may be
  // empty even on success. Both are checked before the reply is read.
  ASSERT_TRUE(reply.value().has_value());
  EXPECT_EQ(reply.value()->from, kLoopback);
  // ICMP type 0 is an echo reply.
  EXPECT_EQ(reply.value()->icmp_type, 0);
  EXPECT_EQ(reply.value()->icmp_code, 0);
  EXPECT_GE(reply.value()->rtt_ms, 0);
}

// A DNS stub on a free loopback port: each query gets the datagrams `answer` makes from it.
class DnsStub {
 public:
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back. The
  // thread starts last, once the socket and port are set. As the bind is done before the
  // constructor returns, a query sent right afterwards waits in the socket even if the thread is
  // not running yet.
  explicit DnsStub(std::function<std::vector<Bytes>(const Bytes&)> answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. The shutdown wakes a thread blocked in recvfrom, the join waits until it
  // has left serve(), and only then is the descriptor closed, so its number cannot be reused while
  // the thread still reads from it.
  ~DnsStub() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int queries() const { return queries_; }

 private:
  void serve() {
    Bytes buffer(1500);
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // After the shutdown recvfrom returns 0, and this is how the thread ends.
      if (n <= 0) return;
      // Counted before any answer goes out, so a client that has its reply also finds its query in
      // the count.
      ++queries_;
      // The answer function runs on the stub's thread, not on the test's. An empty list sends
      // nothing, which is how a silent server is made.
      for (const auto& reply : answer_(Bytes(buffer.begin(), buffer.begin() + n))) {
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    }
  }

  std::function<std::vector<Bytes>(const Bytes&)> answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Written by the serving thread and read by the test while that thread runs, hence atomic.
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// Keeps the question as sent and changes only the header, so the query must have at least four
// bytes. The id is big-endian and wraps at 16 bits: 0xffff with a delta of 1 becomes 0. Bit 0x80
// of the third byte marks a response, and the low four bits of the fourth hold the rcode.
Bytes response(const Bytes& query, std::uint8_t rcode, std::uint16_t id_delta = 0) {
  Bytes out(query.begin(), query.end());
  const std::uint16_t id = static_cast<std::uint16_t>(((query[0] << 8) | query[1]) + id_delta);
  out[0] = static_cast<std::uint8_t>(id >> 8);
  out[1] = static_cast<std::uint8_t>(id);
  out[2] |= 0x80;
  out[3] = static_cast<std::uint8_t>((out[3] & 0xf0) | rcode);
  return out;
}

TEST(LiveDnsTest, QueriesALoopbackStub) {
  // A wrong id, a short datagram and a query echoed back come first; the answer follows.
  DnsStub stub([](const Bytes& q) {
    Bytes echoed = q;
    // The order makes the test strict. The first datagram has rcode 0, so a prober that ignored
    // the id would report 0 and not 3. The third has the right id but lacks the response bit.
    return std::vector<Bytes>{response(q, 0, 1), Bytes{q[0], q[1], 0x81}, echoed, response(q, 3)};
  });
  MacOSPathProber prober(sys::Roots::live(), stub.port());
  const auto probe = prober.dns_query(kLoopback, "no.such.test.", std::nullopt, std::chrono::seconds(5));
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  ASSERT_TRUE(std::holds_alternative<diagnose::DnsReply>(probe.value()));
  EXPECT_EQ(std::get<diagnose::DnsReply>(probe.value()).rcode, 3);
  // Through the loopback interface by name.
  const auto through_lo = prober.dns_query(kLoopback, "example.test", "lo", std::chrono::seconds(5));
  ASSERT_TRUE(through_lo.ok()) << through_lo.error().message();
  EXPECT_TRUE(std::holds_alternative<diagnose::DnsReply>(through_lo.value()));
}

TEST(LiveDnsTest, SilenceRefusalAndBadInput) {
  DnsStub silent([](const Bytes&) { return std::vector<Bytes>{}; });
  MacOSPathProber prober(sys::Roots::live(), silent.port());
  const auto quiet = prober.dns_query(kLoopback, "example.test", std::nullopt, std::chrono::milliseconds(200));
  // A timeout is a successful result with its own type. Errors are kept for queries that could not
  // be made, as in the bad-input cases below.
  ASSERT_TRUE(quiet.ok());
  EXPECT_TRUE(std::holds_alternative<diagnose::DnsTimeout>(quiet.value()));
  // Exactly one query went out, so the prober did not send it again within the 200 milliseconds.
  EXPECT_EQ(silent.queries(), 1);

  // Nothing bound on the port: the system refuses it.
  int port = 0;
  {
    DnsStub gone([](const Bytes&) { return std::vector<Bytes>{}; });
    // Read while the stub is alive. Its destructor at the end of this block closes the socket,
    // which leaves the port unbound for the query below.
    port = gone.port();
  }
  const auto refused = MacOSPathProber(sys::Roots::live(), static_cast<std::uint16_t>(port))
                           .dns_query(kLoopback, "example.test", std::nullopt, std::chrono::seconds(5));
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  // On loopback the kernel answers a datagram to an unbound port with port unreachable, which a
  // connected UDP socket reports as a refusal. That arrives at once, so the five-second limit is
  // not waited out.
  EXPECT_TRUE(std::holds_alternative<diagnose::DnsRefused>(refused.value()));

  struct Case {
    std::string name;
    std::optional<std::string> interface;
    std::string error;
  };
  // "a..b" has an empty label in the middle. The explicit length of 4 keeps the zero byte inside
  // the interface name; without it the string would end at "lo", which is a real interface, and
  // the case would test nothing. The last name is well formed but does not exist.
  const std::vector<Case> cases = {
      {"a..b", std::nullopt, "not a DNS name: a..b"},
      {"example.test", std::string("lo\0x", 4), "bad interface name"},
      {"example.test", "ondac-none0", "no interface ondac-none0"},
  };
  for (const auto& c : cases) {
    // Uses the prober aimed at the silent stub, so a query that slipped out despite the bad input
    // would raise the count checked after the loop.
    const auto got = prober.dns_query(kLoopback, c.name, c.interface, std::chrono::seconds(1));
    ASSERT_FALSE(got.ok()) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }
  EXPECT_EQ(silent.queries(), 1);  // bad input sends nothing
}

}  // namespace ondac::platform::path_sys_test
