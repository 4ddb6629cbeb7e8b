// The machine's TCP traffic feed: its reply parser over crafted messages, and the feed itself over
// connections this test makes on the loopback interface, driven one step at a time.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/inet_diag.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "idle_peer.hpp"
#include "private_network.hpp"
#include "macos/netstat.hpp"
#include "sys/linux/bpf/tcp_open_record.h"
#include "sys/linux/parse/proc_stat.hpp"
#include "sys/linux/parse/tcp_close.hpp"
#include "sys/linux/parse/tcp_diag.hpp"

namespace ondac::platform {
namespace {

using private_network::PrivateNetwork;

// ---- the parser ----------------------------------------------------------------------------------

// One socket message; `info_bytes` of a tcp_info with the two counters set (0: no attribute).
std::vector<std::uint8_t> tcp_message(std::uint64_t cookie, std::size_t info_bytes, std::uint64_t received,
                                      std::uint64_t acked, std::uint16_t type = SOCK_DIAG_BY_FAMILY) {
  inet_diag_msg msg{};
  msg.idiag_family = AF_INET6;
  msg.idiag_state = 1;
  msg.idiag_inode = 4242;
  msg.id.idiag_cookie[0] = static_cast<std::uint32_t>(cookie);
  msg.id.idiag_cookie[1] = static_cast<std::uint32_t>(cookie >> 32);
  msg.id.idiag_dport = htons(443);
  msg.id.idiag_dst[3] = htonl(1);  // ::1
  tcp_info info{};
  info.tcpi_bytes_received = received;
  info.tcpi_bytes_acked = acked;
  const std::size_t attr_len = info_bytes == 0 ? 0 : RTA_LENGTH(info_bytes);
  nlmsghdr header{};
  header.nlmsg_type = type;
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(NLMSG_ALIGN(sizeof msg) + RTA_ALIGN(attr_len)));
  std::vector<std::uint8_t> out(NLMSG_ALIGN(header.nlmsg_len));
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + NLMSG_HDRLEN, &msg, sizeof msg);
  if (attr_len != 0) {
    rtattr attr{static_cast<unsigned short>(attr_len), INET_DIAG_INFO};
    const std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof msg);
    std::memcpy(out.data() + at, &attr, sizeof attr);
    std::memcpy(out.data() + at + RTA_LENGTH(0), &info, std::min(info_bytes, sizeof info));
  }
  return out;
}

TEST(TcpCountedParseTest, CountersCookieAndRemote) {
  constexpr std::size_t kFull = sizeof(tcp_info);
  constexpr std::size_t kBeforeReceived = offsetof(tcp_info, tcpi_bytes_received);
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 63;
  const struct {
    const char* name;
    std::size_t info_bytes;
    std::uint64_t received, acked;
    std::optional<std::int64_t> rx, tx;
  } cases[] = {
      {"full information", kFull, 2000, 1000, 2000, 1000},
      {"no information", 0, 2000, 1000, std::nullopt, std::nullopt},
      {"an older kernel's shorter information", kBeforeReceived, 2000, 1000, std::nullopt, 1000},
      {"a counter past the signed range", kFull, kHuge, 5, std::nullopt, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = tcp_message(0x1'0000'0002, c.info_bytes, c.received, c.acked);
    nlmsghdr done{};
    done.nlmsg_len = NLMSG_LENGTH(sizeof(int));
    done.nlmsg_type = NLMSG_DONE;
    const auto at = bytes.size();
    bytes.resize(at + NLMSG_ALIGN(done.nlmsg_len));
    std::memcpy(bytes.data() + at, &done, sizeof done);

    std::vector<sys::parse::TcpCounted> out;
    const auto walk = sys::parse::parse_tcp_counted(bytes, out);
    EXPECT_EQ(walk.end, sys::parse::NetlinkEnd::Done);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].cookie, 0x1'0000'0002u);
    EXPECT_EQ(out[0].inode, 4242u);
    EXPECT_TRUE(out[0].remote.v6);
    EXPECT_EQ(out[0].remote.port, 443);
    EXPECT_EQ(out[0].remote.address[15], 1);
    EXPECT_EQ(out[0].rx, c.rx);
    EXPECT_EQ(out[0].tx, c.tx);
  }
}

// The one-walk dump of both families answers with its request's type; other types are not sockets.
TEST(TcpCountedParseTest, ReplyTypesOfBothDumpFormsAreRead) {
  std::vector<std::uint8_t> bytes;
  for (const auto& m : {tcp_message(1, sizeof(tcp_info), 10, 20, SOCK_DIAG_BY_FAMILY),
                        tcp_message(2, sizeof(tcp_info), 30, 40, TCPDIAG_GETSOCK),
                        tcp_message(3, sizeof(tcp_info), 50, 60, RTM_NEWLINK)}) {
    bytes.insert(bytes.end(), m.begin(), m.end());
  }
  std::vector<sys::parse::TcpCounted> out;
  EXPECT_EQ(sys::parse::parse_tcp_counted(bytes, out).end, sys::parse::NetlinkEnd::BufferEnd);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].cookie, 1u);
  EXPECT_EQ(out[1].cookie, 2u);
  EXPECT_EQ(out[1].rx, 30);
  EXPECT_EQ(out[1].tx, 40);
}

TEST(TcpOpensParseTest, ActiveAndPassiveOpensOfTheTcpLines) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> opens;
  } cases[] = {
      {"Ip: Forwarding DefaultTTL\nIp: 1 64\n"
       "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails\n"
       "Tcp: 1 200 120000 -1 1040 909 73\nUdp: InDatagrams\nUdp: 5\n",
       1949},
      {"Tcp: PassiveOpens ActiveOpens\nTcp: 2 3", 5},  // any order, no final newline
      {"Tcp: ActiveOpens\nTcp: 7\n", std::nullopt},   // no passive opens
      {"Tcp: ActiveOpens PassiveOpens\nTcp: 7 x\n", std::nullopt},
      {"Tcp: ActiveOpens PassiveOpens\n", std::nullopt},  // names without values
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sys::parse::parse_tcp_opens(c.text), c.opens);
  }
}

TEST(TcpCountedParseTest, CutMessagesAreRefused) {
  auto bytes = tcp_message(1, sizeof(tcp_info), 1, 1);
  std::vector<sys::parse::TcpCounted> out;
  // The buffer ends inside the message.
  auto cut = std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 8);
  EXPECT_EQ(sys::parse::parse_tcp_counted(cut, out).end, sys::parse::NetlinkEnd::Malformed);
  // An attribute longer than its message.
  auto lying = bytes;
  rtattr attr{};
  const std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(inet_diag_msg));
  std::memcpy(&attr, lying.data() + at, sizeof attr);
  attr.rta_len = static_cast<unsigned short>(attr.rta_len + 64);
  std::memcpy(lying.data() + at, &attr, sizeof attr);
  EXPECT_EQ(sys::parse::parse_tcp_counted(lying, out).end, sys::parse::NetlinkEnd::Malformed);
  EXPECT_TRUE(out.empty());
}

// ---- the feed on this machine --------------------------------------------------------------------

struct LoopbackPair {
  int client = -1;
  int server = -1;
  ~LoopbackPair() { close(); }
  void close() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
    client = server = -1;
  }
};

// A connected pair on the loopback address of `family` (127.0.0.1 or ::1), both ends in this
// process. The listener is closed, or handed to `keep_listener`.
bool connect_loopback(LoopbackPair& pair, int family = AF_INET, int* keep_listener = nullptr) {
  const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_storage address{};
  socklen_t len = 0;
  if (family == AF_INET6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof a;
  }
  const socklen_t size = len;
  bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len) == 0;
  if (ok) {
    pair.client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = pair.client >= 0 && ::connect(pair.client, reinterpret_cast<sockaddr*>(&address), size) == 0;
  }
  if (ok) {
    pair.server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ok = pair.server >= 0;
  }
  if (keep_listener && ok) {
    *keep_listener = listener;
  } else {
    ::close(listener);
  }
  return ok;
}

// Sends `total` bytes from the client end while a thread reads them all at the server end.
void transfer(const LoopbackPair& pair, std::size_t total) {
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    while (got < total) {
      const auto n = ::recv(pair.server, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  });
  std::vector<char> chunk(1 << 16, 'x');
  std::size_t sent = 0;
  while (sent < total) {
    const auto n = ::send(pair.client, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  reader.join();
}

class NetFeedLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = start(true)) GTEST_SKIP() << "the socket-diagnostics feed cannot start here: " << *why;
  }

  // A feed of its own (with the kernel's notices of closing sockets or without) and its first
  // answer, the baseline; why not, where it cannot start.
  std::optional<std::string> start(bool destroy_notices) {
    stats_.reset();
    feed_ = nullptr;
    auto started = netstat::FeedStats::start_with(
        [&](sys::NetstatSink& sink) -> Result<std::unique_ptr<sys::NetstatFeed>, std::string> {
          sys::NetstatFeedOptions options;
          options.own_thread = false;
          options.destroy_notices = destroy_notices;
          options.owner_budget_ns = std::numeric_limits<std::int64_t>::max() / 2;  // search until found
          auto opened = sys::open_netstat_feed(sink, options);
          if (opened) feed_ = opened->get();
          return opened;
        });
    if (!started) return started.error();
    stats_ = std::move(started).value();
    feed_->step();  // the first answer: what exists now is the baseline
    return std::nullopt;
  }

  // Queries until this process's total has grown by `least` since `before` (the closing
  // handshakes run in the kernel, on its own time) or a bound is reached; the growth.
  std::uint64_t grown_by(std::uint64_t before, std::uint64_t least) {
    std::uint64_t now = mine();
    for (int i = 0; i < 500 && now - before < least; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      now = mine();
    }
    return now - before;
  }

  // One query, answered; this process's total.
  std::uint64_t mine() {
    stats_->start_query();
    feed_->step();
    auto bytes = stats_->bytes_by_pid();
    EXPECT_TRUE(bytes) << bytes.error().text();
    if (!bytes) return 0;
    auto it = bytes->find(static_cast<std::int32_t>(::getpid()));
    return it == bytes->end() ? 0 : it->second;
  }

  sys::NetstatFeed* feed_ = nullptr;
  std::shared_ptr<netstat::FeedStats> stats_;
};

// Both families come from one dump: each is counted, with its remote address.
TEST_F(NetFeedLiveTest, LoopbackTransferIsCountedForTheSendingProcess) {
  stats_->set_host_detail(true);
  const struct {
    int family;
    const char* host;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    LoopbackPair pair;
    if (!connect_loopback(pair, c.family)) {
      ASSERT_EQ(c.family, AF_INET6) << "no IPv4 loopback connection";
      continue;  // a machine without IPv6 loopback
    }
    const std::uint64_t before = mine();  // the new sockets and their owner
    constexpr std::size_t kBytes = 20'000'000;
    transfer(pair, kBytes);
    const std::uint64_t after = mine();
    // Both ends are this process: at least everything the server end received.
    EXPECT_GE(after - before, kBytes);
    auto hosts = stats_->take_host_bytes();
    ASSERT_TRUE(hosts);
    const auto it = hosts->find(PidAddress{static_cast<std::int32_t>(::getpid()), c.host});
    ASSERT_NE(it, hosts->end());
    EXPECT_GE(it->second.bytes_in, kBytes);
    EXPECT_EQ(stats_->health(), NetHealth::ok());

    // Closed: what was credited stays.
    pair.close();
    EXPECT_GE(mine(), after);
  }
}

// Both ends' received and acknowledged bytes, summed, as their owner reads them.
std::int64_t sum_of_ends(const LoopbackPair& pair);
// Waits until every byte the client end sent is acknowledged, so its counts stand still.
void wait_acknowledged(const LoopbackPair& pair);

// Connections that open, move bytes and close between two answers: where the kernel tells each
// close (BPF), counted whole for their owner and per peer; with the process files forced (no BPF)
// nothing tells them, and they are not counted.
TEST_F(NetFeedLiveTest, ConnectionsOpenedAndClosedBetweenTwoAnswers) {
  const struct {
    const char* name;
    bool forced;
  } cases[] = {{"process files forced", true}, {"told by the kernel", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.forced) ::setenv("ONDACD_PROCESS_READER", "proc", 1);
    const auto why = start(true);
    if (c.forced) ::unsetenv("ONDACD_PROCESS_READER");
    ASSERT_FALSE(why) << *why;
    if (c.forced) {
      EXPECT_FALSE(feed_->work_done().closes_told);
      EXPECT_FALSE(stats_->counts_closed_connections());
    } else if (!feed_->work_done().closes_told) {
      GTEST_SKIP() << "the kernel cannot tell closing TCP sockets here (BPF)";
    }
    stats_->set_host_detail(true);
    const std::uint64_t before = mine();
    ASSERT_TRUE(stats_->take_host_bytes());
    std::int64_t v4 = 0;
    std::int64_t v6 = 0;
    int ends = 0;
    for (const int family : {AF_INET, AF_INET6}) {
      for (int i = 0; i < 3; ++i) {
        LoopbackPair pair;
        if (!connect_loopback(pair, family)) {
          ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback connection";
          break;  // a machine without IPv6 loopback
        }
        transfer(pair, 250'000 + static_cast<std::size_t>(i) * 1000);
        wait_acknowledged(pair);
        (family == AF_INET ? v4 : v6) += sum_of_ends(pair);
        ends += 2;
      }
    }
    const auto expected = static_cast<std::uint64_t>(v4 + v6);
    // Without the kernel's records nothing is counted however long one waits: a few answers.
    const auto answers = [&] {
      for (int i = 0; i < 2; ++i) mine();
      return mine() - before;
    };
    const std::uint64_t got = c.forced ? answers() : grown_by(before, expected);
    auto hosts = stats_->take_host_bytes();
    ASSERT_TRUE(hosts);
    const auto of_host = [&](const char* host) -> std::int64_t {
      const auto it = hosts->find(PidAddress{static_cast<std::int32_t>(::getpid()), host});
      return it == hosts->end() ? 0 : static_cast<std::int64_t>(it->second.bytes_in + it->second.bytes_out);
    };
    if (c.forced) {
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(of_host("127.0.0.1"), 0);
      continue;
    }
    // The closing FINs take one sequence number each way, which an end's counts include: at most
    // two bytes an end more than it read before it closed.
    EXPECT_GE(got, expected);
    EXPECT_LE(got, expected + 2 * static_cast<std::uint64_t>(ends));
    EXPECT_GE(of_host("127.0.0.1"), v4);
    EXPECT_LE(of_host("127.0.0.1"), v4 + 12);
    EXPECT_GE(of_host("::1"), v6);
    EXPECT_LE(of_host("::1"), v6 + 12);
    EXPECT_TRUE(stats_->counts_closed_connections());
    // Counted once: later answers add nothing.
    EXPECT_EQ(mine() - before, got);
  }
}

// A connection read at an answer that moves more and then closes: the rest is added, once, from
// the kernel's notice of the closing socket or from its record of the close (BPF, the notices
// off; before either, the rest was lost).
TEST_F(NetFeedLiveTest, ConnectionSeenThenClosedAddsOnlyTheRest) {
  const struct {
    const char* name;
    bool notices;
  } cases[] = {{"destroy notices", true}, {"close records alone", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto why = start(c.notices);
    ASSERT_FALSE(why) << *why;
    if (!c.notices && !feed_->work_done().closes_told) {
      GTEST_SKIP() << "the kernel cannot tell closing TCP sockets here (BPF)";
    }
    const std::uint64_t before = mine();
    LoopbackPair pair;
    ASSERT_TRUE(connect_loopback(pair));
    transfer(pair, 300'000);
    wait_acknowledged(pair);
    const std::int64_t seen = sum_of_ends(pair);
    EXPECT_EQ(mine() - before, static_cast<std::uint64_t>(seen));
    transfer(pair, 200'000);
    wait_acknowledged(pair);
    const auto total = static_cast<std::uint64_t>(sum_of_ends(pair));
    pair.close();
    const std::uint64_t got = grown_by(before, total);
    EXPECT_GE(got, total);
    EXPECT_LE(got, total + 4);  // the FIN each way, in each end's two counts
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mine() - before, got);
  }
}

// A process that slept since the owner search last read its descriptors and then opens a
// connection: the connection is found in it and its bytes are credited to it, each time.
TEST_F(NetFeedLiveTest, ConnectionOfAProcessThatSleptIsCreditedToIt) {
  idle_peer::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  idle_peer::IdlePeer peer(listener);
  ASSERT_GT(peer.pid(), 0);
  ASSERT_TRUE(peer.command('r'));
  const auto of_peer = [&]() -> std::uint64_t {
    stats_->start_query();
    feed_->step();
    auto bytes = stats_->bytes_by_pid();
    EXPECT_TRUE(bytes) << bytes.error().text();
    if (!bytes) return 0;
    auto it = bytes->find(static_cast<std::int32_t>(peer.pid()));
    return it == bytes->end() ? 0 : it->second;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(peer.command('c'));
    const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const std::uint64_t before = of_peer();  // the new socket and its owner
    std::thread sender([&] {
      std::vector<char> chunk(1 << 16, 'x');
      std::size_t sent = 0;
      while (sent < idle_peer::IdlePeer::kBytes) {
        const auto n =
            ::send(accepted, chunk.data(), std::min(chunk.size(), idle_peer::IdlePeer::kBytes - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    });
    const bool got = peer.command('g');
    sender.join();
    ASSERT_TRUE(got);
    EXPECT_GE(of_peer() - before, idle_peer::IdlePeer::kBytes);
    ASSERT_TRUE(peer.command('x'));
    ::close(accepted);
    // Asleep now, through a few answers.
    for (int i = 0; i < 3; ++i) of_peer();
  }
}

// ---- known sockets read alone ------------------------------------------------------------------

// What a feed reported, by socket.
struct RecordingSink final : sys::NetstatSink {
  struct Source {
    bool added = false;
    bool removed = false;
    std::optional<std::int64_t> rx;
    std::optional<std::int64_t> tx;
    std::optional<sys::NetOwner> owner;
  };
  std::unordered_map<std::uint64_t, Source> sources;

  void source_added(std::uint64_t source) override { sources[source].added = true; }
  void counts(std::uint64_t source, std::optional<std::int64_t> rx, std::optional<std::int64_t> tx) override {
    auto& s = sources[source];
    s.rx = rx;
    s.tx = tx;
  }
  void described(std::uint64_t source, std::optional<sys::NetRemote>, std::optional<sys::NetOwner> owner) override {
    if (owner) sources[source].owner = owner;
  }
  void removed(std::uint64_t source) override { sources[source].removed = true; }
  void run_ended(sys::NetOwner) override {}
  void query_done() override {}
};

// One end of a connection as the kernel counts it for its own process.
struct EndFacts {
  std::uint64_t cookie = 0;
  std::int64_t received = 0;
  std::int64_t acked = 0;
};

EndFacts end_facts(int fd) {
  EndFacts facts;
  socklen_t len = sizeof facts.cookie;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_COOKIE, &facts.cookie, &len), 0);
  tcp_info info{};
  len = sizeof info;
  EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
  facts.received = static_cast<std::int64_t>(info.tcpi_bytes_received);
  facts.acked = static_cast<std::int64_t>(info.tcpi_bytes_acked);
  return facts;
}

std::int64_t sum_of_ends(const LoopbackPair& pair) {
  std::int64_t sum = 0;
  for (const int fd : {pair.client, pair.server}) {
    const EndFacts facts = end_facts(fd);
    sum += facts.received + facts.acked;
  }
  return sum;
}

// Waits until every byte the client end sent is acknowledged, so its counts stand still.
void wait_acknowledged(const LoopbackPair& pair) {
  for (int i = 0; i < 10'000; ++i) {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(pair.client, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_unacked == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A feed on its own thread, as the daemon runs it: a reading asked for now is waited for, and holds
// what a connection moved just before it was asked, with nothing else stepping the feed.
TEST(NetFeedOwnThreadTest, AReadingAskedForNowHoldsTheBytesMovedBeforeIt) {
  auto started = netstat::FeedStats::start_with([](sys::NetstatSink& sink) {
    sys::NetstatFeedOptions options;
    options.owner_budget_ns = std::numeric_limits<std::int64_t>::max() / 2;  // search until found
    return sys::open_netstat_feed(sink, options);
  });
  if (!started) GTEST_SKIP() << "the socket-diagnostics feed cannot start here: " << started.error();
  auto stats = std::move(started).value();
  const auto mine = [&]() -> std::uint64_t {
    EXPECT_TRUE(stats->read_now(std::chrono::seconds(60))) << "the reading was not answered";
    auto bytes = stats->bytes_by_pid();
    EXPECT_TRUE(bytes) << bytes.error().text();
    if (!bytes) return 0;
    const auto it = bytes->find(static_cast<std::int32_t>(::getpid()));
    return it == bytes->end() ? 0 : it->second;
  };
  const std::uint64_t before = mine();
  LoopbackPair pair;
  ASSERT_TRUE(connect_loopback(pair));
  transfer(pair, 3'000'000);
  wait_acknowledged(pair);
  EXPECT_EQ(mine() - before, static_cast<std::uint64_t>(sum_of_ends(pair)));
}

// The feed against a count of TCP opens the test keeps itself: it counts its own connections, as
// the kernel does, and either keeps the count still between queries (no other opens: the known
// sockets are read alone once two walks agree) or moves it at every query (each query walks the
// table), so both ways are held to the same readings.
class NetFeedKnownSocketsTest : public ::testing::TestWithParam<bool> {
 protected:
  bool walking() const { return GetParam(); }

  void SetUp() override { open_feed(true); }

  void open_feed(bool destroy_notices) {
    feed_.reset();
    sink_ = RecordingSink{};
    sys::NetstatFeedOptions options;
    options.own_thread = false;
    options.destroy_notices = destroy_notices;
    options.owner_budget_ns = std::numeric_limits<std::int64_t>::max() / 2;  // search until found
    options.tcp_opens = [this] { return std::optional<std::uint64_t>(opens_); };
    options.look_up_most = std::numeric_limits<std::size_t>::max();  // whatever else the machine holds
    options.quiet_walk_ns = std::numeric_limits<std::int64_t>::max();  // however slowly the test runs
    auto opened = sys::open_netstat_feed(sink_, options);
    if (!opened) GTEST_SKIP() << "the socket-diagnostics feed cannot start here: " << opened.error();
    feed_ = std::move(opened).value();
    if (auto error = feed_->tcp_error()) {
      feed_.reset();
      GTEST_SKIP() << *error;
    }
  }

  void query() {
    if (walking()) ++opens_;
    feed_->query_all();
    feed_->step();
  }

  // Queries until the known sockets are read alone (walking: twice).
  void settle() {
    for (int i = 0; i < 3; ++i) query();
  }

  // Both ends, as reported, equal what the kernel tells their owner.
  void expect_counted(const LoopbackPair& pair) {
    for (const int fd : {pair.client, pair.server}) {
      const EndFacts facts = end_facts(fd);
      ASSERT_TRUE(sink_.sources.contains(facts.cookie)) << "fd " << fd;
      const auto& s = sink_.sources.at(facts.cookie);
      EXPECT_TRUE(s.added);
      EXPECT_FALSE(s.removed);
      EXPECT_EQ(s.rx, facts.received);
      EXPECT_EQ(s.tx, facts.acked);
      ASSERT_TRUE(s.owner);
      EXPECT_EQ(s.owner->pid, ::getpid());
    }
  }

  std::uint64_t opens_ = 1;
  RecordingSink sink_;
  std::unique_ptr<sys::NetstatFeed> feed_;
};

INSTANTIATE_TEST_SUITE_P(OpensStillOrMoving, NetFeedKnownSocketsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walking" : "ReadAlone"; });

// The counts of known connections of both families keep counting, exactly, query after query.
TEST_P(NetFeedKnownSocketsTest, KnownConnectionsKeepCountingExactly) {
  LoopbackPair v4;
  ASSERT_TRUE(connect_loopback(v4, AF_INET));
  LoopbackPair v6;
  if (!connect_loopback(v6, AF_INET6)) v6.close();  // a machine without IPv6 loopback
  opens_ += 4;  // two connects, two accepts
  settle();
  const auto before = feed_->work_done();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const LoopbackPair* pair : {&v4, &v6}) {
      if (pair->client < 0) continue;
      transfer(*pair, 300'000 + static_cast<std::size_t>(round) * 1000);
      wait_acknowledged(*pair);
    }
    query();
    expect_counted(v4);
    if (v6.client >= 0) expect_counted(v6);
  }
  const auto after = feed_->work_done();
  if (walking()) {
    EXPECT_EQ(after.walks - before.walks, 3u);
    EXPECT_EQ(after.look_ups, 0u);
  } else {
    EXPECT_EQ(after.walks, before.walks);
    EXPECT_EQ(after.look_ups - before.look_ups, 3u);
  }
}

// A connection opened while others are known is found at the next query, with its owner and
// counts; the known ones count on.
TEST_P(NetFeedKnownSocketsTest, ConnectionOpenedWhileOthersAreKnownIsFound) {
  LoopbackPair first;
  ASSERT_TRUE(connect_loopback(first));
  opens_ += 2;
  settle();
  const auto before = feed_->work_done();
  if (!walking()) {
    EXPECT_GT(before.look_ups, 0u);
  }

  LoopbackPair second;
  ASSERT_TRUE(connect_loopback(second));
  opens_ += 2;
  transfer(second, 200'000);
  transfer(first, 100'000);
  wait_acknowledged(second);
  wait_acknowledged(first);
  query();
  expect_counted(second);
  expect_counted(first);
  EXPECT_EQ(feed_->work_done().walks, before.walks + 1);

  // Then read alone again (after the walk that confirms nothing else came).
  settle();
  transfer(second, 50'000);
  wait_acknowledged(second);
  query();
  expect_counted(second);
  expect_counted(first);
  if (!walking()) {
    EXPECT_GT(feed_->work_done().look_ups, before.look_ups + 1);
  }
}

// Closed between two queries, both ends end (the kernel has no socket there, or the listener now,
// or a time-wait remnant), with the last counts they had: told by the kernel's notice of each
// closing socket, or without one.
TEST_P(NetFeedKnownSocketsTest, ClosedConnectionsEnd) {
  const struct {
    const char* name;
    bool client_first;
    bool keep_listener;  // the server end's address then names the listener (ESTALE on some kernels)
    bool notices;
  } cases[] = {
      {"client closes first", true, false, true},
      {"server closes first", false, false, true},
      {"listener still listening", true, true, true},
      {"client closes first, no notices", true, false, false},
      {"server closes first, no notices", false, false, false},
      {"listener still listening, no notices", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_feed(c.notices);
    if (!feed_) return;
    LoopbackPair pair;
    int listener = -1;
    ASSERT_TRUE(connect_loopback(pair, AF_INET, c.keep_listener ? &listener : nullptr));
    opens_ += 2;
    settle();
    transfer(pair, 123'456);
    wait_acknowledged(pair);
    query();
    expect_counted(pair);
    const EndFacts ends[] = {end_facts(pair.client), end_facts(pair.server)};
    const auto walks = feed_->work_done().walks;

    if (c.client_first) {
      ::close(std::exchange(pair.client, -1));
      ::close(std::exchange(pair.server, -1));
    } else {
      ::close(std::exchange(pair.server, -1));
      ::close(std::exchange(pair.client, -1));
    }
    // The closing handshake runs in the kernel, on its own time.
    const auto gone = [&] {
      return std::all_of(std::begin(ends), std::end(ends),
                         [&](const EndFacts& e) { return sink_.sources.at(e.cookie).removed; });
    };
    for (int i = 0; i < 500 && !gone(); ++i) {
      query();
      if (!gone()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The closing FIN takes one sequence number, which the counters may include.
    for (const EndFacts& e : ends) {
      const auto& s = sink_.sources.at(e.cookie);
      EXPECT_TRUE(s.removed);
      ASSERT_TRUE(s.rx && s.tx);
      EXPECT_GE(*s.rx, e.received);
      EXPECT_LE(*s.rx, e.received + 1);
      EXPECT_GE(*s.tx, e.acked);
      EXPECT_LE(*s.tx, e.acked + 1);
    }
    if (!walking()) {
      EXPECT_EQ(feed_->work_done().walks, walks);
    }
    if (listener >= 0) ::close(listener);
  }
}

// ---- new sockets told by the kernel --------------------------------------------------------------

// The kernel's TCP state numbers.
constexpr std::uint8_t kTcpEstablished = 1;
constexpr std::uint8_t kTcpSynSent = 2;

// Waits until both ends have their connection fully open, so the kernel has told both.
bool wait_established(const LoopbackPair& pair) {
  for (int i = 0; i < 10'000; ++i) {
    bool open = true;
    for (const int fd : {pair.client, pair.server}) {
      tcp_info info{};
      socklen_t len = sizeof info;
      open = open && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == kTcpEstablished;
    }
    if (open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The feed in a namespace of its own, reading the kernel's own count of TCP opens.
class NetFeedToldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network_.why_not().empty()) GTEST_SKIP() << network_.why_not();
  }

  // Opens the feed and takes its first answer, the baseline; false (skipped) when it cannot start.
  bool open_feed(std::function<bool()> lost = {}, std::size_t look_up_most = 256) {
    sys::NetstatFeedOptions options;
    options.own_thread = false;
    options.look_up_most = look_up_most;
    options.owner_budget_ns = std::numeric_limits<std::int64_t>::max() / 2;  // search until found
    options.quiet_walk_ns = std::numeric_limits<std::int64_t>::max();        // however slowly the test runs
    options.open_records_lost = std::move(lost);
    auto opened = sys::open_netstat_feed(sink_, options);
    if (!opened) {
      why_ = opened.error();
      return false;
    }
    feed_ = std::move(opened).value();
    if (auto error = feed_->tcp_error()) {
      why_ = *error;
      return false;
    }
    query();
    return true;
  }

  void query() {
    feed_->query_all();
    feed_->step();
  }

  // Both ends as reported equal what the kernel tells their owner; the client end sent `bytes`,
  // which the server end received.
  void expect_counted(const LoopbackPair& pair, std::int64_t bytes) {
    for (const int fd : {pair.client, pair.server}) {
      const EndFacts facts = end_facts(fd);
      ASSERT_TRUE(sink_.sources.contains(facts.cookie)) << "fd " << fd;
      const auto& s = sink_.sources.at(facts.cookie);
      EXPECT_TRUE(s.added);
      EXPECT_EQ(s.rx, facts.received);
      EXPECT_EQ(s.tx, facts.acked);
      ASSERT_TRUE(s.owner);
      EXPECT_EQ(s.owner->pid, ::getpid());
    }
    EXPECT_EQ(sink_.sources.at(end_facts(pair.server).cookie).rx, bytes);
    // The acknowledged count may include the SYN's sequence number.
    const auto sent = sink_.sources.at(end_facts(pair.client).cookie).tx;
    ASSERT_TRUE(sent);
    EXPECT_GE(*sent, bytes);
    EXPECT_LE(*sent, bytes + 1);
  }

  PrivateNetwork network_;
  RecordingSink sink_;
  std::unique_ptr<sys::NetstatFeed> feed_;
  std::string why_;
};

// Connections opened after the feed started, both the connecting and the accepted end, of both
// families and more at once than one batch of look-ups, are found and counted exactly without a
// walk of the table.
TEST_F(NetFeedToldTest, NewConnectionsAreFoundWithoutAWalk) {
  if (!open_feed()) GTEST_SKIP() << "the socket-diagnostics feed cannot start here: " << why_;
  if (!feed_->work_done().opens_told) GTEST_SKIP() << "the kernel cannot tell new TCP sockets here (BPF)";
  query();  // settled: nothing opened since the first walk
  const auto start = feed_->work_done();

  const struct {
    const char* name;
    int family;
    std::size_t connections;
  } cases[] = {{"one IPv4 connection", AF_INET, 1}, {"one IPv6 connection", AF_INET6, 1}, {"many at once", AF_INET, 60}};
  std::vector<std::unique_ptr<LoopbackPair>> all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = feed_->work_done();
    std::vector<LoopbackPair*> pairs;
    for (std::size_t i = 0; i < c.connections; ++i) {
      auto& pair = all.emplace_back(std::make_unique<LoopbackPair>());
      if (!connect_loopback(*pair, c.family)) break;
      ASSERT_TRUE(wait_established(*pair));
      pairs.push_back(pair.get());
    }
    if (pairs.empty() && c.family == AF_INET6) continue;  // a machine without IPv6 loopback
    ASSERT_EQ(pairs.size(), c.connections);
    const std::size_t bytes = 100'000 + pairs.size();
    for (const LoopbackPair* pair : pairs) {
      transfer(*pair, bytes);
      wait_acknowledged(*pair);
    }
    query();
    for (const LoopbackPair* pair : pairs) expect_counted(*pair, static_cast<std::int64_t>(bytes));
    const auto after = feed_->work_done();
    EXPECT_EQ(after.walks, before.walks);
    EXPECT_EQ(after.look_ups, before.look_ups + 1);
  }
  EXPECT_EQ(feed_->work_done().walks, start.walks);
}

// A socket the kernel told only half (a connect still under way: the listener's queue is full, so
// the connecting end waits in SYN_SENT without its port told) is found by a walk.
TEST_F(NetFeedToldTest, ConnectStillUnderWayIsFoundByAWalk) {
  if (!open_feed()) GTEST_SKIP() << "the socket-diagnostics feed cannot start here: " << why_;
  if (!feed_->work_done().opens_told) GTEST_SKIP() << "the kernel cannot tell new TCP sockets here (BPF)";
  query();
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&a), sizeof a), -1);
  ASSERT_EQ(errno, EINPROGRESS);
  tcp_info info{};
  len = sizeof info;
  ASSERT_EQ(::getsockopt(waiting, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
  if (info.tcpi_state != kTcpSynSent) GTEST_SKIP() << "the connect was not held in SYN_SENT";

  const auto before = feed_->work_done();
  query();
  EXPECT_EQ(feed_->work_done().walks, before.walks + 1);
  const std::uint64_t cookie = end_facts(waiting).cookie;
  ASSERT_TRUE(sink_.sources.contains(cookie));
  ASSERT_TRUE(sink_.sources.at(cookie).owner);
  EXPECT_EQ(sink_.sources.at(cookie).owner->pid, ::getpid());
  EXPECT_TRUE(sink_.sources.contains(end_facts(queued).cookie));
  // Known now: read alone from then on.
  query();
  EXPECT_EQ(feed_->work_done().walks, before.walks + 1);
  EXPECT_FALSE(sink_.sources.at(cookie).removed);
  for (const int fd : {waiting, queued, listener}) ::close(fd);
}

// Where the kernel's records may have missed a socket (records lost, told by the test or by a
// ring too full for them) or are not read at all (the process files forced), new connections are
// found by a walk, with nothing missed.
TEST_F(NetFeedToldTest, WithoutWholeRecordsNewConnectionsAreFoundByAWalk) {
  const struct {
    const char* name;
    bool lost;
    bool forced;
    std::size_t more;   // connections opened besides the one counted, at once
    std::size_t short_lived;  // ... and opened and closed
  } cases[] = {{"records lost", true, false, 0, 0},
               {"process files forced", false, true, 0, 0},
               // Four records a connection and six a closed one, 88 bytes each: more than the
               // ring's 128 kB.
               {"ring overflowed", false, false, 300, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_ = RecordingSink{};
    feed_.reset();
    bool lost = false;
    if (c.forced) ::setenv("ONDACD_PROCESS_READER", "proc", 1);
    const bool opened = open_feed([&] { return lost; }, std::numeric_limits<std::size_t>::max());
    if (c.forced) ::unsetenv("ONDACD_PROCESS_READER");
    if (!opened) GTEST_SKIP() << "the socket-diagnostics feed cannot start here: " << why_;
    if (c.forced) {
      EXPECT_FALSE(feed_->work_done().opens_told);
    } else if (!feed_->work_done().opens_told) {
      GTEST_SKIP() << "the kernel cannot tell new TCP sockets here (BPF)";
    }
    query();
    const auto before = feed_->work_done();
    std::vector<LoopbackPair> more(c.more);
    for (auto& p : more) ASSERT_TRUE(connect_loopback(p));
    for (std::size_t i = 0; i < c.short_lived; ++i) {
      LoopbackPair p;
      ASSERT_TRUE(connect_loopback(p));
    }
    LoopbackPair pair;
    ASSERT_TRUE(connect_loopback(pair));
    ASSERT_TRUE(wait_established(pair));
    transfer(pair, 77'777);
    wait_acknowledged(pair);
    lost = c.lost;
    query();
    lost = false;
    expect_counted(pair, 77'777);
    for (const auto& p : more) {
      EXPECT_TRUE(sink_.sources.contains(end_facts(p.client).cookie));
      EXPECT_TRUE(sink_.sources.contains(end_facts(p.server).cookie));
    }
    EXPECT_EQ(feed_->work_done().walks, before.walks + 1);
  }
}

// ---- closing sockets told by the kernel -----------------------------------------------------------

// The kernel's record of a socket closing from CLOSE_WAIT's successor (LAST_ACK), to 10.1.2.3:443.
ondara_tcp_open close_record(std::uint64_t cookie, std::uint64_t received, std::uint64_t acked, std::uint32_t pid,
                             std::uint64_t start_ns) {
  ondara_tcp_open r{};
  r.cookie = cookie;
  r.family = AF_INET;
  r.remote[0] = 10;
  r.remote[1] = 1;
  r.remote[2] = 2;
  r.remote[3] = 3;
  r.remote_port = 443;
  r.local_port = 40000;
  r.old_state = 9;  // LAST_ACK
  r.new_state = 7;  // CLOSE
  r.bytes_received = received;
  r.bytes_acked = acked;
  r.owner_pid = pid;
  r.owner_start_ns = start_ns;
  return r;
}

TEST(TcpClosedParseTest, ClosesAndTheirOwners) {
  constexpr std::uint32_t kCounted = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 8) |
                                     (1u << 9) | (1u << 11);
  const auto base = close_record(77, 1000, 2000, 4242, 12'345'678'900);
  const auto closed = sys::parse::closed_socket(base, kCounted, 100, true);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->cookie, 77u);
  EXPECT_EQ(closed->rx, 1000);
  EXPECT_EQ(closed->tx, 2000);
  ASSERT_TRUE(closed->owner);
  EXPECT_EQ(closed->owner->pid, 4242);
  EXPECT_EQ(closed->owner->start_ticks, 1234u);  // as the process files give a start: whole ticks
  EXPECT_FALSE(closed->remote.v6);
  EXPECT_EQ(closed->remote.port, 443);
  EXPECT_EQ(closed->remote.address[0], 10);
  EXPECT_EQ(closed->remote.address[3], 3);
  EXPECT_EQ(closed->remote.address[4], 0);

  // Ticks that do not divide a second: the start is still the whole ticks elapsed.
  EXPECT_EQ(sys::parse::closed_socket(base, kCounted, 1024, true)->owner->start_ticks, 12'641u);
  // No owner where none was known, or where the record names another pid namespace's processes.
  auto ownerless = base;
  ownerless.owner_pid = 0;
  EXPECT_FALSE(sys::parse::closed_socket(ownerless, kCounted, 100, true)->owner);
  EXPECT_FALSE(sys::parse::closed_socket(base, kCounted, 100, false)->owner);
  // A count past a signed 64-bit integer is unreadable, not wrapped.
  auto huge = base;
  huge.bytes_received = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(sys::parse::closed_socket(huge, kCounted, 100, true)->rx);
  // IPv6: all 16 bytes.
  auto v6 = base;
  v6.family = AF_INET6;
  v6.remote[15] = 9;
  const auto closed6 = sys::parse::closed_socket(v6, kCounted, 100, true);
  ASSERT_TRUE(closed6);
  EXPECT_TRUE(closed6->remote.v6);
  EXPECT_EQ(closed6->remote.address[15], 9);

  // Not a close: an open, a listener closing, a close again.
  const struct {
    std::uint8_t from;
    std::uint8_t to;
  } others[] = {{7, 2}, {2, 1}, {10, 7}, {7, 7}, {6, 7}};
  for (const auto& o : others) {
    auto r = base;
    r.old_state = o.from;
    r.new_state = o.to;
    EXPECT_FALSE(sys::parse::closed_socket(r, kCounted, 100, true)) << int(o.from) << " -> " << int(o.to);
  }
}

// The feed over records the test writes itself (the kernel's sockets still come from its dumps):
// what a close record credits, and to whom.
class NetFeedCloseRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = netstat::FeedStats::start_with(
        [&](sys::NetstatSink& sink) -> Result<std::unique_ptr<sys::NetstatFeed>, std::string> {
          sys::NetstatFeedOptions options;
          options.own_thread = false;
          options.destroy_notices = false;
          options.owner_budget_ns = std::numeric_limits<std::int64_t>::max() / 2;  // search until found
          options.tcp_records = [this](std::vector<ondara_tcp_close>& out) {
            out.insert(out.end(), records_.begin(), records_.end());
            records_.clear();
            return !lost_;
          };
          options.udp_records = [this](std::vector<ondara_udp_user>& out) {
            out.insert(out.end(), udp_.begin(), udp_.end());
            udp_.clear();
          };
          auto opened = sys::open_netstat_feed(sink, options);
          if (opened) feed_ = opened->get();
          return opened;
        });
    if (!started) GTEST_SKIP() << "the socket-diagnostics feed cannot start here: " << started.error();
    stats_ = std::move(started).value();
    // This process's run, as a record names it.
    auto text = fileio_read("/proc/self/stat");
    auto fields = sys::parse::parse_stat(text);
    ASSERT_TRUE(fields);
    start_ticks_ = fields->starttime;
    start_ns_ = start_ticks_ * (1'000'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
  }

  static std::string fileio_read(const char* path) {
    std::string text(4096, '\0');
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const auto n = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }

  std::uint64_t mine() {
    stats_->start_query();
    feed_->step();
    auto bytes = stats_->bytes_by_pid();
    EXPECT_TRUE(bytes) << bytes.error().text();
    if (!bytes) return 0;
    auto it = bytes->find(static_cast<std::int32_t>(::getpid()));
    return it == bytes->end() ? 0 : it->second;
  }

  ondara_tcp_close mine_closed(std::uint64_t cookie, std::uint64_t received, std::uint64_t acked) const {
    return ondara_tcp_close{close_record(cookie, received, acked, static_cast<std::uint32_t>(::getpid()), start_ns_), {}};
  }

  // The close of a socket of run (pid, start) named `comm` (and `exe`), a child of pid 1.
  static ondara_tcp_close named_close(std::uint64_t cookie, std::uint64_t received, std::uint64_t acked,
                                      std::uint32_t pid, std::uint64_t start_ns, std::string_view comm,
                                      std::string_view exe = {}) {
    ondara_tcp_close r{close_record(cookie, received, acked, pid, start_ns), {}};
    r.owner.ppid = 1;
    comm.copy(r.owner.comm, sizeof r.owner.comm - 1);
    exe.copy(r.owner.exe_name, sizeof r.owner.exe_name - 1);
    return r;
  }

  std::vector<ondara_tcp_close> records_;
  std::vector<ondara_udp_user> udp_;
  bool lost_ = false;  // the records tell of a loss: the next query walks the table
  std::uint64_t start_ticks_ = 0;
  std::uint64_t start_ns_ = 0;
  sys::NetstatFeed* feed_ = nullptr;
  std::shared_ptr<netstat::FeedStats> stats_;
};

TEST_F(NetFeedCloseRecordsTest, ClosesCountTheirBytesOnceToTheirOwner) {
  // Closed before the first answer: part of what existed before it.
  records_.push_back(mine_closed(0xC105ED0001, 111, 222));
  EXPECT_EQ(mine(), 0u);

  // Opened and closed between two answers: the whole of it, for its owner and its peer; one
  // without a known owner is credited to nobody.
  stats_->set_host_detail(true);
  records_.push_back(mine_closed(0xC105ED0002, 700, 300));
  auto ownerless = mine_closed(0xC105ED0003, 5000, 5000);
  ownerless.socket.owner_pid = 0;
  records_.push_back(ownerless);
  EXPECT_EQ(mine(), 1000u);
  auto hosts = stats_->take_host_bytes();
  ASSERT_TRUE(hosts);
  // The rows for the records' peer: the machine's own connections (other tests running beside
  // this one) come from the dumps and may move bytes to other peers meanwhile.
  const auto at_peer = std::count_if(hosts->begin(), hosts->end(),
                                     [](const auto& row) { return row.first.remote_ip == "10.1.2.3"; });
  ASSERT_EQ(at_peer, 1);
  const auto it = hosts->find(PidAddress{static_cast<std::int32_t>(::getpid()), "10.1.2.3"});
  ASSERT_NE(it, hosts->end());
  EXPECT_EQ(it->second.bytes_in, 700u);
  EXPECT_EQ(it->second.bytes_out, 300u);

  // Read at an answer, then told closed: the rest alone. The walk of the same query (a loss was
  // told too) still lists both ends, as it may list a socket while it closes (the test keeps them
  // open): they do not come back as new sockets.
  LoopbackPair pair;
  ASSERT_TRUE(connect_loopback(pair));
  transfer(pair, 100'000);
  wait_acknowledged(pair);
  const std::uint64_t seen = mine();
  EXPECT_EQ(seen - 1000, static_cast<std::uint64_t>(sum_of_ends(pair)));
  for (const int fd : {pair.client, pair.server}) {
    const EndFacts e = end_facts(fd);
    records_.push_back(mine_closed(e.cookie, static_cast<std::uint64_t>(e.received) + 50,
                                   static_cast<std::uint64_t>(e.acked) + 60));
  }
  lost_ = true;
  const auto walks = feed_->work_done().walks;
  EXPECT_EQ(mine(), seen + 220);
  EXPECT_EQ(feed_->work_done().walks, walks + 1);
  lost_ = false;
  pair.close();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mine(), seen + 220);
}

// A pid no process holds now, for runs that have ended.
std::int32_t unused_pid() {
  for (std::int32_t pid = 4'000'000; pid > 300; pid -= 7919) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return pid;
  }
  return 0;
}

TEST_F(NetFeedCloseRecordsTest, RunsThatEndedAreGivenOnceWithTheirBytesAndNames) {
  EXPECT_EQ(mine(), 0u);  // the first answer
  const std::int32_t gone = unused_pid();
  ASSERT_NE(gone, 0);
  const auto pid = static_cast<std::uint32_t>(gone);
  const std::uint64_t tick_ns = 1'000'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  // Two connections of a short run, and one of a long-named run that held the same pid later.
  records_.push_back(named_close(0xDE9A0001, 40'000, 1'000, pid, 500 * tick_ns, "curl"));
  records_.push_back(named_close(0xDE9A0002, 10'000, 0, pid, 500 * tick_ns, "curl"));
  records_.push_back(named_close(0xDE9A0003, 7, 3, pid, 900 * tick_ns, "ondac_storage_t", "ondac_storage_tests"));
  // A run whose bytes were all before the first answer, and one without a name.
  records_.push_back(named_close(0xDE9A0004, 0, 0, pid + 1, 950 * tick_ns, "idle"));
  records_.push_back(ondara_tcp_close{close_record(0xDE9A0005, 64, 64, pid + 2, 960 * tick_ns), {}});
  mine();
  auto departed = stats_->take_departed();
  std::sort(departed.begin(), departed.end(),
            [](const DepartedRun& a, const DepartedRun& b) { return a.start_abstime < b.start_abstime; });
  const std::vector<DepartedRun> want{
      {gone, 500, 1, "curl", 51'000},
      {gone, 900, 1, "ondac_storage_tests", 10},
      {gone + 2, 960, 0, "", 128},
  };
  EXPECT_EQ(departed, want);
  EXPECT_TRUE(stats_->take_departed().empty());  // each once
  mine();
  EXPECT_TRUE(stats_->take_departed().empty());
  auto bytes = stats_->bytes_by_pid();
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(bytes->contains(gone));
}

// Runs told taking UDP ports are given as seen using UDP alone while they own no TCP socket, until
// they end; a run that owned a TCP socket too is measured.
TEST_F(NetFeedCloseRecordsTest, RunsThatTookUdpPortsAloneAreGivenUntilTheyEnd) {
  EXPECT_EQ(mine(), 0u);  // the first answer
  EXPECT_TRUE(feed_->work_done().udp_users_told);
  const std::int32_t gone = unused_pid();
  ASSERT_NE(gone, 0);
  const std::uint64_t tick_ns = 1'000'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  const auto me = static_cast<std::uint32_t>(::getpid());
  udp_.push_back({me, 0, start_ns_});
  udp_.push_back({me, 0, start_ns_});  // told again: given once
  mine();
  const UncountedRun self{static_cast<std::int32_t>(me), start_ticks_};
  EXPECT_EQ(stats_->uncounted_runs(), std::vector<UncountedRun>{self});

  // A run that ended: given no more once its end is told (at the query after).
  udp_.push_back({static_cast<std::uint32_t>(gone), 0, 700 * tick_ns});
  mine();
  EXPECT_EQ(stats_->uncounted_runs(), std::vector<UncountedRun>{self});

  // A TCP socket of its own: measured, in part at least.
  records_.push_back(mine_closed(0x0D9A0001, 100, 50));
  EXPECT_EQ(mine(), 150u);
  EXPECT_TRUE(stats_->uncounted_runs().empty());
}

// A run's name as its closes told it, in their order: a close told with the cut kernel name alone
// (the socket closed as the process exited, with its executable out of reach) keeps the full name
// an earlier close gave the run; a run that has exec'd another program is named by it.
TEST_F(NetFeedCloseRecordsTest, ARunKeepsTheFullNameAnEarlierCloseGaveIt) {
  EXPECT_EQ(mine(), 0u);  // the first answer
  const std::int32_t gone = unused_pid();
  ASSERT_NE(gone, 0);
  const std::uint64_t tick_ns = 1'000'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  struct Close {
    std::string_view comm;
    std::string_view exe;
  };
  struct Case {
    const char* what;
    std::vector<Close> closes;
    std::string name;
  };
  const std::vector<Case> cases{
      {"closed at exit after a close that named it",
       {{"fetcher-with-a-", "fetcher-with-a-long-name"}, {"fetcher-with-a-", ""}},
       "fetcher-with-a-long-name"},
      {"closed at exit alone", {{"fetcher-with-a-", ""}}, "fetcher-with-a-"},
      {"exec'd a short-named program", {{"fetcher-with-a-", "fetcher-with-a-long-name"}, {"curl", ""}}, "curl"},
      {"exec'd a long-named program",
       {{"fetcher-with-a-", "fetcher-with-a-long-name"}, {"another-long-na", ""}},
       "another-long-na"},
      {"named later", {{"fetcher-with-a-", ""}, {"fetcher-with-a-", "fetcher-with-a-long-name"}},
       "fetcher-with-a-long-name"},
  };
  std::uint64_t cookie = 0xFE7C0000;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const Close& c : cases[i].closes) {
      records_.push_back(named_close(++cookie, 1000, 10, static_cast<std::uint32_t>(gone),
                                     (500 + i) * tick_ns, c.comm, c.exe));
    }
  }
  mine();
  const auto departed = stats_->take_departed();
  ASSERT_EQ(departed.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto it = std::find_if(departed.begin(), departed.end(),
                                 [&](const DepartedRun& r) { return r.start_abstime == 500 + i; });
    ASSERT_NE(it, departed.end()) << cases[i].what;
    EXPECT_EQ(it->name, cases[i].name) << cases[i].what;
  }
}

// A process that connects, sends and exits between two answers (a download by curl, say): the
// kernel's record of its close names it, and once it has ended it is given with its bytes, its
// parent and its full name (a forked test binary's kernel name is cut at 15 bytes). Its socket is
// closed by its own call, or by the kernel as it exits (`at_exit`), when the process has let go
// of its memory map and so of the executable the full name is read from.
class NetFeedEndedRunTest : public NetFeedLiveTest {
 protected:
  void expect_given(bool at_exit);
};

void NetFeedEndedRunTest::expect_given(bool at_exit) {
  const auto why = start(true);
  ASSERT_FALSE(why) << *why;
  if (!feed_->work_done().closes_told) GTEST_SKIP() << "the kernel cannot tell closing TCP sockets here (BPF)";
  mine();
  (void)stats_->take_departed();

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len), 0);
  constexpr std::size_t kSent = 300'000;
  static char chunk[16384];
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    for (std::size_t sent = 0; sent < kSent;) {
      const auto n = ::write(fd, chunk, std::min(sizeof chunk, kSent - sent));
      if (n <= 0) ::_exit(3);
      sent += static_cast<std::size_t>(n);
    }
    if (!at_exit) ::close(fd);
    ::_exit(0);
  }
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_GE(server, 0);
  std::size_t received = 0;
  while (true) {
    const auto n = ::read(server, chunk, sizeof chunk);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  ::close(server);
  EXPECT_EQ(received, kSent);
  // Its start, read while it waits to be reaped.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  std::string stat(4096, '\0');
  {
    const std::string path = "/proc/" + std::to_string(child) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto n = ::read(fd, stat.data(), stat.size());
    ::close(fd);
    stat.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  const auto fields = sys::parse::parse_stat(stat);
  ASSERT_TRUE(fields);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<DepartedRun> runs;
  for (int i = 0; i < 500; ++i) {
    mine();
    auto more = stats_->take_departed();
    runs.insert(runs.end(), more.begin(), more.end());
    if (std::any_of(runs.begin(), runs.end(), [&](const DepartedRun& r) { return r.pid == child; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto it = std::find_if(runs.begin(), runs.end(), [&](const DepartedRun& r) { return r.pid == child; });
  ASSERT_NE(it, runs.end()) << "the child's run was never given";
  EXPECT_EQ(it->start_abstime, fields->starttime);
  EXPECT_EQ(it->ppid, ::getpid());
  EXPECT_EQ(it->name, "ondac_platform_tests");
  // What it sent, and at most the sequence numbers its SYN, its FIN and the peer's FIN take.
  EXPECT_GE(it->bytes, kSent);
  EXPECT_LE(it->bytes, kSent + 3);
  EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [&](const DepartedRun& r) { return r.pid == child; }), 1);
}

// A process that uses UDP alone (over loopback) is told by the kernel as it takes its port, and
// given as seen using UDP alone until it ends: one that sends datagrams, and one that binds its
// port and only receives (it never sends, so nothing on the send path tells of it).
TEST_F(NetFeedLiveTest, AProcessUsingUdpAloneIsGivenUntilItEnds) {
  if (!feed_->work_done().udp_users_told) GTEST_SKIP() << "the kernel cannot tell runs taking UDP ports here (BPF)";
  mine();
  for (const bool receives : {false, true}) {
    SCOPED_TRACE(receives ? "a receiver" : "a sender");
    // The test's end of the exchange: it receives from the sender, or sends to the receiver.
    const int own = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(own, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    ASSERT_EQ(::bind(own, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(own, reinterpret_cast<sockaddr*>(&address), &len), 0);
    int hold[2];
    int bound[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(bound, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(hold[1]);
      ::close(bound[0]);
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      if (fd < 0) ::_exit(2);
      if (receives) {
        sockaddr_in mine{};
        mine.sin_family = AF_INET;
        mine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t mine_len = sizeof mine;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&mine), sizeof mine) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0 ||
            ::write(bound[1], &mine.sin_port, sizeof mine.sin_port) != sizeof mine.sin_port) {
          ::_exit(3);
        }
        char got[16];
        if (::recv(fd, got, sizeof got, 0) <= 0) ::_exit(4);
      } else {
        const char datagram[] = "ondara";
        if (::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
          ::_exit(5);
        }
      }
      char end = 0;
      (void)::read(hold[0], &end, 1);  // until the test lets it go
      ::_exit(0);
    }
    ::close(hold[0]);
    ::close(bound[1]);
    char got[16];
    if (receives) {
      sockaddr_in to = address;
      ASSERT_EQ(::read(bound[0], &to.sin_port, sizeof to.sin_port), static_cast<ssize_t>(sizeof to.sin_port));
      const char datagram[] = "ondara";
      ASSERT_GT(::sendto(own, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    } else {
      ASSERT_GT(::recv(own, got, sizeof got, 0), 0);
    }
    ::close(own);
    ::close(bound[0]);
    std::string stat(4096, '\0');
    {
      const std::string path = "/proc/" + std::to_string(child) + "/stat";
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const auto n = ::read(fd, stat.data(), stat.size());
      ::close(fd);
      stat.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    const auto fields = sys::parse::parse_stat(stat);
    ASSERT_TRUE(fields);
    const UncountedRun run{child, fields->starttime};
    const auto given = [&] {
      const auto runs = stats_->uncounted_runs();
      return std::find(runs.begin(), runs.end(), run) != runs.end();
    };
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
      mine();
      seen = given();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(seen) << "the child's run was never given";
    ::close(hold[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    mine();
    EXPECT_FALSE(given()) << "an ended run is given no more";
  }
}

TEST_F(NetFeedEndedRunTest, AProcessThatEndedBetweenTwoAnswersIsGivenWithItsNameAndBytes) { expect_given(false); }

TEST_F(NetFeedEndedRunTest, AProcessWhoseSocketClosedAsItExitedKeepsItsFullName) { expect_given(true); }

}  // namespace
}  // namespace ondac::platform
