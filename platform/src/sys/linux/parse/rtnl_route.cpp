/*
 * Turns received rtnetlink buffers into flat IPv4 route entries, one per usable next hop. Each
 * new-route message goes from the netlink walk to add_route, which copies the fixed header,
 * gathers the attributes and only then decides whether the route counts. Results gather in the
 * caller's RouteReplies, so one object can serve every buffer of a dump. Messages that are too
 * short, not IPv4 or of an unwanted route type are dropped without an error.
 */
#include "sys/linux/parse/rtnl_route.hpp"

#include "sys/linux/parse/netlink_walk.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace ondac::sys::parse {
namespace rtnl_route_detail {

// The attributes after a fixed header of `fixed` bytes; empty when the payload is shorter.
std::span<const std::uint8_t> after(std::span<const std::uint8_t> payload, std::size_t fixed) {
  return payload.size() >= fixed ? payload.subspan(fixed) : std::span<const std::uint8_t>{};
}

// Calls on_attribute(type, payload) for each whole attribute; stops at the first broken one.
std::optional<Ipv4Addr> ipv4_of(std::span<const std::uint8_t> payload) {
  if (payload.size() != 4) return std::nullopt;
  return Ipv4Addr{{payload[0], payload[1], payload[2], payload[3]}};
}

std::uint32_t u32_of(std::span<const std::uint8_t> payload) {
  std::uint32_t v = 0;
  if (payload.size() >= sizeof v) std::memcpy(&v, payload.data(), sizeof v);
  return v;
}

void add_route(std::span<const std::uint8_t> payload, std::vector<RawRoute>& out) {
  if (payload.size() < sizeof(rtmsg)) return;
  rtmsg rt;
  std::memcpy(&rt, payload.data(), sizeof rt);
  if (rt.rtm_family != AF_INET || rt.rtm_dst_len > 32) return;
  // The header's table field has eight bits, so a larger table number arrives in RTA_TABLE and
  // replaces this value.
  std::uint32_t table = rt.rtm_table;
  RawRoute route;
  route.prefix = rt.rtm_dst_len;
  std::span<const std::uint8_t> multipath;
  each_rtattr(after(payload, NLMSG_ALIGN(sizeof(rtmsg))), [&](std::uint16_t type, auto value) {
    switch (type) {
      case RTA_DST:
        if (auto a = ipv4_of(value)) route.destination = *a;
        break;
      case RTA_GATEWAY:
        route.gateway = ipv4_of(value);
        break;
      case RTA_OIF:
        route.interface = u32_of(value);
        break;
      case RTA_TABLE:
        if (value.size() >= 4) table = u32_of(value);
        break;
      case RTA_PRIORITY:
        route.metric = u32_of(value);
        break;
      case RTA_MULTIPATH:
        // Only remembered here: the hops copy the finished route, and attributes after this one
        // may still change it.
        multipath = value;
        break;
      default:
        break;
    }
  });
  const bool local = rt.rtm_type == RTN_LOCAL && table == RT_TABLE_LOCAL;
  if (rt.rtm_type != RTN_UNICAST && !local) return;
  route.table = table;
  // A first answer from the table number alone: table 100 gives true, main gives false.
  // scope_by_rules overwrites it.
  route.scoped = table != RT_TABLE_LOCAL && table != RT_TABLE_MAIN && table != RT_TABLE_DEFAULT;
  if (multipath.empty()) {
    if ((rt.rtm_flags & RTNH_F_DEAD) != 0 || route.interface == 0) return;
    out.push_back(route);
    return;
  }
  // One entry per next hop, with the hop's own interface and gateway; dead hops are gone.
  std::size_t offset = 0;
  while (offset + sizeof(rtnexthop) <= multipath.size()) {
    rtnexthop hop;
    std::memcpy(&hop, multipath.data() + offset, sizeof hop);
    // A length below the header's size could keep the walk from advancing, and one past the end
    // would read outside the attribute. Hops already added stay.
    if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > multipath.size() - offset) return;
    RawRoute entry = route;
    entry.interface = hop.rtnh_ifindex > 0 ? static_cast<std::uint32_t>(hop.rtnh_ifindex) : 0;
    // A hop without a gateway of its own must not inherit one from the route.
    entry.gateway.reset();
    each_rtattr(multipath.subspan(offset + RTNH_LENGTH(0), hop.rtnh_len - RTNH_LENGTH(0)),
                   [&](std::uint16_t type, auto value) {
                     if (type == RTA_GATEWAY) entry.gateway = ipv4_of(value);
                   });
    if ((hop.rtnh_flags & RTNH_F_DEAD) == 0 && entry.interface != 0) out.push_back(entry);
    offset += RTNH_ALIGN(hop.rtnh_len);
  }
}

}  // namespace rtnl_route_detail

void parse_route_messages(std::span<const std::uint8_t> bytes, RouteReplies& out) {
  if (dump_interrupted(bytes)) out.interrupted = true;
  const NetlinkWalk walk = walk_netlink(bytes, [&](std::uint16_t type, std::span<const std::uint8_t> payload) {
    if (type == RTM_NEWROUTE) rtnl_route_detail::add_route(payload, out.routes);
    return true;
  });
  // Any end other than a used-up buffer finishes the dump, failures included, so `done` alone does
  // not mean success.
  if (walk.end != NetlinkEnd::BufferEnd) out.done = true;
  if (walk.error != 0) out.error = walk.error;
}

}  // namespace ondac::sys::parse
