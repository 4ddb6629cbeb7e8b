/*
 * Extracts per-interface byte counters from two kinds of rtnetlink dump, link messages and
 * statistics messages. Both parsers let walk_netlink split the buffer and use stats64_of to find
 * the 64-bit statistics among a message's attributes. Results are appended to the caller's reply
 * object, so the same object has to be passed for each buffer of a dump until done is set.
 */
#include "sys/linux/parse/rtnl_link.hpp"

#include "sys/linux/parse/netlink_walk.hpp"

#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ondac::sys::parse {
namespace rtnl_link_detail {

// The 64-bit statistics attribute (`type`) of a link or statistics message, when present and whole.
bool stats64_of(std::span<const std::uint8_t> attributes, rtnl_link_stats64& stats, unsigned short type = IFLA_STATS64) {
  std::size_t offset = 0;
  while (offset + sizeof(rtattr) <= attributes.size()) {
    // Copied out because the bytes carry no promise of alignment for an rtattr.
    rtattr attr;
    std::memcpy(&attr, attributes.data() + offset, sizeof attr);
    // A length below the header's own size would wrap the payload size, and a zero length would
    // keep the loop in place forever.
    if (attr.rta_len < sizeof(rtattr) || attr.rta_len > attributes.size() - offset) return false;
    const std::size_t payload = attr.rta_len - RTA_LENGTH(0);
    if (attr.rta_type == type) {
      // Older kernels send a shorter structure; the byte counters lead it.
      if (payload < 4 * sizeof(std::uint64_t)) return false;
      stats = rtnl_link_stats64{};
      // The copy is bounded both ways: a shorter structure leaves the later counters at the zeros
      // set above, and a longer one is cut at the size known here.
      std::memcpy(&stats, attributes.data() + offset + RTA_LENGTH(0), std::min(payload, sizeof stats));
      return true;
    }
    // Attributes start on 4-byte boundaries: a length of 10 moves on by 12.
    offset += RTA_ALIGN(attr.rta_len);
  }
  return false;
}

}  // namespace rtnl_link_detail

void parse_link_messages(std::span<const std::uint8_t> bytes, LinkReplies& out) {
  const NetlinkWalk walk = walk_netlink(bytes, [&](std::uint16_t type, std::span<const std::uint8_t> payload) {
    if (type == RTM_NEWLINK && payload.size() >= sizeof(ifinfomsg)) {
      ifinfomsg info;
      std::memcpy(&info, payload.data(), sizeof info);
      rtnl_link_stats64 stats{};
      // The aligned header size is capped at the payload's size, so a message without attributes
      // gives an empty span.
      const auto attributes = payload.subspan(NLMSG_ALIGN(sizeof(ifinfomsg)) <= payload.size()
                                                  ? NLMSG_ALIGN(sizeof(ifinfomsg))
                                                  : payload.size());
      if (info.ifi_index <= 0) return true;
      const auto index = static_cast<std::uint32_t>(info.ifi_index);
      // The flags are tested first, so statistics are searched only for links that are up and not
      // loopback.
      const bool counted = (info.ifi_flags & IFF_UP) != 0 && (info.ifi_flags & IFF_LOOPBACK) == 0 &&
                           rtnl_link_detail::stats64_of(attributes, stats);
      if (counted) out.links.push_back({index, stats.rx_bytes, stats.tx_bytes});
      // Recorded even when not counted, so the caller can tell a link that is left out from one
      // that is gone.
      out.seen.push_back({index, counted});
    }
    return true;
  });
  // Any end but the buffer's own ends the dump: an error stops it as the closing message does.
  if (walk.end != NetlinkEnd::BufferEnd) out.done = true;
  // Written only when non-zero, so a later good buffer does not erase an earlier error.
  if (walk.error != 0) out.error = walk.error;
}

void parse_stats_messages(std::span<const std::uint8_t> bytes, StatsReplies& out) {
  const NetlinkWalk walk = walk_netlink(bytes, [&](std::uint16_t type, std::span<const std::uint8_t> payload) {
    if (type != RTM_NEWSTATS) return true;
    // A short statistics message ends the walk as malformed, unlike a short link message, which is
    // skipped.
    if (payload.size() < sizeof(if_stats_msg)) return false;
    if_stats_msg header;
    std::memcpy(&header, payload.data(), sizeof header);
    const std::size_t start = NLMSG_ALIGN(sizeof(if_stats_msg));
    rtnl_link_stats64 stats{};
    // This header carries no interface flags, so links that are down and loopback are included
    // here. The attribute type is passed because statistics messages number their attributes
    // differently from link messages.
    if (header.ifindex > 0 &&
        rtnl_link_detail::stats64_of(payload.subspan(std::min(start, payload.size())), stats, IFLA_STATS_LINK_64)) {
      out.links.push_back({header.ifindex, stats.rx_bytes, stats.tx_bytes});
    }
    return true;
  });
  if (walk.end != NetlinkEnd::BufferEnd) out.done = true;
  if (walk.error != 0) out.error = walk.error;
}

}  // namespace ondac::sys::parse
