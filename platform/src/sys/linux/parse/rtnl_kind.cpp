/*
 * Collects interface kinds from a link dump that may span several buffers. walk_netlink hands over
 * each message, each_rtattr finds its name and its nested link information, and the result adds up
 * in the caller's KindReplies, which must be kept from one buffer to the next.
 */
#include "sys/linux/parse/rtnl_kind.hpp"

#include "sys/linux/parse/netlink_walk.hpp"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <string_view>

namespace ondac::sys::parse {
namespace rtnl_kind_detail {

// A string attribute up to its first zero byte.
std::string text_of(std::span<const std::uint8_t> payload) {
  // Without a zero byte, find gives npos and the whole payload is taken.
  const std::string_view all(reinterpret_cast<const char*>(payload.data()), payload.size());
  return std::string(all.substr(0, all.find('\0')));
}

}  // namespace rtnl_kind_detail

void parse_kind_messages(std::span<const std::uint8_t> bytes, KindReplies& out) {
  const NetlinkWalk walk = walk_netlink(bytes, [&](std::uint16_t type, std::span<const std::uint8_t> payload) {
    // Returning true skips the message and keeps the walk going; false would end it as malformed.
    // The size test also keeps the subspan below within the payload.
    if (type != RTM_NEWLINK || payload.size() < NLMSG_ALIGN(sizeof(ifinfomsg))) return true;
    std::string name;
    std::string kind;
    each_rtattr(payload.subspan(NLMSG_ALIGN(sizeof(ifinfomsg))), [&](std::uint16_t t, auto value) {
      if (t == IFLA_IFNAME) name = rtnl_kind_detail::text_of(value);
      if (t == IFLA_LINKINFO) {
        // The kind is one level deeper, as IFLA_LINKINFO holds attributes of its own.
        each_rtattr(value, [&](std::uint16_t inner, auto info) {
          if (inner == IFLA_INFO_KIND) kind = rtnl_kind_detail::text_of(info);
        });
      }
    });
    // Stored only after all attributes are read, so their order does not matter.
    if (!name.empty() && !kind.empty()) out.kinds[name] = kind;
    return true;
  });
  // An error or a malformed buffer also sets done, so error must be looked at too.
  if (walk.end != NetlinkEnd::BufferEnd) out.done = true;
  if (walk.error != 0) out.error = walk.error;
}

}  // namespace ondac::sys::parse
