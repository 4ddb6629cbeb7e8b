// The pure readers of the machine-wide kernel files and of rtnetlink link replies.

#include <gtest/gtest.h>

#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sys/linux/parse/machine.hpp"
#include "sys/linux/parse/rtnl_link.hpp"

namespace ondac::sys::parse {
namespace {

// Checks the text readers on literal file contents and the netlink readers on byte buffers built
// here. The add_ helpers append one finished message each to a caller's buffer, so several calls
// make a reply as a dump delivers it, in the order called, with add_done closing it. The link and
// statistics readers write into a reply object that the caller owns, where done and error tell how
// the dump ended. Bad text gives an empty optional, while a truncated message ends the dump with
// EPROTO.
TEST(ParseMeminfoTest, ReadsFieldsAndRequiresTheCoreOnes) {
  const auto m = parse_meminfo(
      "MemTotal:       16000000 kB\nMemAvailable:    8000000 kB\nActive(anon):     1 kB\nActive:          4000000 kB\n"
      "Unevictable:       10000 kB\nSwapTotal:       2000000 kB\nSwapFree:        1500000 kB\nZswap:  7 kB");
  // ASSERT stops the test here on an empty result, so the dereferences below never touch an empty
  // optional.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mem_total, 16000000u);
  EXPECT_EQ(m->mem_available, 8000000u);
  EXPECT_EQ(m->active, 4000000u);  // not Active(anon)
  EXPECT_EQ(m->unevictable, 10000u);
  EXPECT_EQ(m->zswap, 7u);  // last line without a newline
  EXPECT_EQ(m->swap_free, 1500000u);
  EXPECT_EQ(m->s_unreclaim, 0u);  // missing optional field

  // Each text must fail as a whole: a required field missing, a value that is not a number, and no
  // input. Swap totals of zero are present in the first two, so a partial set of core fields is
  // not enough.
  for (const char* text : {"MemTotal: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n",        // no MemAvailable
                           "MemTotal: x kB\nMemAvailable: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n",
                           ""}) {
    EXPECT_FALSE(parse_meminfo(text)) << text;
  }
}

TEST(ParseMachineFilesTest, LoadPressureZramAndCpuLists) {
  const auto load = parse_loadavg("1.50 0.75 0.25 2/900 12345\n");
  ASSERT_TRUE(load);
  // Exact comparison of doubles holds because 1.5, 0.75 and 0.25 have exact binary forms; a value
  // such as 0.1 would be a riskier choice.
  EXPECT_EQ(*load, (std::array<double, 3>{1.5, 0.75, 0.25}));
  EXPECT_FALSE(parse_loadavg("1.50 0.75\n"));

  struct PressureCase {
    const char* text;
    std::optional<std::uint8_t> level;
  };
  // The avg10 figures decide these levels. A some value of 10.00 with full at 9.99 gives 2, while
  // full at 10.00 gives 4, which pins the full boundary between them. Without a full line, some at
  // 40.00 reaches 4 by itself; without avg10 there is no level.
  const PressureCase pressure[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 1},
      {"some avg10=10.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=9.99 avg60=0.00 avg300=0.00 total=0\n", 2},
      {"some avg10=12.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=10.00 avg60=0.00 avg300=0.00 total=0\n", 4},
      {"some avg10=40.00 avg60=0.00 avg300=0.00 total=0\n", 4},  // kernels without a full line
      {"some avg60=1.00 total=0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : pressure) EXPECT_EQ(parse_memory_pressure(c.text), c.level) << c.text;

  EXPECT_EQ(parse_zram_used("4096000 1024000 2048000 0 2048000 0 0 0 0\n"), 2048000u);
  EXPECT_FALSE(parse_zram_used("4096000 1024000\n"));

  struct ListCase {
    const char* text;
    std::optional<std::uint32_t> count;
  };
  // Ranges include both ends, so 0-3,5,7-8 counts 4 + 1 + 2 = 7. A reversed or open range, an
  // empty list or a wrong separator yields no count rather than a partial one.
  const ListCase lists[] = {{"0\n", 1}, {"0-7\n", 8}, {"0-3,5,7-8\n", 7}, {"3-1\n", std::nullopt},
                            {"0-\n", std::nullopt}, {"\n", std::nullopt}, {"0;1", std::nullopt}};
  for (const auto& c : lists) EXPECT_EQ(parse_cpu_list_count(c.text), c.count) << c.text;
}

// One RTM_NEWLINK message with 64-bit statistics, as the kernel lays it out.
void add_link(std::vector<std::uint8_t>& out, int index, unsigned flags, std::uint64_t rx, std::uint64_t tx,
              bool with_stats = true) {
  rtnl_link_stats64 stats{};
  stats.rx_bytes = rx;
  stats.tx_bytes = tx;
  const std::size_t attr_len = with_stats ? RTA_LENGTH(sizeof stats) : 0;
  // The header's length leaves out padding after the message, while the buffer below is rounded up
  // so that the next appended message starts aligned. Without statistics attr_len is 0 and the
  // message ends after ifinfomsg.
  const std::size_t len = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(ifinfomsg)) + RTA_ALIGN(attr_len));
  std::vector<std::uint8_t> msg(NLMSG_ALIGN(len));
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(len);
  h.nlmsg_type = RTM_NEWLINK;
  std::memcpy(msg.data(), &h, sizeof h);
  ifinfomsg info{};
  info.ifi_index = index;
  info.ifi_flags = flags;
  std::memcpy(msg.data() + NLMSG_HDRLEN, &info, sizeof info);
  if (with_stats) {
    rtattr a{};
    // rta_len covers the attribute header and its payload, but not the padding that RTA_ALIGN
    // adds.
    a.rta_len = static_cast<unsigned short>(attr_len);
    a.rta_type = IFLA_STATS64;
    const std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
    std::memcpy(msg.data() + at, &a, sizeof a);
    std::memcpy(msg.data() + at + RTA_LENGTH(0), &stats, sizeof stats);
  }
  out.insert(out.end(), msg.begin(), msg.end());
}

// Ends a dump. The payload is an int left at zero by the vector, the status of a dump that
// succeeded, which is why the tests expect error to be 0.
void add_done(std::vector<std::uint8_t>& out) {
  nlmsghdr h{};
  h.nlmsg_len = NLMSG_LENGTH(sizeof(int));
  h.nlmsg_type = NLMSG_DONE;
  std::vector<std::uint8_t> msg(NLMSG_ALIGN(h.nlmsg_len));
  std::memcpy(msg.data(), &h, sizeof h);
  out.insert(out.end(), msg.begin(), msg.end());
}

TEST(ParseLinkMessagesTest, KeepsLinksThatAreUpAndNotLoopback) {
  std::vector<std::uint8_t> bytes;
  add_link(bytes, 1, IFF_UP | IFF_LOOPBACK, 10, 10);
  // Cut to 32 bits, 5,000,000,000 would come back as 705,032,704, so the comparison below catches
  // a narrowed counter.
  add_link(bytes, 2, IFF_UP, 5'000'000'000ull, 7);  // beyond 32 bits
  add_link(bytes, 3, 0, 1, 1);                       // down
  add_link(bytes, 4, IFF_UP, 1, 1, false);           // no statistics
  add_done(bytes);
  LinkReplies replies;
  parse_link_messages(bytes, replies);
  EXPECT_TRUE(replies.done);
  EXPECT_EQ(replies.error, 0);
  ASSERT_EQ(replies.links.size(), 1u);
  EXPECT_EQ(replies.links[0], (InterfaceCounters{2, 5'000'000'000ull, 7}));
  // Every link message is listed in seen, in message order, even when its counters are dropped.
  // The flag is true just for link 2; link 4 is up but has no statistics, so it gets false.
  EXPECT_EQ(replies.seen, (std::vector<LinkSeen>{{1, false}, {2, true}, {3, false}, {4, false}}));

  // A message cut short is a protocol error that ends the dump.
  std::vector<std::uint8_t> cut;
  add_link(cut, 2, IFF_UP, 1, 1);
  // The header still states the full length, which now runs 8 bytes past the end of the buffer.
  cut.resize(cut.size() - 8);
  LinkReplies broken;
  parse_link_messages(cut, broken);
  EXPECT_TRUE(broken.done);
  EXPECT_EQ(broken.error, EPROTO);
}

// One RTM_NEWSTATS message of a statistics dump, with its 64-bit link statistics or without.
void add_stats(std::vector<std::uint8_t>& out, std::uint32_t index, std::uint64_t rx, std::uint64_t tx,
               bool with_stats = true) {
  rtnl_link_stats64 stats{};
  stats.rx_bytes = rx;
  stats.tx_bytes = tx;
  const std::size_t attr_len = with_stats ? RTA_LENGTH(sizeof stats) : 0;
  const std::size_t len = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(if_stats_msg)) + RTA_ALIGN(attr_len));
  std::vector<std::uint8_t> msg(NLMSG_ALIGN(len));
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(len);
  h.nlmsg_type = RTM_NEWSTATS;
  std::memcpy(msg.data(), &h, sizeof h);
  if_stats_msg header{};
  header.ifindex = index;
  // The mask names the 64-bit statistics even when with_stats is false, so a message can announce
  // them and still lack the attribute.
  header.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
  std::memcpy(msg.data() + NLMSG_HDRLEN, &header, sizeof header);
  if (with_stats) {
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(attr_len);
    a.rta_type = IFLA_STATS_LINK_64;
    const std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(if_stats_msg));
    std::memcpy(msg.data() + at, &a, sizeof a);
    std::memcpy(msg.data() + at + RTA_LENGTH(0), &stats, sizeof stats);
  }
  out.insert(out.end(), msg.begin(), msg.end());
}

TEST(ParseStatsMessagesTest, EveryLinkWithItsCountersAndTheDumpsEnd) {
  std::vector<std::uint8_t> first;
  add_stats(first, 1, 10, 10);
  add_stats(first, 2, 5'000'000'000ull, 7);
  StatsReplies replies;
  parse_stats_messages(first, replies);
  // No NLMSG_DONE has arrived yet, so the caller has to keep reading.
  EXPECT_FALSE(replies.done);
  std::vector<std::uint8_t> second;
  add_stats(second, 3, 1, 2, false);  // without the statistics asked for
  add_done(second);
  // The same replies object goes in again: results add up over buffers, and links 1 and 2 from the
  // first call must survive this one. Link 3 has no counters and adds no entry.
  parse_stats_messages(second, replies);
  EXPECT_TRUE(replies.done);
  EXPECT_EQ(replies.error, 0);
  EXPECT_EQ(replies.links, (std::vector<InterfaceCounters>{{1, 10, 10}, {2, 5'000'000'000ull, 7}}));

  std::vector<std::uint8_t> cut;
  add_stats(cut, 2, 1, 1);
  cut.resize(cut.size() - 8);
  StatsReplies broken;
  parse_stats_messages(cut, broken);
  EXPECT_TRUE(broken.done);
  EXPECT_EQ(broken.error, EPROTO);
  // The truncated message must not leave a half-read entry behind.
  EXPECT_TRUE(broken.links.empty());
}

}  // namespace
}  // namespace ondac::sys::parse
