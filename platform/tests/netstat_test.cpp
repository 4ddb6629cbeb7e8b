// The traffic totals over a scripted feed: baselines, crediting, per-host attribution, the reading
// states and the health of the counters.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "macos/netstat.hpp"

namespace ondac::platform::netstat {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// A feed whose deliveries the test makes itself through the sink.
class ScriptedFeed final : public sys::NetstatFeed {
 public:
  std::optional<std::string> tcp;
  std::optional<std::string> udp;
  int queries = 0;
  int* query_counter = nullptr;
  std::function<void()> on_query;  // the feed's answer, made as the query is asked
  std::vector<std::uint64_t> asked;

  std::optional<std::string> tcp_error() const override { return tcp; }
  std::optional<std::string> udp_error() const override { return udp; }
  std::uint64_t query_all() override {
    ++queries;
    if (query_counter) ++*query_counter;
    if (on_query) on_query();
    return static_cast<std::uint64_t>(queries);
  }
  // Every query asked is answered by the next completion the test makes.
  std::uint64_t queries_answered() const override { return static_cast<std::uint64_t>(queries); }
  void query_description(std::uint64_t source) override { asked.push_back(source); }
  void step() override {}
};

sys::NetRemote v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  sys::NetRemote r;
  r.address = {a, b, c, d};
  r.port = port;
  return r;
}

sys::NetRemote v6(std::array<std::uint8_t, 16> address, std::uint16_t port) {
  sys::NetRemote r;
  r.v6 = true;
  r.address = address;
  r.port = port;
  return r;
}

class NetTotalsTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(std::optional<std::string> tcp = std::nullopt) {
    auto started = FeedStats::start_with(
        [&](sys::NetstatSink& sink) -> Result<std::unique_ptr<sys::NetstatFeed>, std::string> {
          auto fake = std::make_unique<ScriptedFeed>();
          fake->tcp = tcp;
          sink_ = &sink;
          feed_ = fake.get();
          return std::unique_ptr<sys::NetstatFeed>(std::move(fake));
        },
        [this] {
          if (clock_fails_) throw std::runtime_error("clock");
          return now_;
        });
    ASSERT_TRUE(started);
    stats_ = std::move(started).value();
  }

  // One answered query: the counts given, then the completion.
  void query(std::initializer_list<std::tuple<std::uint64_t, std::int64_t, std::int64_t>> counts) {
    stats_->start_query();
    for (const auto& [source, rx, tx] : counts) sink_->counts(source, rx, tx);
    sink_->query_done();
  }

  void add(std::uint64_t source) { sink_->source_added(source); }
  void owner(std::uint64_t source, std::int32_t pid, std::uint64_t start = 1) {
    sink_->described(source, std::nullopt, sys::NetOwner{pid, start});
  }

  std::map<std::int32_t, std::uint64_t> bytes() {
    auto b = stats_->bytes_by_pid();
    EXPECT_TRUE(b) << b.error().text();
    return b ? *b : std::map<std::int32_t, std::uint64_t>{};
  }

  std::int64_t now_ = 1000 * kSecond;
  bool clock_fails_ = false;
  sys::NetstatSink* sink_ = nullptr;
  ScriptedFeed* feed_ = nullptr;
  std::shared_ptr<FeedStats> stats_;
};

TEST_F(NetTotalsTest, PreExistingSourcesCountOnlyLaterGrowthAndNewOnesEverything) {
  EXPECT_EQ(feed_->queries, 1);  // the first query comes with the start
  // Existing before the first answer: a baseline.
  add(1);
  sink_->counts(1, 5000, 7000);
  sink_->query_done();
  owner(1, 10);
  EXPECT_EQ(bytes()[10], 0u);
  query({{1, 5100, 7000}});
  EXPECT_EQ(bytes()[10], 100u);

  // Opened later, counted before its owner was known: all of it, once.
  add(2);
  query({{2, 300, 200}});
  EXPECT_FALSE(bytes().contains(20));
  owner(2, 20);
  EXPECT_EQ(bytes()[20], 500u);
  owner(2, 21);  // a second owner is ignored
  query({{2, 300, 250}});
  EXPECT_EQ(bytes()[20], 550u);
  EXPECT_FALSE(bytes().contains(21));

  // Counters that go down credit nothing; growth from the lower values counts.
  query({{2, 100, 100}});
  EXPECT_EQ(bytes()[20], 550u);
  query({{2, 150, 100}});
  EXPECT_EQ(bytes()[20], 600u);

  // Negative counters read as 0: a reset.
  query({{2, -5, 0}, {2, 10, 0}});
  EXPECT_EQ(bytes()[20], 610u);

  // Removal keeps what was credited.
  sink_->removed(2);
  EXPECT_EQ(bytes()[20], 610u);
}

TEST_F(NetTotalsTest, SocketClosingBeforeItsOwnerIsKnownIsNeverCredited) {
  sink_->query_done();
  add(5);
  query({{5, 40'000, 60'000}});
  EXPECT_EQ(feed_->asked, std::vector<std::uint64_t>{5});  // its owner is asked for after the answer
  sink_->removed(5);
  query({});
  EXPECT_TRUE(bytes().empty());
}

// A pid reused by a new process must not hand the new run the bytes of the old one.
TEST_F(NetTotalsTest, EachRunOfAPidHasItsOwnTotal) {
  sink_->query_done();
  add(1);
  owner(1, 100, /*start=*/50);
  query({{1, 400'000, 600'000}});
  EXPECT_EQ(bytes()[100], 1'000'000u);

  struct Case {
    const char* name;
    bool run_ended_reported;
  };
  for (const Case c : {Case{"ended run reported", true}, Case{"new run seen first", false}}) {
    SCOPED_TRACE(c.name);
    const std::uint64_t old_start = c.run_ended_reported ? 50 : 70;
    const std::uint64_t new_start = old_start + 20;
    if (c.run_ended_reported) {
      sink_->removed(1);
      sink_->run_ended(sys::NetOwner{100, old_start});
      EXPECT_FALSE(bytes().contains(100));
    }
    // The second run's first sample: only its own bytes.
    const std::uint64_t source = 10 + new_start;
    add(source);
    query({{source, 30, 20}});
    owner(source, 100, new_start);
    EXPECT_EQ(bytes()[100], 50u);
    // An ended run's socket still held elsewhere adds nothing to the new run; a report that an
    // earlier run ended leaves the current one.
    if (!c.run_ended_reported) {
      query({{1, 500'000, 600'000}, {source, 30, 20}});
      EXPECT_EQ(bytes()[100], 50u);
    }
    sink_->run_ended(sys::NetOwner{100, old_start});
    EXPECT_EQ(bytes()[100], 50u);
  }
}

TEST_F(NetTotalsTest, ReadingStatesAndTheUnansweredQuery) {
  auto read_error = [&] {
    auto b = stats_->bytes_by_pid();
    return b ? std::string() : b.error().text();
  };
  EXPECT_EQ(read_error(), "system error: no network statistics reading yet");
  sink_->query_done();
  EXPECT_EQ(read_error(), "");

  stats_->start_query();
  now_ += 10 * kSecond;
  stats_->start_query();  // keeps the older start
  now_ += 20 * kSecond;
  EXPECT_EQ(read_error(), "");  // exactly 30 s still reads
  now_ += kSecond / 2;
  EXPECT_EQ(read_error(), "system error: network statistics query unanswered for 30.5s");
  sink_->query_done();
  EXPECT_EQ(read_error(), "");
}

// A reading asked for now is waited for until its own answer: one that answered an earlier query
// does not do, and the counts of its answer are in when the wait ends.
TEST_F(NetTotalsTest, AReadingAskedForNowWaitsForItsOwnAnswer) {
  sink_->query_done();  // the first query's answer
  add(1);
  owner(1, 10);
  EXPECT_FALSE(stats_->read_now(std::chrono::milliseconds(1)));
  EXPECT_EQ(feed_->queries, 2);
  feed_->on_query = [&] {
    sink_->counts(1, 100, 50);
    sink_->query_done();
  };
  EXPECT_TRUE(stats_->read_now(std::chrono::hours(1)));
  EXPECT_EQ(bytes()[10], 150u);
}

TEST(NetSecondsTextTest, NineDecimalsAtMostWithoutTrailingZeros) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {31 * kSecond, "31s"}, {31'500'000'000, "31.5s"}, {30'000'000'001, "30.000000001s"}, {0, "0s"}};
  for (const auto& [ns, text] : cases) EXPECT_EQ(seconds_text(ns), text);
}

TEST_F(NetTotalsTest, UnreadableCountersBreakTheHealthAfterThreeAnswers) {
  sink_->query_done();
  add(1);
  owner(1, 10);
  query({{1, 100, 100}});
  // Missing values leave the totals alone.
  stats_->start_query();
  sink_->counts(1, std::nullopt, 500);
  sink_->counts(1, 500, std::nullopt);
  sink_->query_done();
  EXPECT_EQ(bytes()[10], 200u);
  EXPECT_EQ(stats_->health(), NetHealth::ok());
  stats_->start_query();
  sink_->query_done();
  EXPECT_EQ(stats_->health(), NetHealth::ok());
  stats_->start_query();
  sink_->query_done();
  EXPECT_EQ(stats_->health(), NetHealth::broken("counters unreadable: tcpi_bytes_received/tcpi_bytes_acked missing "
                                                "or not numbers"));
  query({{1, 100, 150}});
  EXPECT_EQ(stats_->health(), NetHealth::ok());
  EXPECT_EQ(bytes()[10], 250u);
  // No sources at all is not unreadable.
  sink_->removed(1);
  for (int i = 0; i < 4; ++i) query({});
  EXPECT_EQ(stats_->health(), NetHealth::ok());
}

TEST_F(NetTotalsTest, RemoteAddressesAndHostDetail) {
  sink_->query_done();
  stats_->set_host_detail(true);
  const std::array<std::uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
  const std::array<std::uint8_t, 16> doc{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const struct {
    sys::NetRemote remote;
    const char* ip;  // empty: ignored
  } cases[] = {{v4(0, 0, 0, 0, 443), ""},
               {v6({}, 443), ""},
               {v4(10, 0, 0, 9, 0), ""},
               {v6(mapped, 443), "10.0.0.1"},
               {v6(doc, 443), "2001:db8::1"},
               {v4(192, 0, 2, 7, 80), "192.0.2.7"}};
  std::uint64_t source = 100;
  for (const auto& c : cases) {
    ++source;
    SCOPED_TRACE(c.ip);
    add(source);
    owner(source, 7);
    sink_->described(source, c.remote, std::nullopt);
    feed_->asked.clear();
    query({{source, 10, 20}});
    auto hosts = stats_->take_host_bytes();
    ASSERT_TRUE(hosts);
    if (*c.ip == '\0') {
      EXPECT_TRUE(hosts->empty());
      // Bytes of a described source with no remote end make the feed ask for it at once.
      EXPECT_EQ(feed_->asked, std::vector<std::uint64_t>{source});
    } else {
      ASSERT_EQ(hosts->size(), 1u);
      EXPECT_EQ(hosts->begin()->first, (PidAddress{7, c.ip}));
      EXPECT_EQ(hosts->begin()->second, (HostBytes{10, 20}));
      EXPECT_TRUE(feed_->asked.empty());
    }
    sink_->removed(source);
  }

  // Detail off drops what was pending; on again attributes only traffic after the switch.
  add(1);
  owner(1, 8);
  sink_->described(1, v4(192, 0, 2, 8, 443), std::nullopt);
  query({{1, 100, 100}});
  stats_->set_host_detail(false);
  EXPECT_TRUE(stats_->take_host_bytes()->empty());
  query({{1, 1000, 1000}});
  EXPECT_TRUE(stats_->take_host_bytes()->empty());
  stats_->set_host_detail(true);
  query({{1, 1001, 1003}});
  auto hosts = stats_->take_host_bytes();
  ASSERT_EQ(hosts->size(), 1u);
  EXPECT_EQ(hosts->begin()->second, (HostBytes{1, 3}));
  EXPECT_TRUE(stats_->take_host_bytes()->empty());  // a take empties
  EXPECT_EQ(bytes()[8], 2004u);                     // per-pid totals do not depend on detail
}

TEST_F(NetTotalsTest, PreExistingSourceNeverAttributesItsPastToAHost) {
  stats_->set_host_detail(true);
  add(1);
  sink_->counts(1, 9000, 9000);
  sink_->query_done();
  owner(1, 3);
  sink_->described(1, v4(192, 0, 2, 1, 443), std::nullopt);
  query({{1, 9010, 9000}});
  auto hosts = stats_->take_host_bytes();
  ASSERT_EQ(hosts->size(), 1u);
  EXPECT_EQ(hosts->begin()->second, (HostBytes{10, 0}));
}

TEST_F(NetTotalsTest, AFailureInsideTheLockPoisonsTheState) {
  sink_->query_done();
  clock_fails_ = true;
  stats_->start_query();
  clock_fails_ = false;
  const std::string poisoned = "network statistics state poisoned";
  auto b = stats_->bytes_by_pid();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), PlatformError::system(poisoned));
  auto h = stats_->take_host_bytes();
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), PlatformError::system(poisoned));
  EXPECT_EQ(stats_->health(), NetHealth::broken(poisoned));
  // Callbacks change nothing any more.
  add(1);
  owner(1, 3);
  sink_->query_done();
  EXPECT_FALSE(stats_->bytes_by_pid());
}

TEST(NetStartTest, SubscriptionFailures) {
  const struct {
    std::optional<std::string> tcp;
    std::optional<std::string> udp;
    std::optional<std::string> error;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "udp off", std::nullopt},
      {"tcp off", std::nullopt, std::nullopt},
      {"tcp off", "udp off", "sock_diag TCP dump and UDP counters both failed"},
  };
  for (const auto& c : cases) {
    int queries = 0;
    auto started = FeedStats::start_with([&](sys::NetstatSink&) -> Result<std::unique_ptr<sys::NetstatFeed>, std::string> {
      auto fake = std::make_unique<ScriptedFeed>();
      fake->tcp = c.tcp;
      fake->udp = c.udp;
      fake->query_counter = &queries;  // outlives a feed closed by a failed start
      return std::unique_ptr<sys::NetstatFeed>(std::move(fake));
    });
    if (c.error) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), *c.error);
      EXPECT_EQ(queries, 0);
    } else {
      ASSERT_TRUE(started);
      EXPECT_EQ(queries, 1);
    }
  }
  auto refused = FeedStats::start_with([](sys::NetstatSink&) -> Result<std::unique_ptr<sys::NetstatFeed>, std::string> {
    return Failure{std::string("socket(NETLINK_SOCK_DIAG) failed: Permission denied")};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "socket(NETLINK_SOCK_DIAG) failed: Permission denied");
}

// A measurement that could not start: the provider reports the traffic as not supported.
TEST(NetStartTest, ProviderWithoutMeasurement) {
  MacOSProcessProvider::Options options;
  options.roots = sys::Roots::fixture("/nonexistent-ondara-root");
  options.cpu_clock = false;
  options.task_statistics = false;
  options.kept_budget = 16;
  MacOSProcessProvider provider(options, Failure{std::string("sock_diag TCP dump and UDP counters both failed")});
  auto b = provider.net_bytes_by_pid();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), PlatformError::not_supported());
  EXPECT_EQ(provider.net_host_bytes().error(), PlatformError::not_supported());
  provider.net_prefetch();
  provider.set_net_host_detail(true);
  EXPECT_EQ(provider.net_health(), NetHealth::unavailable("sock_diag TCP dump and UDP counters both failed"));
}

}  // namespace
}  // namespace ondac::platform::netstat
