// The providers' own logic over in-memory values: the executable-path cache, thread mapping,
// names, argument splitting and socket texts.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <limits>

#include "macos/args.hpp"
#include "macos/connection.hpp"
#include "macos/files.hpp"
#include "macos/process.hpp"
#include "sys/mul_div.hpp"

namespace ondac::platform {
namespace {

TEST(ExecutablePathsTest, PidReuseAndExecReadThePathAgain) {
  ExecutablePaths paths;
  const ExecutableIdentity first{100, "bash", {1, 2}};
  paths.store(42, first, "/usr/bin/bash");
  EXPECT_EQ(paths.lookup(42, first), "/usr/bin/bash");
  // Same pid, another run.
  EXPECT_FALSE(paths.lookup(42, ExecutableIdentity{200, "bash", {1, 2}}));
  // Same run after exec: new short name and executable.
  EXPECT_FALSE(paths.lookup(42, ExecutableIdentity{100, "python3", {1, 9}}));
  // Exec of a program with the same short name still changes the executable.
  EXPECT_FALSE(paths.lookup(42, ExecutableIdentity{100, "bash", {1, 3}}));
  paths.store(42, ExecutableIdentity{200, "sleep", {1, 5}}, "/usr/bin/sleep");
  EXPECT_EQ(paths.lookup(42, ExecutableIdentity{200, "sleep", {1, 5}}), "/usr/bin/sleep");
  paths.store(7, first, "/x");
  paths.retain_live({7});
  EXPECT_EQ(paths.size(), 1u);
  EXPECT_FALSE(paths.lookup(42, ExecutableIdentity{200, "sleep", {1, 5}}));
}

// a × b ÷ c whether or not the product fits in 64 bits; a quotient that does not fit, or c = 0,
// saturates.
TEST(MulDivTest, ExactOnBothSidesOfA64BitProduct) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t a, b, c, want;
  };
  const Case cases[] = {
      {0, 100, 1'000'000'000u, 0},
      {1'999'999'999u, 100, 1'000'000'000u, 199},                        // truncates
      {kMax / 100, 100, 100, kMax / 100},                                 // product just fits
      {kMax / 100 + 1, 100, 100, kMax / 100 + 1},                         // just over: 128 bits
      {kMax, kMax, kMax, kMax},                                           // large product, fitting quotient
      {1ull << 40, 1ull << 40, 1ull << 20, 1ull << 60},
      {kMax, 2, 1, kMax},                                                 // quotient too large
      {5, 7, 0, kMax},                                                    // no divisor
  };
  for (const auto& c : cases) EXPECT_EQ(sys::mul_div(c.a, c.b, c.c), c.want) << c.a << " " << c.b << " " << c.c;
}

// A refused link is not asked again on every pass of the same run, executable and owner, but is
// asked once in a while (the reader's rights may change), and at once for another run, after exec
// or when the process changed its owner.
TEST(ExecutablePathsTest, ARefusedLinkIsAskedAgainRarelyAndForEveryNewExecutableOrOwner) {
  ExecutablePaths paths;
  const ExecutableIdentity run{100, "init", {1, 2}};
  const std::optional<std::uint32_t> root = 0;
  EXPECT_FALSE(paths.refused(1, run.start_abstime, run.short_name, run.executable_id, root));
  paths.store_refused(1, run, root);
  EXPECT_FALSE(paths.lookup(1, run));  // a refusal is no path
  int asked = 0;
  for (std::uint32_t look = 0; look < 3 * ExecutablePaths::kAskRefusedEvery; ++look) {
    if (!paths.refused(1, run.start_abstime, run.short_name, run.executable_id, root)) ++asked;
  }
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(paths.refused(1, 200, "init", {1, 2}, root));     // the pid's next run
  EXPECT_FALSE(paths.refused(1, 100, "init", {1, 3}, root));     // after exec
  EXPECT_FALSE(paths.refused(1, 100, "systemd", {1, 2}, root));  // renamed
  EXPECT_FALSE(paths.refused(1, 100, "init", {1, 2}, 1000u));    // dropped to another user
  EXPECT_FALSE(paths.refused(1, 100, "init", {1, 2}, std::nullopt));
  paths.store(1, run, "/sbin/init");  // readable after all
  EXPECT_FALSE(paths.refused(1, run.start_abstime, run.short_name, run.executable_id, root));
  EXPECT_EQ(paths.lookup(1, run), "/sbin/init");
}

// Pids met in and out of order, added between others, pruned against a pass's sorted list:
// every entry stays reachable with its own value and the vector stays ascending.
TEST(PidTableTest, LookupsInsertsAndPruningAgree) {
  PidTable<int> table;
  for (const std::int32_t pid : {10, 20, 30, 40}) table[pid] = pid * 2;
  table[25] = 50;  // between two others
  table[5] = 10;   // before all
  // In order, then backwards, then skipping: the hint never hides an entry.
  for (const std::int32_t pid : {5, 10, 20, 25, 30, 40, 40, 30, 10, 5, 25}) {
    ASSERT_NE(table.find(pid), nullptr) << pid;
    EXPECT_EQ(*table.find(pid), pid * 2);
  }
  for (const std::int32_t pid : {0, 6, 21, 26, 41}) EXPECT_EQ(table.find(pid), nullptr) << pid;
  table.retain_sorted({1, 10, 25, 26, 40, 99});
  EXPECT_EQ(table.size(), 3u);
  for (const std::int32_t pid : {5, 20, 30}) EXPECT_EQ(table.find(pid), nullptr) << pid;
  for (const std::int32_t pid : {10, 25, 40}) EXPECT_EQ(*table.find(pid), pid * 2);
  table.retain_sorted({});
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table[7], 0);  // value-initialised
}

TEST(DisplayNameTest, LongNamesComeFromTheExecutable) {
  struct Case {
    std::string comm;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"bash", "/usr/bin/bash", "bash"},
      {"a-very-long-pro", "/opt/a-very-long-program-name", "a-very-long-program-name"},
      {"a-very-long-pro", "/opt/a-very-long-program-name (deleted)", "a-very-long-program-name"},
      {"a-very-long-pro", "/opt/other", "a-very-long-pro"},  // renamed itself: keep its own name
      {"a-very-long-pro", "", "a-very-long-pro"},
      {"short", "/usr/bin/shorter-name", "short"},  // not cut, so not replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comm + " " + c.path);
    EXPECT_EQ(process::display_name(c.comm, c.path), c.want);
  }
}

// One run's readings in order, each with what that pass read of the executable: a full name once
// found stays while nothing of the executable reads, and only for that run under that short name.
// An executable read that the short name is not cut from names the run by its short name, as a
// first reading does (a daemon started then gives a live run the same name as one running since).
TEST(RunNamesTest, AFullNameStaysWithItsRun) {
  struct Step {
    std::int32_t pid;
    std::uint64_t start;
    std::string comm;
    std::string executable;  // the link's path, the kernel's file name, or nothing
    std::string want;
  };
  const Step steps[] = {
      {10, 100, "ondac_storage_t", "", "ondac_storage_t"},  // nothing known yet
      {10, 100, "ondac_storage_t", "ondac_storage_tests", "ondac_storage_tests"},  // the kernel's name
      {10, 100, "ondac_storage_t", "", "ondac_storage_tests"},                     // kept
      {10, 100, "ondac_storage_t", "/usr/bin/ondac_storage_tests (deleted)", "ondac_storage_tests"},
      {10, 100, "ondac_storage_t", "/usr/bin/other", "ondac_storage_t"},  // nothing it is cut from
      {10, 100, "ondac_storage_t", "", "ondac_storage_t"},                // as last known
      {10, 100, "ondac_storage_t", "/usr/bin/ondac_storage_tests", "ondac_storage_tests"},
      {11, 100, "ondac_storage_t", "", "ondac_storage_t"},                    // another pid
      {10, 200, "ondac_storage_t", "", "ondac_storage_t"},                    // the pid's next run
      {10, 200, "ondac_storage_t", "/opt/ondac_storage_tool", "ondac_storage_tool"},
      {10, 200, "ondac_storage_t", "", "ondac_storage_tool"},
      {10, 200, "python3", "", "python3"},  // an exec: the short name changed
      {10, 200, "bash", "/usr/bin/bash", "bash"},
  };
  RunNames names;
  std::string out = "left from before";
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.pid) + " " + std::to_string(s.start) + " " + s.comm + " " + s.executable);
    names.name_into(out, s.pid, s.start, s.comm, s.executable);
    EXPECT_EQ(out, s.want);
  }
  names.name_into(out, 10, 300, "ondac_storage_t", "ondac_storage_tests");
  ASSERT_NE(names.find(10, "ondac_storage_t"), nullptr);
  EXPECT_EQ(*names.find(10, "ondac_storage_t"), "ondac_storage_tests");
  EXPECT_EQ(names.find(10, "ondac_storage"), nullptr);
  names.retain_sorted({11});
  EXPECT_EQ(names.find(10, "ondac_storage_t"), nullptr);
}

TEST(ThreadSampleTest, MapsStatesAndUsage) {
  const auto base = timebase();
  const std::uint64_t ticks_per_second = base.denominator * 1'000'000'000 / base.numerator;
  struct Case {
    char state;
    ThreadRunState want;
  };
  const Case cases[] = {{'R', ThreadRunState::Running},         {'S', ThreadRunState::Waiting},
                        {'I', ThreadRunState::Waiting},         {'D', ThreadRunState::Uninterruptible},
                        {'T', ThreadRunState::Stopped},         {'t', ThreadRunState::Stopped},
                        {'Z', ThreadRunState::Halted},          {'X', ThreadRunState::Halted},
                        {'W', ThreadRunState::Unknown}};
  for (const auto& c : cases) {
    sys::ThreadStat t;
    t.state = c.state;
    EXPECT_EQ(thread_sample(t, std::nullopt, 0, 0).run_state, c.want) << c.state;
  }

  sys::ThreadStat t;
  t.tid = 77;
  t.comm = "worker";
  t.state = 'R';
  t.user_ticks = ticks_per_second;      // 1 s
  t.system_ticks = ticks_per_second;    // 1 s
  t.priority = 25;
  t.start_ticks = 10 * ticks_per_second;
  // First reading: the lifetime average, 2 s of CPU over an age of 4 s.
  auto first = thread_sample(t, std::nullopt, 0, 14 * ticks_per_second);
  EXPECT_EQ(first.tid, 77u);
  EXPECT_EQ(first.user_time_ns, 1'000'000'000u);
  EXPECT_DOUBLE_EQ(first.cpu_usage_pct, 50.0);
  EXPECT_EQ(first.base_priority, 25);
  EXPECT_EQ(first.current_priority, 25);
  EXPECT_EQ(first.qos_band, ThreadQosBand::Unspecified);
  EXPECT_FALSE(first.idle);
  // Later: 0.5 s of CPU in 2 s since the last reading.
  auto later = thread_sample(t, 1'500'000'000u, 2'000'000'000, 14 * ticks_per_second);
  EXPECT_DOUBLE_EQ(later.cpu_usage_pct, 25.0);
  // A thread whose count went back (it cannot, but a reused id could) reads 0, not a wrap.
  EXPECT_DOUBLE_EQ(thread_sample(t, 9'000'000'000u, 1'000'000'000, 0).cpu_usage_pct, 0.0);
}

TEST(ArgsTest, SplitsAtZeroBytes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(args::split_arguments(std::string_view("bash\0-l\0", 8)), (V{"bash", "-l"}));
  EXPECT_EQ(args::split_arguments(std::string_view("a\0\0b\0", 5)), (V{"a", "", "b"}));
  EXPECT_EQ(args::split_arguments("rewritten title"), (V{"rewritten title"}));
  EXPECT_EQ(args::split_arguments(std::string_view("x\xff\0", 3)), (V{"x\xEF\xBF\xBD"}));
}

sys::InetSocket socket(sys::SocketProtocol protocol, std::uint8_t state, const char* local, std::uint16_t lport,
                       const char* remote, std::uint16_t rport, std::uint64_t inode = 1) {
  sys::InetSocket s;
  s.protocol = protocol;
  s.state = state;
  const bool v6 = std::string_view(local).find(':') != std::string_view::npos;
  s.family = v6 ? sys::SocketFamily::Inet6 : sys::SocketFamily::Inet4;
  inet_pton(v6 ? AF_INET6 : AF_INET, local, s.local.data());
  inet_pton(v6 ? AF_INET6 : AF_INET, remote, s.remote.data());
  s.local_port = lport;
  s.remote_port = rport;
  s.inode = inode;
  return s;
}

TEST(SocketTextTest, EndpointsAndStates) {
  using P = sys::SocketProtocol;
  struct Case {
    sys::InetSocket s;
    std::string want;
  };
  const Case cases[] = {
      {socket(P::Tcp, 10, "0.0.0.0", 8080, "0.0.0.0", 0), "TCP listen *:8080"},
      {socket(P::Tcp, 10, "127.0.0.1", 8765, "0.0.0.0", 0), "TCP listen 127.0.0.1:8765"},
      {socket(P::Tcp, 1, "10.0.0.2", 50000, "93.184.216.34", 443),
       "TCP 10.0.0.2:50000 \u2192 93.184.216.34:443 Established"},
      {socket(P::Tcp, 8, "::1", 5000, "::1", 6000), "TCP ::1:5000 \u2192 ::1:6000 CloseWait"},
      {socket(P::Tcp, 12, "1.1.1.1", 1, "2.2.2.2", 2), "TCP 1.1.1.1:1 \u2192 2.2.2.2:2 SynReceived"},
      {socket(P::Tcp, 7, "1.1.1.1", 1, "2.2.2.2", 2), "TCP 1.1.1.1:1 \u2192 2.2.2.2:2 Closed"},
      {socket(P::Udp, 7, "0.0.0.0", 5353, "224.0.0.251", 0), "UDP listen *:5353"},
      {socket(P::Udp, 1, "10.0.0.2", 40000, "1.1.1.1", 53), "UDP 10.0.0.2:40000 \u2192 1.1.1.1:53"},
      {socket(P::Tcp, 1, "::", 22, "::ffff:10.0.0.9", 51000), "TCP *:22 \u2192 ::ffff:10.0.0.9:51000 Established"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(files::socket_text(c.s), c.want);
  }
}

TEST(TcpStateTest, KernelNumbering) {
  const TcpState want[] = {TcpState::Closed,   TcpState::Established, TcpState::SynSent,   TcpState::SynReceived,
                           TcpState::FinWait1, TcpState::FinWait2,    TcpState::TimeWait,  TcpState::Closed,
                           TcpState::CloseWait, TcpState::LastAck,    TcpState::Listen,    TcpState::Closing,
                           TcpState::SynReceived, TcpState::Closed};
  for (std::uint8_t n = 0; n < 14; ++n) EXPECT_EQ(tcp_state_from_kernel(n), want[n]) << int(n);
}

TEST(ConnectionsTest, KeepsConnectedSocketsInDescriptorOrder) {
  using P = sys::SocketProtocol;
  const std::vector<sys::InetSocket> table{
      socket(P::Tcp, 10, "127.0.0.1", 8765, "0.0.0.0", 0, 1),          // listening: skipped
      socket(P::Tcp, 1, "127.0.0.1", 40000, "127.0.0.1", 8765, 2),     // connected
      socket(P::Udp, 7, "0.0.0.0", 5353, "0.0.0.0", 0, 3),             // unconnected UDP: skipped
      socket(P::Udp, 1, "10.0.0.2", 41000, "1.1.1.1", 0, 4),           // remote port 0: skipped
      socket(P::Udp, 1, "10.0.0.2", 42000, "1.1.1.1", 53, 5),          // connected UDP
      socket(P::Tcp, 6, "::1", 1, "::", 0, 6),                          // no remote: skipped
      socket(P::Tcp, 6, "::ffff:127.0.0.1", 1, "::ffff:127.0.0.1", 9, 7),
  };
  const auto got = connection::connections_of({7, 5, 2, 1, 3, 4, 6, 2, 99}, table);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].remote_ip, "::ffff:127.0.0.1");
  EXPECT_EQ(got[0].state, TcpState::TimeWait);
  EXPECT_EQ(got[1].protocol, NetProtocol::Udp);
  EXPECT_EQ(got[1].state, TcpState::Established);
  EXPECT_EQ(got[1].remote_port, 53);
  EXPECT_EQ(got[2].remote_port, 8765);
  EXPECT_EQ(got[2].local_port, 40000);
  EXPECT_EQ(got[3], got[2]);  // a socket behind two descriptors is listed twice
}

}  // namespace
}  // namespace ondac::platform
