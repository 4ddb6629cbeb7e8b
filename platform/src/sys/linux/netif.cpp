#include "sys/netif.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "sys/linux/netlink.hpp"
#include "sys/linux/parse/rtnl_link.hpp"

namespace ondac::sys {

namespace {

Result<std::vector<InterfaceCounters>, std::string> dump_links(netlink::DumpSocket& socket, std::uint32_t seq) {
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.info.ifi_family = AF_UNSPEC;
  parse::LinkReplies replies;
  auto sent = socket.dump(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&request), sizeof request),
                          [&](std::span<const std::uint8_t> bytes) {
                            parse::parse_link_messages(bytes, replies);
                            return replies.done;
                          });
  if (!sent) return Failure{std::string("rtnetlink link dump failed: ") + std::strerror(sent.error())};
  // An error may leave replies unread: the next dump starts on a new socket.
  if (replies.error != 0) {
    socket.close();
    return Failure{std::string("rtnetlink link dump failed: ") + std::strerror(replies.error)};
  }
  if (!replies.done) return Failure{std::string("rtnetlink link dump failed: the dump ended early")};
  return std::move(replies.links);
}

}  // namespace

Result<std::vector<InterfaceCounters>, std::string> read_interface_counters() {
  netlink::DumpSocket socket(NETLINK_ROUTE);
  return dump_links(socket, 1);
}

struct InterfaceCountersReader::Impl {
  std::mutex mutex;
  netlink::DumpSocket socket{NETLINK_ROUTE};
  std::uint32_t seq = 0;
};

InterfaceCountersReader::InterfaceCountersReader() : impl_(std::make_unique<Impl>()) {}
InterfaceCountersReader::~InterfaceCountersReader() = default;

Result<std::vector<InterfaceCounters>, std::string> InterfaceCountersReader::read() {
  std::lock_guard lock(impl_->mutex);
  return dump_links(impl_->socket, ++impl_->seq);
}

}  // namespace ondac::sys
