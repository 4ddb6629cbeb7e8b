#include "sys/netif.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "sys/linux/netlink.hpp"
#include "sys/linux/parse/rtnl_link.hpp"

namespace ondac::sys {

Result<std::vector<InterfaceCounters>, std::string> read_interface_counters() {
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  parse::LinkReplies replies;
  auto sent = netlink::dump(NETLINK_ROUTE,
                            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&request), sizeof request),
                            [&](std::span<const std::uint8_t> bytes) {
                              parse::parse_link_messages(bytes, replies);
                              return replies.done;
                            });
  if (!sent) return Failure{std::string("rtnetlink link dump failed: ") + std::strerror(sent.error())};
  if (replies.error != 0) return Failure{std::string("rtnetlink link dump failed: ") + std::strerror(replies.error)};
  if (!replies.done) return Failure{std::string("rtnetlink link dump failed: the dump ended early")};
  return std::move(replies.links);
}

}  // namespace ondac::sys
