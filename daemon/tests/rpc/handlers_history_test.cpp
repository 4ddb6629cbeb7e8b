// The history and watch requests over a real store with the clock fixed: which range, bucket and
// limit each one asks for (shown by rows just inside and outside the edges), the parameter checks
// in their order, and the watch outcomes.

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "handlers_support.hpp"

namespace ondac::daemon::rpc::test {
namespace {

// Fixture for requests that reach the store. The tests fill the store through store_tick, send a
// request through the HandlerTest helpers and compare the JSON. They move epoch_ to set what the
// handlers take as now, so ranges can be checked to the second.
class HistoryTest : public HandlerTest {
 protected:
  // Replies are written on worker threads, as in the daemon.
  void configure(Services& services) override {
    // The work is moved into the pool and runs on another thread, so what a handler passes here
    // must own whatever it uses.
    services.worker = [this](std::function<void()> work) { asio::post(pool_, std::move(work)); };
  }

  // Waits for a direct store call. On failure the test is marked failed and an empty T is
  // returned, so the value of a failed result is never read.
  template <class T>
  static T wait_ok(storage::Reply<T> reply) {
    auto r = storage::Storage::wait(std::move(reply));
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::move(r).value() : T{};
  }

  // A member of this class is destroyed before those of HandlerTest, and the pool's destructor
  // joins its threads. No reply is still being written when the base fixture goes away.
  asio::thread_pool pool_{2};
  storage::Storage& store() { return *services_->storage; }

  // One process as a tick records it. A run is told apart by pid and start time, so tests that
  // need a second run of the same name pass another start time than the default 1000.
  static storage::TickProcess tick_process(std::string name, std::int32_t pid,
                                           std::uint64_t start_time = 1000,
                                           std::uint64_t cpu_ns = 1'000'000'000) {
    storage::TickProcess p;
    p.process.sample.pid = pid;
    p.process.sample.name = name;
    p.process.sample.command = "/usr/bin/" + name;
    p.process.sample.start_time = start_time;
    p.process.sample.cpu_time_delta = cpu_ns;
    p.process.score.total = 10;
    // The move has to come last, because the lines above still read name.
    p.app_key = std::move(name);
    return p;
  }

  // One store tick at `at` with these processes and a system row (battery as given).
  void store_tick(std::uint64_t at, std::vector<storage::TickProcess> processes = {},
                  std::uint64_t battery_timestamp = 1, storage::SessionLabels labels = {}) {
    storage::StoreTick t;
    t.processes = std::move(processes);
    t.now = at;
    t.covered_secs = 30;
    // The default 1 is only a marker for "same time as the tick". Passing 0 stores the battery row
    // of a machine that has none.
    t.battery.timestamp = battery_timestamp == 1 ? at : battery_timestamp;
    t.battery.max_capacity = 100;
    t.battery.current_capacity = 50;
    t.system.timestamp = at;
    t.boot_session = "boot-1";
    t.labels = std::move(labels);
    // Waiting here means the row is stored before the test sends its request.
    auto stored = storage::Storage::wait(store().store_tick_at(std::move(t)));
    // An ASSERT in a helper leaves only the helper. The test is marked failed but goes on.
    ASSERT_TRUE(stored.ok()) << stored.error().message();
  }

  // Keeps the order of the reply, so comparing with a vector also checks that points come in
  // rising time.
  std::vector<std::uint64_t> timestamps(const Json& list) {
    std::vector<std::uint64_t> out;
    for (const auto& item : list) out.push_back(item["timestamp"].get<std::uint64_t>());
    return out;
  }

  // A set drops order and repeats, for checks where only the presence of a name matters.
  std::set<std::string> names(const Json& list) {
    std::set<std::string> out;
    for (const auto& item : list) out.insert(item["name"].get<std::string>());
    return out;
  }
};

// A request's parameters with the window they must lead to: its length and its bucket width, both
// in seconds.
struct WindowCase {
  std::string params;
  std::uint64_t span;
  std::uint64_t bucket;
};

const std::vector<WindowCase> kWindows{
    {"{}", 3600, 30},
    {R"({"window":"LastHour"})", 3600, 30},
    {R"({"window":"Last6Hours"})", 21600, 120},
    {R"({"window":"Last24Hours"})", 86400, 300},
    {R"({"window":"Last7Days"})", 604800, 1800},
    {R"({"window":"lasthour"})", 3600, 30},  // names are exact; anything else is the default
    {R"({"window":7})", 3600, 30},
};

TEST_F(HistoryTest, MachineHistoriesAskForTheWindowEndingNowInItsBuckets) {
  // Rows one second outside and exactly on each window's start, now, and one second after now.
  std::vector<std::uint64_t> stored{epoch_, epoch_ + 1};
  // For LastHour this gives now - 3600, which must be found, and now - 3601, which must not. The
  // rows of one window also serve as inside or outside rows for the others.
  for (const auto& w : kWindows) {
    stored.push_back(epoch_ - w.span);
    stored.push_back(epoch_ - w.span - 1);
  }
  // Several cases share the span 3600, so the list holds repeats. The set leaves one tick for each
  // second.
  const std::set<std::uint64_t> unique(stored.begin(), stored.end());
  for (const auto at : unique) store_tick(at);

  for (const auto& w : kWindows) {
    SCOPED_TRACE(w.params);
    std::set<std::uint64_t> buckets;
    for (const auto at : unique) {
      // Integer division rounds down to the start of a bucket: with 30 s buckets, 1000 becomes
      // 1000 / 30 * 30 = 990. Rows in the same bucket fall together into one expected point. Both
      // ends of the window are included.
      if (at >= epoch_ - w.span && at <= epoch_) buckets.insert(at / w.bucket * w.bucket);
    }
    const std::vector<std::uint64_t> expected(buckets.begin(), buckets.end());
    EXPECT_EQ(timestamps(result(request("GetSystemStateHistory", w.params))), expected);
    EXPECT_EQ(timestamps(result(request("GetBatteryHistory", w.params))), expected);
    const Json resources = result(request("GetSystemResourceHistory", w.params));
    for (const auto& point : resources) {
      EXPECT_EQ(point["resolution_secs"], w.bucket);
      // A point carries the start of its bucket, which may lie before the window's start, so one
      // bucket width of slack is allowed below.
      EXPECT_GE(point["timestamp"].get<std::uint64_t>(), epoch_ - w.span - w.bucket);
      EXPECT_LE(point["timestamp"].get<std::uint64_t>(), epoch_);
    }
  }
}

TEST_F(HistoryTest, RangesStartAtTheEpochWhenNowIsEarlierThanTheSpan) {
  // With now at 1000, an hour back would be below zero, and the unsigned subtraction would wrap to
  // a huge number. The range must start at 0 instead.
  epoch_ = 1000;
  store_tick(0);
  store_tick(1000);
  store_tick(1001);
  // Row 0 falls in bucket 0 and row 1000 in bucket 990. Row 1001 is after now and would also fall
  // in 990, so it adds no point of its own.
  EXPECT_EQ(timestamps(result(request("GetSystemStateHistory"))),
            (std::vector<std::uint64_t>{0, 990}));
  const Json cpu = result(request("GetCpuHistory", R"({"window":"Last7Days"})"));
  EXPECT_EQ(cpu["since"], 0);
  EXPECT_EQ(cpu["until"], 1000);
}

TEST_F(HistoryTest, BatteryWithoutReadingsHasNoHistory) {
  // The placeholder battery of a machine without one carries timestamp 0.
  store_tick(epoch_ - 10, {}, 0);
  store_tick(epoch_, {}, 0);
  // The ticks themselves lie inside the window, yet their battery rows have timestamp 0 and must
  // not show up as readings.
  EXPECT_EQ(result(request("GetBatteryHistory", R"({"window":"Last7Days"})")), Json::array());
}

TEST_F(HistoryTest, CpuHistoryCoversTheWindow) {
  for (const auto& w : kWindows) {
    SCOPED_TRACE(w.params);
    // Nothing has been stored, so since and until come from the request and the clock and not from
    // rows found.
    const Json r = result(request("GetCpuHistory", w.params));
    EXPECT_EQ(r["since"], epoch_ - w.span);
    EXPECT_EQ(r["until"], epoch_);
  }
}

TEST_F(HistoryTest, ProcessHistoryByNameAndByRun) {
  const std::uint64_t since = epoch_ - 3600;
  // One second before the window, so this row must be missing below. The tick at now + 1 tests the
  // other end in the same way.
  store_tick(since - 1, {tick_process("yes", 10)});
  store_tick(since, {tick_process("yes", 10), tick_process("other", 11)});
  // Two runs of one name in a single tick: pid 10 started at 1000 and pid 12 started at 2000. By
  // name they make one point; by run only the second counts.
  store_tick(epoch_ - 60, {tick_process("yes", 10), tick_process("yes", 12, 2000)});
  store_tick(epoch_ + 1, {tick_process("yes", 10)});
  // A run is named by boot session, pid and start time. The session comes from the daemon's state
  // and must equal the one store_tick writes, or the query for one run would find nothing.
  state().boot_session = "boot-1";

  const Json by_name = result(request("GetProcessHistory", R"({"name":"yes"})"));
  EXPECT_EQ(by_name["name"], "yes");
  EXPECT_EQ(by_name["grouping"], "by_name");
  EXPECT_EQ(timestamps(by_name["points"]), (std::vector<std::uint64_t>{since, epoch_ - 60}));
  for (const auto& point : by_name["points"]) EXPECT_EQ(point["resolution_secs"], 30);

  const Json by_run =
      result(request("GetProcessHistory", R"({"name":"yes","pid":12,"start_time":2000})"));
  EXPECT_EQ(by_run["grouping"], "by_instance");
  EXPECT_EQ(by_run["instance"],
            Json::parse(R"({"boot_session":"boot-1","pid":12,"start_time":2000})"));
  EXPECT_EQ(timestamps(by_run["points"]), (std::vector<std::uint64_t>{epoch_ - 60}));

  // A week is read in buckets of 1800 s where the hour above used 30 s.
  const Json week = result(request("GetProcessHistory", R"({"name":"yes","window":"Last7Days"})"));
  for (const auto& point : week["points"]) EXPECT_EQ(point["resolution_secs"], 1800);

  const Json runs = result(request("GetProcessInstances", R"({"name":"yes"})"));
  // The set leaves the order of the runs open. Pid 11 must be absent because it belongs to another
  // name.
  std::set<std::int64_t> pids;
  for (const auto& run : runs) pids.insert(run["pid"].get<std::int64_t>());
  EXPECT_EQ(pids, (std::set<std::int64_t>{10, 12}));
}

TEST_F(HistoryTest, ProcessHistoryParameterErrors) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", "Missing 'name' parameter"},
      {R"({"name":5})", "Missing 'name' parameter"},
      {R"({"pid":1,"start_time":1})", "Missing 'name' parameter"},
      {R"({"name":"yes","pid":1})",
       "'pid' and 'start_time' select one run and must be given together"},
      {R"({"name":"yes","start_time":1})",
       "'pid' and 'start_time' select one run and must be given together"},
      {R"({"name":"yes","pid":0,"start_time":1})",
       "'pid' must be an integer between 1 and 2147483647"},
      {R"({"name":"yes","pid":1,"start_time":-1})", "'start_time' must be a non-negative integer"},
  };
  // The checks have an order: pid and start_time without a name complain about the name, and a
  // lone pid about the missing partner.
  for (const auto& [params, message] : cases) {
    SCOPED_TRACE(params);
    const Json e = error(request("GetProcessHistory", params));
    EXPECT_EQ(e["code"], kInvalidParams);
    EXPECT_EQ(e["message"], message);
  }
  EXPECT_EQ(error(request("GetProcessInstances", "{}"))["message"], "Missing 'name' parameter");
}

TEST_F(HistoryTest, NamesStayBoundParametersByteForByte) {
  constexpr char kOdd[] = "a\0b'; DROP TABLE process_snapshots; --";
  // sizeof counts the closing zero, so one is taken off. The length must be given, since building
  // from the bare pointer would stop at the zero byte after the first letter.
  const std::string odd(kOdd, sizeof kOdd - 1);
  auto p = tick_process(odd, 10);
  store_tick(epoch_ - 30, {std::move(p)});
  const Json params = Json{{"name", odd}};
  const Json r = result(request("GetProcessHistory", params.dump()));
  EXPECT_EQ(r["name"].get<std::string>(), odd);
  EXPECT_EQ(r["points"].size(), 1u);
  // If the name were cut at its zero byte somewhere on the way, this request for "a" would find
  // the row stored above.
  EXPECT_EQ(result(request("GetProcessHistory", R"({"name":"a"})"))["points"], Json::array());

  const Json added = result(request("AddWatch", Json{{"name", odd}}.dump()));
  EXPECT_EQ(added["target"]["name"].get<std::string>(), odd);
  // The longest name a process can have is answered as it is.
  const std::string longest(256, 'x');
  // 256 bytes is the last length accepted; the next test starts at 257.
  const Json r2 = result(request("GetProcessHistory", Json{{"name", longest}}.dump()));
  EXPECT_EQ(r2["name"].get<std::string>(), longest);
}

// A name longer than any process's is refused, and the error quotes only its first bytes.
TEST_F(HistoryTest, ProcessHistoryOfAnOverlongNameQuotesOnlyItsStart) {
  // The first size is one byte past the limit. The second shows that the error does not grow with
  // the name: both quote 40 bytes.
  for (const std::size_t size : {std::size_t{257}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(size);
    const Json e = error(request("GetProcessHistory", Json{{"name", std::string(size, 'x')}}.dump()));
    EXPECT_EQ(e["code"], kInvalidParams);
    EXPECT_EQ(e["message"], "'name' is longer than 256 bytes: \"" + std::string(40, 'x') + "...\"");
  }
}

TEST_F(HistoryTest, TopAtChecksInOrder) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // One second more than the day ahead that is still accepted. The largest 64-bit value is tried
  // as well, where a check that adds to the given time would wrap round.
  const std::string future = std::to_string(epoch_ + 86401);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", "'metric' must be one of cpu, disk, network, energy, memory"},
      {R"({"metric":"CPU","at":1})", "'metric' must be one of cpu, disk, network, energy, memory"},
      {R"({"metric":1})", "'metric' must be one of cpu, disk, network, energy, memory"},
      {R"({"metric":"cpu"})", "Missing 'at' (epoch seconds)"},
      {R"({"metric":"cpu","at":-1})", "Missing 'at' (epoch seconds)"},
      {R"({"metric":"cpu","at":1.5})", "Missing 'at' (epoch seconds)"},
      {R"({"metric":"cpu","at":"1"})", "Missing 'at' (epoch seconds)"},
      {R"({"metric":"cpu","at":null})", "Missing 'at' (epoch seconds)"},
      {R"({"metric":"cpu","at":)" + std::to_string(max) + "}", "'at' is in the future"},
      {R"({"metric":"cpu","at":)" + future + "}", "'at' is in the future"},
      {R"({"metric":"energy","at":)" + future + "}", "'at' is in the future"},
  };
  // The metric is checked before the time: with neither given, the message is about the metric. A
  // time that is negative, fractional, a string or null counts as missing.
  for (const auto& [params, message] : cases) {
    SCOPED_TRACE(params);
    const Json e = error(request("GetTopAt", params));
    EXPECT_EQ(e["code"], kInvalidParams);
    EXPECT_EQ(e["message"], message);
  }
  // Exactly a day ahead passes the check and gives an empty list, not an error.
  const std::string day_ahead = std::to_string(epoch_ + 86400);
  EXPECT_EQ(result(request("GetTopAt", R"({"metric":"cpu","at":)" + day_ahead + "}")),
            Json::array());
}

TEST_F(HistoryTest, TopAtSpanAndLimit) {
  // Two hours before now, so even the widest span, an hour to each side, stays in the past.
  const std::uint64_t at = epoch_ - 7200;
  // One name per offset from `at`.
  const std::vector<std::pair<std::int64_t, std::string>> offsets{
      {-15, "m15"}, {-16, "m16"}, {-30, "m30"}, {-31, "m31"}, {-3600, "m3600"}, {-3601, "m3601"}};
  std::int32_t pid = 100;
  // A span reaches half its length to each side of the time asked for. Span 30 reaches back 15 s,
  // 60 reaches 30 s and 7200 reaches 3600 s. For each there is a row on the edge and one a second
  // beyond it.
  for (const auto& [offset, name] : offsets) {
    // The sum is done in signed numbers because the offsets are negative, then turned back for the
    // store.
    store_tick(static_cast<std::uint64_t>(static_cast<std::int64_t>(at) + offset),
               {tick_process(name, pid++)});
  }
  // The closing brace is left off so that each case can add its span. Limit 20 is more than the
  // six names stored, so only the span decides what is missing.
  const std::string base = R"({"metric":"cpu","limit":20,"at":)" + std::to_string(at);
  const std::set<std::string> span30{"m15"};
  const std::set<std::string> span60{"m15", "m16", "m30"};
  const std::set<std::string> span7200{"m15", "m16", "m30", "m31", "m3600"};
  const std::vector<std::pair<std::string, std::set<std::string>>> cases{
      {"", span60},
      {R"(,"span_secs":5)", span30},
      {R"(,"span_secs":30)", span30},
      {R"(,"span_secs":-5)", span60},
      {R"(,"span_secs":12.5)", span60},
      {R"(,"span_secs":"5")", span60},
      {R"(,"span_secs":100000)", span7200},
      {R"(,"span_secs":7200)", span7200},
  };
  // Spans outside the range are pulled to its ends: 5 is treated as 30 and 100000 as 7200. A
  // negative, fractional or text value is ignored, and the default 60 applies.
  for (const auto& [extra, expected] : cases) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(names(result(request("GetTopAt", base + extra + "}"))), expected);
  }

  // The rows land 1 to 3 s after the time asked for, inside the default span. The 25 names exceed
  // the highest limit, so the sizes below come from the limits.
  for (int i = 0; i < 25; ++i) store_tick(at + 1 + static_cast<std::uint64_t>(i) % 3,
                                          {tick_process("n" + std::to_string(i), 500 + i)});
  const std::string plain = R"({"metric":"cpu","at":)" + std::to_string(at);
  // Without a limit 5 entries come back, a limit of 50 is cut to 20, and 3 is taken as given.
  EXPECT_EQ(result(request("GetTopAt", plain + "}")).size(), 5u);
  EXPECT_EQ(result(request("GetTopAt", plain + R"(,"limit":50})")).size(), 20u);
  EXPECT_EQ(result(request("GetTopAt", plain + R"(,"limit":3})")).size(), 3u);
  // No per-process energy on this platform: nothing is ranked.
  EXPECT_EQ(result(request("GetTopAt", R"({"metric":"energy","at":)" + std::to_string(at) + "}")),
            Json::array());
}

TEST_F(HistoryTest, TopConsumersAndClassesUseTheWindow) {
  // Seven names are two more than the default limit of 5, so the default can be seen at work.
  for (int i = 0; i < 7; ++i) {
    store_tick(epoch_ - 60, {tick_process("c" + std::to_string(i), 200 + i)});
  }
  // One second outside the last hour. It must not count among the seven below, but the six-hour
  // window has to find it.
  store_tick(epoch_ - 3601, {tick_process("old", 300)});
  EXPECT_EQ(result(request("GetTopConsumers")).size(), 5u);
  EXPECT_EQ(result(request("GetTopConsumers", R"({"limit":2})")).size(), 2u);
  // The limit is far above the number of names, so exactly 7 shows that the row outside the window
  // was left out.
  EXPECT_EQ(result(request("GetTopConsumers", R"({"limit":600})")).size(), 7u);
  EXPECT_EQ(names(result(request("GetTopConsumers", R"({"limit":500,"window":"Last6Hours"})")))
                .count("old"),
            1u);
  EXPECT_TRUE(result(request("GetClassBreakdown")).is_array());
}

TEST_F(HistoryTest, SessionUsageWindowLimitAndAgentFilter) {
  storage::SessionLabels labels;
  // Labels are keyed by pid and start time, and 1000 is what tick_process uses by default. With
  // another start time the label would not belong to the stored process. Only this entry has its
  // third field filled, which makes it the one that agent_only keeps.
  labels[{10, 1000}] = {"claude", "/work", "Claude Code", "bash"};
  labels[{11, 1000}] = {"make", "/src", "", "bash"};
  store_tick(epoch_ - 60, {tick_process("claude", 10), tick_process("make", 11)}, 1, labels);

  const std::vector<std::pair<std::string, std::uint64_t>> spans{
      {"{}", 3600},
      {R"({"window":"Last24Hours"})", 86400},
      {R"({"window_secs":60})", 60},
      {R"({"window_secs":604800,"window":"LastHour"})", 604800},
      {R"({"window_secs":null,"window":"Last6Hours"})", 21600},
  };
  // A window_secs value wins over a named window: 604800 is used although LastHour is given too. A
  // null counts as absent, so there the named window applies.
  for (const auto& [params, span] : spans) {
    SCOPED_TRACE(params);
    const Json r = result(request("GetSessionUsage", params));
    EXPECT_EQ(r["since"], epoch_ - span);
    EXPECT_EQ(r["until"], epoch_);
  }
  // 59 and 604801 lie just outside the limits. 3600.0 is refused although it is a whole number,
  // because JSON written with a decimal point is read as a float.
  for (const std::string bad : {R"({"window_secs":59})", R"({"window_secs":604801})",
                                R"({"window_secs":3600.0})", R"({"window_secs":"3600"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error(request("GetSessionUsage", bad))["message"],
              "'window_secs' must be an integer between 60 and 604800");
  }
  EXPECT_EQ(result(request("GetSessionUsage"))["sessions"].size(), 2u);
  EXPECT_EQ(result(request("GetSessionUsage", R"({"agent_only":true})"))["sessions"].size(), 1u);
  // Only the JSON value true turns the filter on. The text "true" and the number 1 are ignored
  // without an error, so both sessions come back.
  EXPECT_EQ(result(request("GetSessionUsage", R"({"agent_only":"true"})"))["sessions"].size(), 2u);
  EXPECT_EQ(result(request("GetSessionUsage", R"({"agent_only":1})"))["sessions"].size(), 2u);
  EXPECT_EQ(result(request("GetSessionUsage", R"({"limit":1})"))["sessions"].size(), 1u);
}

TEST_F(HistoryTest, AddWatchRefusesBadTargetsAndLengths) {
  // The session is known here, so the cases with a pid fail for their own values. The unknown
  // session is tried on its own at the end.
  state().boot_session = "boot-1";
  const std::string choice = "give either 'name', or both 'pid' and 'start_time', or 'all' alone";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", choice},
      {"null", choice},
      {R"({"all":false})", choice},
      {R"({"pid":5})", choice},
      {R"({"start_time":5})", choice},
      {R"({"name":"a","all":true})", choice},
      {R"({"name":"a","pid":5,"start_time":1})", choice},
      {R"({"all":true,"pid":5,"start_time":1})", choice},
      {R"({"name":7})", choice},
      {R"({"name":""})", "name must be 1 to 256 bytes"},
      {Json{{"name", std::string(257, 'n')}}.dump(), "name must be 1 to 256 bytes"},
      {R"({"pid":0,"start_time":1})", "'pid' must be an integer between 1 and 2147483647"},
      {R"({"pid":2147483648,"start_time":1})",
       "'pid' must be an integer between 1 and 2147483647"},
      {R"({"pid":5,"start_time":9223372036854775808})",
       "start_time is beyond the supported range"},
      {R"({"pid":5,"start_time":-1})", "'start_time' must be a non-negative integer"},
      {R"({"all":"yes"})", "'all' must be true or false"},
      {R"({"all":true,"ttl_secs":0})", "ttl_secs must be 1 to 86400"},
      {R"({"all":true,"ttl_secs":86401})", "ttl_secs must be 1 to 86400"},
      {R"({"all":true,"ttl_secs":-1})", "'ttl_secs' must be a positive integer"},
      {R"({"all":true,"ttl_secs":1.5})", "'ttl_secs' must be a positive integer"},
  };
  // The choice of target is judged before the numbers: a lone pid of 5 is a valid number but no
  // full target. The limits are tried one step outside: 2147483648 is past a signed 32-bit number,
  // 9223372036854775808 past a signed 64-bit one. "all":false counts as no target.
  for (const auto& [params, message] : cases) {
    SCOPED_TRACE(params);
    const Json e = error(request("AddWatch", params));
    EXPECT_EQ(e["code"], kInvalidParams);
    EXPECT_EQ(e["message"], message);
  }
  EXPECT_EQ(result(request("ListWatches")), Json::array());  // nothing was added

  // One run is named by its boot session too, so the same pid and start time cannot be watched
  // without it.
  state().boot_session.reset();
  EXPECT_EQ(error(request("AddWatch", R"({"pid":5,"start_time":1})"))["message"],
            "the boot session is unknown, so one run cannot be named");
}

TEST_F(HistoryTest, WatchesAreAddedExtendedListedAndRemoved) {
  state().boot_session = "boot-1";
  // The null must count as absent. Read as a given "all", it would clash with the name and be
  // refused.
  const Json first = result(request("AddWatch", R"({"name":"sleep","ttl_secs":120,"all":null})"));
  EXPECT_EQ(first["target"], Json::parse(R"({"kind":"group","name":"sleep"})"));
  EXPECT_EQ(first["created_at"], epoch_);
  EXPECT_EQ(first["expires_at"], epoch_ + 120);
  // Without ttl_secs a watch lasts an hour.
  const Json defaulted = result(request("AddWatch", R"({"all":true})"));
  EXPECT_EQ(defaulted["expires_at"], epoch_ + 3600);
  EXPECT_EQ(defaulted["target"]["kind"], "all");
  const Json run = result(request("AddWatch", R"({"pid":5,"start_time":77,"ttl_secs":86400})"));
  EXPECT_EQ(run["target"],
            Json::parse(R"({"boot_session":"boot-1","kind":"instance","pid":5,"start_time":77})"));

  // Time moves on so that an extension can be told from the first request.
  epoch_ += 10;
  const Json again = result(request("AddWatch", R"({"name":"sleep","ttl_secs":600})"));
  // The same target keeps its id, so asking again extends the watch and adds no second one. The
  // new end is counted from the present time: now + 600, not the old end plus 600.
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["expires_at"], epoch_ + 600);

  // Pid 42 was never named in a request. The group watch goes by name, so this tick gives it one
  // sample.
  store_tick(epoch_, {tick_process("sleep", 42)});
  const Json listed = result(request("ListWatches"));
  // Four requests were made but only three watches exist, since the second request for sleep
  // extended the first.
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& w : listed) {
    if (w["target"]["kind"] == "group") {
      EXPECT_EQ(w["samples"], 1);
    }
  }

  // dump writes the id as JSON, so it goes back just as it was received.
  const std::string remove = R"({"id":)" + first["id"].dump() + "}";
  EXPECT_EQ(result(request("RemoveWatch", remove)), (Json{{"removed", first["id"]}}));
  // Removing twice is an error: the second request finds no such watch.
  const Json gone = error(request("RemoveWatch", remove));
  EXPECT_EQ(gone["code"], kWatchNotFound);
  EXPECT_EQ(gone["message"], "Watch not found");
  // Text, a number past the signed 64-bit range and a missing id are bad parameters. A proper
  // number that matches no watch, as 123456 below, gets the other code.
  for (const std::string bad : {R"({"id":"5"})", R"({"id":9223372036854775808})", "{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error(request("RemoveWatch", bad))["code"], kInvalidParams);
  }
  EXPECT_EQ(error(request("RemoveWatch", R"({"id":123456})"))["code"], kWatchNotFound);
  EXPECT_EQ(result(request("ListWatches")).size(), 2u);
}

TEST_F(HistoryTest, SeventeenthWatchIsRefused) {
  // Each watch has its own name. A repeated name would extend an existing watch and not fill a
  // place.
  for (int i = 0; i < 16; ++i) {
    result(request("AddWatch", R"({"name":"w)" + std::to_string(i) + R"("})"));
  }
  const Json e = error(request("AddWatch", R"({"name":"one more"})"));
  EXPECT_EQ(e["code"], kTooManyWatches);
  EXPECT_EQ(e["message"], "16 watches are already active; remove one first");
  // Extending one of the sixteen still works.
  EXPECT_EQ(result(request("AddWatch", R"({"name":"w3","ttl_secs":7200})"))["expires_at"],
            epoch_ + 7200);
}

TEST_F(HistoryTest, RecordingCostCountsTheLatestProcesses) {
  // The count is taken from the daemon's latest state, as the store is still empty. One tick every
  // 30 s makes 3600 / 30 = 120 an hour, and 3 processes give 3 * 120 = 360 rows.
  state().processes = {make_process(1, "a"), make_process(2, "b"), make_process(3, "c")};
  const Json empty = result(request("GetRecordingCost"));
  EXPECT_EQ(empty["processes"], 3);
  EXPECT_EQ(empty["ticks_per_hour"], 120);
  EXPECT_EQ(empty["rows_per_hour"], 360);
  // With no rows stored there is nothing to measure a size from, so the answer is null and not 0.
  // After the tick below both sizes are above zero.
  EXPECT_TRUE(empty["bytes_per_row"].is_null());
  EXPECT_TRUE(empty["bytes_per_hour"].is_null());
  store_tick(epoch_, {tick_process("a", 1), tick_process("b", 2)});
  const Json measured = result(request("GetRecordingCost"));
  EXPECT_GT(measured["bytes_per_row"].get<double>(), 0.0);
  EXPECT_GT(measured["bytes_per_hour"].get<std::uint64_t>(), 0u);
}

TEST_F(HistoryTest, ClosedStoreAnswersStorageFailed) {
  // Closing the store first makes every request below fail in it. All get the same general
  // message, whichever method was asked.
  store().close();
  for (const auto* method : {"GetCpuHistory", "GetSystemStateHistory", "ListWatches",
                             "GetRecordingCost", "GetSessionUsage"}) {
    SCOPED_TRACE(method);
    const Json e = error(request(method));
    EXPECT_EQ(e["code"], kStorageFailed);
    EXPECT_EQ(e["message"], "Storage operation failed");
  }
  // Changing requests need valid parameters here, or they would be refused before they reach the
  // store.
  const Json e = error(request("AddWatch", R"({"name":"x"})"));
  EXPECT_EQ(e["code"], kStorageFailed);
  EXPECT_EQ(e["message"], "Storage operation failed");
  EXPECT_EQ(error(request("RemoveWatch", R"({"id":1})"))["code"], kStorageFailed);
}

// Each case holds the tree built from a direct store call. The same question is then sent as a
// request, and the two texts must be equal byte for byte. This guards the writer that produces the
// reply text against drifting from to_json_value.
TEST_F(HistoryTest, ReplyTextIsWhatTheTreeWouldWrite) {
  // Keys in byte order at every depth, the shared number writer, bytes that are not UTF-8 as
  // U+FFFD: the text written on the worker pool equals the text of the result's tree.
  state().boot_session = "boot-1";
  storage::SessionLabels labels;
  // 0xFF can never occur in UTF-8, and 0xC3 starts a two-byte character that is cut off here. Both
  // kinds of bad text must be handled alike by the two writers.
  labels[{10, 1000}] = {"sess\xFF", "/p\xC3", "Claude Code", "bash"};
  auto odd = tick_process("bad\xFF\xFEname", 10);
  // The memory value lets this process appear in the GetTopAt case, which ranks by memory.
  odd.process.sample.mem_resident = 1'234'567;
  store_tick(epoch_ - 90, {odd, tick_process("yes", 11, 2000, 333)}, 1, labels);
  store_tick(epoch_ - 30, {odd, tick_process("yes", 11, 2000, 7)}, 1, labels);
  ASSERT_TRUE(storage::Storage::wait(store().store_cpu_minutes({})).ok());
  result(request("AddWatch", R"({"name":"yes"})"));

  const std::uint64_t since = epoch_ - 3600;
  // The same pid and start time as in the request for one run below, with the session that
  // store_tick writes.
  ProcessInstance run{std::string("boot-1"), 11, 2000};
  auto by_run = wait_ok(store().get_instance_history("yes", run, since, epoch_, 30, epoch_));
  // The handler reports by_instance for a single run, so the expected value is marked the same way
  // before it is compared.
  by_run.grouping = HistoryGrouping::ByInstance;
  // The arguments must match what the handlers use when a parameter is left out: the last hour, 30
  // s buckets, 5 entries for the top lists and 50 sessions. Changing such a default in a handler
  // means changing it here. The fixed clock keeps both sides on the same range.
  const std::vector<std::tuple<std::string, std::string, Json>> cases{
      {"GetCpuHistory", "{}", to_json_value(wait_ok(store().get_cpu_history(since, epoch_, 12, epoch_)))},
      {"GetProcessHistory", R"({"name":"yes"})",
       to_json_value(wait_ok(store().get_process_history("yes", since, epoch_, 30, epoch_)))},
      {"GetProcessHistory", R"({"name":"yes","pid":11,"start_time":2000})", to_json_value(by_run)},
      {"GetProcessInstances", R"({"name":"yes"})",
       to_json_value(wait_ok(store().get_process_instances("yes", since, epoch_)))},
      {"GetBatteryHistory", "{}", to_json_value(wait_ok(store().get_battery_history(since, epoch_, 30)))},
      {"GetClassBreakdown", "{}", to_json_value(wait_ok(store().get_class_breakdown(since, epoch_, epoch_)))},
      {"GetSystemStateHistory", "{}",
       to_json_value(wait_ok(store().get_system_state_history(since, epoch_, 30)))},
      {"GetSystemResourceHistory", "{}",
       to_json_value(wait_ok(store().get_system_resource_history(since, epoch_, 30, epoch_)))},
      {"GetTopConsumers", "{}",
       to_json_value(wait_ok(store().get_top_consumers_timeseries(since, epoch_, 30, 5, epoch_)))},
      {"GetTopAt", R"({"metric":"memory","at":)" + std::to_string(epoch_ - 60) + "}",
       to_json_value(wait_ok(store().get_top_at(epoch_ - 60, 60, epoch_, 5, storage::TopMetric::Memory)))},
      {"GetSessionUsage", "{}",
       to_json_value(wait_ok(store().get_session_usage(since, epoch_, 50, epoch_, false)))},
      {"ListWatches", "{}", to_json_value(wait_ok(store().list_watches(epoch_)))},
  };
  for (const auto& [method, params, tree] : cases) {
    SCOPED_TRACE(method + " " + params);
    const std::string text = write_response(call(request(method, params)));
    // The id must be the one request puts in by default, or every pair of texts would differ.
    EXPECT_EQ(text, write_response(JsonRpcResponse::ok(tree, Json(1))));
    // Comparing the texts would not notice if both writers let a bad byte through, so its absence
    // is checked separately.
    EXPECT_EQ(text.find("\xFF"), std::string::npos);
  }
  // The name that is not UTF-8 came out replaced.
  EXPECT_NE(write_response(call(request("GetTopAt", R"({"metric":"memory","at":)" + std::to_string(epoch_ - 60) + "}"))).find("bad\xEF\xBF\xBD\xEF\xBF\xBDname"),
            std::string::npos);
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
