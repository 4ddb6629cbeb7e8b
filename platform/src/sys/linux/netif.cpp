#include "sys/netif.hpp"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "sys/linux/netlink.hpp"
#include "sys/linux/parse/rtnl_link.hpp"

namespace ondac::sys {

namespace {

Result<std::vector<InterfaceCounters>, std::string> dump_links(netlink::DumpSocket& socket, std::uint32_t seq,
                                                               std::vector<parse::LinkSeen>* seen = nullptr) {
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
  // Ascending by index, as the kernel lists them nearly always: the same order whichever dump
  // the counters came from.
  const auto by_index = [](const auto& a, const auto& b) { return a.index < b.index; };
  std::sort(replies.links.begin(), replies.links.end(), by_index);
  if (seen != nullptr) {
    std::sort(replies.seen.begin(), replies.seen.end(), by_index);
    *seen = std::move(replies.seen);
  }
  return std::move(replies.links);
}

// The 64-bit counters of every link, ascending by index, without the rest of what a link dump
// carries (for which the kernel builds each link's whole description, its protocols' statistics
// summed over every CPU included); the errno on failure.
Result<std::vector<InterfaceCounters>, int> dump_stats(netlink::DumpSocket& socket, std::uint32_t seq) {
  struct {
    nlmsghdr header;
    if_stats_msg stats;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETSTATS;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.stats.family = AF_UNSPEC;
  request.stats.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
  parse::StatsReplies replies;
  auto sent = socket.dump(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&request), sizeof request),
                          [&](std::span<const std::uint8_t> bytes) {
                            parse::parse_stats_messages(bytes, replies);
                            return replies.done;
                          });
  if (!sent) return Failure{sent.error()};
  if (replies.error != 0) {
    socket.close();
    return Failure{replies.error};
  }
  if (!replies.done) return Failure{EPROTO};
  std::sort(replies.links.begin(), replies.links.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return std::move(replies.links);
}

// A socket that hears of every link that comes, goes or changes (RTNLGRP_LINK): quiet means the
// links are as the last link dump showed them. Their counters are not told (they move without
// a word).
class LinkEvents {
 public:
  LinkEvents() = default;
  LinkEvents(const LinkEvents&) = delete;
  LinkEvents& operator=(const LinkEvents&) = delete;
  ~LinkEvents() { close(); }

  // Opens the socket when it is not open (before the dump it is to guard, so that nothing in
  // between goes unheard); false when it cannot be.
  bool open() {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close();
      return false;
    }
    return true;
  }

  // Reads whatever came since the last call: true when nothing did. A socket that overflowed or
  // failed, or one not open, is not quiet (a failed one is closed, to be opened anew).
  bool quiet() {
    if (fd_ < 0) return false;
    bool heard = false;
    std::array<std::uint8_t, 8192> buffer;
    for (;;) {
      sockaddr_nl from{};
      socklen_t from_len = sizeof from;
      const auto n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n > 0) {
        if (from.nl_pid == 0) heard = true;  // only the kernel speaks for the links
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return !heard;
      if (n < 0 && errno == ENOBUFS) {  // events were lost
        heard = true;
        continue;
      }
      close();
      return false;
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

Result<std::vector<InterfaceCounters>, std::string> read_interface_counters() {
  netlink::DumpSocket socket(NETLINK_ROUTE);
  return dump_links(socket, 1);
}

// Between link dumps, while no link came, went or changed, the counters come from a statistics
// dump, and a statistics dump that shows other links than the last link dump is not used.
struct InterfaceCountersReader::Impl {
  std::mutex mutex;
  netlink::DumpSocket socket{NETLINK_ROUTE};
  std::uint32_t seq = 0;
  LinkEvents events;
  std::vector<parse::LinkSeen> links;  // as the last link dump showed them, ascending by index
  bool links_known = false;
  bool stats_dumps = true;  // false once the kernel refused one (before Linux 4.7), or kept disagreeing
  int disagreements = 0;    // statistics dumps in a row that showed other links than the link dump
  std::uint64_t link_dumps = 0;

  // The counted links' counters from a statistics dump, or absent when a link dump is needed.
  std::optional<std::vector<InterfaceCounters>> from_stats() {
    auto all = dump_stats(socket, ++seq);
    if (!all) {
      if (all.error() == EOPNOTSUPP || all.error() == EINVAL) stats_dumps = false;
      return std::nullopt;
    }
    // A link that came or went since the quiet check is heard of at the next one; links that differ
    // though nothing is heard (a link without statistics of this kind) stop the statistics dumps.
    const auto disagree = [&] {
      if (++disagreements == 3) stats_dumps = false;
      return std::nullopt;
    };
    if (all->size() != links.size()) return disagree();
    std::vector<InterfaceCounters> out;
    for (std::size_t i = 0; i < all->size(); ++i) {
      if ((*all)[i].index != links[i].index) return disagree();
      if (links[i].counted) out.push_back((*all)[i]);
    }
    disagreements = 0;
    return out;
  }

  Result<std::vector<InterfaceCounters>, std::string> read() {
    const bool heard_of_none = events.quiet();
    if (heard_of_none && links_known && stats_dumps) {
      if (auto counters = from_stats()) return std::move(*counters);
    }
    events.open();
    links_known = false;
    ++link_dumps;
    auto counted = dump_links(socket, ++seq, &links);
    if (!counted) return counted;
    links_known = true;
    return counted;
  }
};

InterfaceCountersReader::InterfaceCountersReader() : impl_(std::make_unique<Impl>()) {}
InterfaceCountersReader::~InterfaceCountersReader() = default;

Result<std::vector<InterfaceCounters>, std::string> InterfaceCountersReader::read() {
  std::lock_guard lock(impl_->mutex);
  return impl_->read();
}

std::uint64_t InterfaceCountersReader::link_dumps() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->link_dumps;
}

}  // namespace ondac::sys
