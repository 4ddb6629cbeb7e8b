// The process view: reading a connection's spec (defaults, both shapes, the exact refusal texts),
// projecting a snapshot through it (figures, filters, order, limit, pinned families, extra,
// display names), and the SetProcessView method that subscribes the connection and keeps the
// spec only when it is accepted.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "handlers_support.hpp"
#include "lib/json_sink.hpp"
#include "rpc/connection.hpp"
#include "rpc/process_view.hpp"
#include "rpc/view_lines.hpp"

namespace ondac::daemon::rpc::test {
namespace {

using process_view::LevelFilter;
using process_view::read_view_spec;
using process_view::SigningFilter;
using process_view::SortKey;
using process_view::ViewSpec;

// A refused spec is reported as a failure with its text, and the test then goes on with the
// default spec, because value() may only be taken from a result that is ok.
process_view::ViewSpec spec_of(const std::string& params) {
  auto read = read_view_spec(Json::parse(params));
  EXPECT_TRUE(read.ok()) << params << ": " << (read.ok() ? "" : read.error());
  return read.ok() ? std::move(read).value() : ViewSpec{};
}

TEST(ProcessViewSpec, DefaultsAndAcceptedForms) {
  const ViewSpec defaults;
  EXPECT_EQ(defaults.sort.key, SortKey::Level);
  EXPECT_TRUE(defaults.sort.descending);
  EXPECT_EQ(defaults.limit, 150u);
  // Null stands for params that were left out and gives the same spec as an empty object.
  auto absent = read_view_spec(Json(nullptr));
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value(), defaults);
  EXPECT_EQ(spec_of("{}"), defaults);
  // A member the spec does not know is skipped whatever its value, and the members after it are
  // still read.
  EXPECT_EQ(spec_of(R"({"unknown":[1,2],"limit":3})").limit, 3u);

  // A sort holding only its key keeps descending true.
  const auto cpu = spec_of(R"({"sort":{"key":"cpu"}})");
  EXPECT_EQ(cpu.sort.key, SortKey::Cpu);
  EXPECT_TRUE(cpu.sort.descending);
  // A key repeated in the line counts with its last occurrence.
  EXPECT_EQ(spec_of(R"({"sort":{"key":"pid","key":"cpu"}})").sort.key, SortKey::Cpu);
  // The enum form: one key, null value.
  EXPECT_EQ(spec_of(R"({"level":{"critical":null}})").level, LevelFilter::Critical);
  EXPECT_EQ(spec_of(R"({"signing":"third_party"})").signing, SigningFilter::ThirdParty);

  // Positional forms, trailing members left off.
  const auto positional = spec_of(R"([["name",false],"warning"])");
  // In the array form the place decides the member: sort first, then level, signing, search, limit
  // and pins. The sort may be an array itself, holding its key and then its direction.
  EXPECT_EQ(positional.sort.key, SortKey::Name);
  EXPECT_FALSE(positional.sort.descending);
  EXPECT_EQ(positional.level, LevelFilter::Warning);
  EXPECT_EQ(positional.limit, 150u);
  const auto pins = spec_of(R"({"pins":[[1,-2],["a"],["b"],["T"]],"limit":0,"search":"   "})");
  // The pins in array form are pids, names, name prefixes and teams, so "T" in the fourth place is
  // a team. A negative pid is read without complaint.
  EXPECT_EQ(pins.pins.pids, (std::vector<std::int32_t>{1, -2}));
  EXPECT_EQ(pins.pins.teams, std::vector<std::string>{"T"});
  EXPECT_EQ(pins.limit, 0u);
  // Reading keeps the blanks as sent; trimming belongs to the projection.
  EXPECT_EQ(pins.search, "   ");
  // Reading sets neither a lower nor an upper bound on the limit: 0 and 100000 are both kept as
  // they are.
  EXPECT_EQ(spec_of(R"({"limit":100000})").limit, 100000u);
}

TEST(ProcessViewSpec, RefusalsNameTheFirstFault) {
  struct Case {
    const char* params;
    const char* message;
  };
  // Three array cases are one member too long: 3 for a sort of two, 5 for pins of four and 7 for a
  // spec of six. An array holding just "warning" fails as a sort, because the first place belongs
  // to the sort.
  const Case cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct ViewSpec"},
      {R"(5)", "invalid type: integer `5`, expected struct ViewSpec"},
      {R"({"level":"Critical"})",
       "unknown variant `Critical`, expected one of `all`, `critical`, `warning`, `normal`"},
      {R"({"level":null})", "invalid type: null, expected string or map"},
      {R"({"level":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"level":{"critical":null,"warning":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"level":{}})", "invalid value: map, expected map with a single key"},
      {R"({"signing":"signed"})",
       "unknown variant `signed`, expected one of `all`, `apple`, `third_party`, `ad_hoc`, `unsigned`"},
      {R"({"sort":{"key":"size"}})",
       "unknown variant `size`, expected one of `level`, `cpu`, `memory`, `disk`, `network`, `energy`, "
       "`name`, `owner`, `pid`"},
      {R"({"sort":null})", "invalid type: null, expected struct Sort"},
      {R"({"sort":["cpu",true,1]})", "invalid length 3, expected fewer elements in array"},
      {R"({"sort":{"descending":null}})", "invalid type: null, expected a boolean"},
      {R"({"sort":{"descending":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"search":null})", "invalid type: null, expected a string"},
      {R"({"limit":5.0})", "invalid type: floating point `5.0`, expected u64"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"limit":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"pins":{"pids":[1,2147483648]}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"pins":{"pids":[12.0]}})", "invalid type: floating point `12.0`, expected i32"},
      {R"({"pins":{"names":"a"}})", "invalid type: string \"a\", expected a sequence"},
      {R"({"pins":{"name_prefixes":[null]}})", "invalid type: null, expected a string"},
      {R"({"pins":"x"})", "invalid type: string \"x\", expected struct Pins"},
      {R"({"pins":[[],[],[],[],[]]})", "invalid length 5, expected fewer elements in array"},
      {R"(["warning"])", "invalid type: string \"warning\", expected struct Sort"},
      {R"([{},"all","all","",1,{},7])", "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto read = read_view_spec(Json::parse(c.params));
    // Leaves the test at a spec that was wrongly accepted, since error() has a text only for a
    // refused one.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.message);
  }
}

// ---- projection ---------------------------------------------------------------------------------

ScoredProcess view_process(std::int32_t pid, std::string name, Level level, std::uint64_t cpu_ms,
                           std::int32_t ppid = 1) {
  ScoredProcess p = make_process(pid, std::move(name), level, 0, ppid);
  // Milliseconds become nanoseconds over an interval of one second, so a cpu_ms of 500 is half a
  // core.
  p.sample.cpu_time_delta = cpu_ms * 1'000'000;
  p.sample.interval_secs = 1.0;
  // Each pid gets its own time, so a test can tell which process gave the snapshot its
  // observed_at.
  p.sample.observed_at = 100 + static_cast<std::uint64_t>(pid);
  return p;
}

std::vector<std::int32_t> view_pids(const std::vector<std::size_t>& indices,
                                    const std::vector<ScoredProcess>& processes) {
  std::vector<std::int32_t> out;
  // A view names its processes by their index in the snapshot, so the pids come out right only
  // with the same list, in the same order, that the view was projected from.
  for (const auto i : indices) out.push_back(processes[i].sample.pid);
  return out;
}

TEST(ProcessViewProject, EmptySnapshotAndFigures) {
  const auto empty = process_view::project({}, ViewSpec{});
  EXPECT_EQ(empty.observed_at, 0u);
  EXPECT_EQ(empty.total, 0u);
  EXPECT_EQ(empty.matching, 0u);
  EXPECT_TRUE(empty.rows.empty() && empty.extra.empty() && empty.names.empty());
  EXPECT_EQ(empty.counts.critical + empty.counts.apple, 0u);
  EXPECT_EQ(empty.sums.watts, 0.0);

  std::vector<ScoredProcess> ps;
  // Of the four processes only this one adds to the sums. The other three carry large counters
  // that must be left out, each for its own reason: a zero interval, a NaN interval and a network
  // metric marked unavailable.
  ps.push_back(view_process(10, "disk", Level::Normal, 0));
  ps[0].sample.disk_read_delta = 300;
  ps[0].sample.disk_write_delta = 100;
  ps[0].sample.read_span_secs = 2.0;  // counters over their own span
  ps[0].sample.net_io_delta = 50;     // network over the interval
  ps[0].sample.energy_nj = 4'000'000'000;
  ps.push_back(view_process(11, "idle", Level::Warning, 0));
  ps[1].sample.interval_secs = 0;  // no figures at all
  ps[1].sample.disk_read_delta = 1'000'000;
  ps.push_back(view_process(12, "nan", Level::Critical, 0));
  ps[2].sample.interval_secs = std::numeric_limits<double>::quiet_NaN();
  ps[2].sample.net_io_delta = 1'000'000;
  ps.push_back(view_process(13, "unmeasured", Level::Normal, 0));
  ps[3].sample.status.network = MetricStatus::Unavailable;
  ps[3].sample.net_io_delta = 1'000'000;
  // The signing counts cover the kinds present here: Apple counts as apple and Developer as
  // third_party. The last process has no identity at all and is in no signing count either.
  CodeIdentity apple;
  apple.signing = Signing::Apple;
  ps[0].sample.identity = apple;
  CodeIdentity developer;
  developer.signing = Signing::Developer;
  ps[1].sample.identity = developer;
  ps[2].sample.identity = CodeIdentity{};  // no signing kind: in no signing count

  const auto view = process_view::project(ps, ViewSpec{});
  // Pid 13, the last in the list and the one with the highest time, gives 100 + 13.
  EXPECT_EQ(view.observed_at, 113u);
  EXPECT_EQ(view.total, 4u);
  EXPECT_EQ(view.counts.total, 4u);
  EXPECT_EQ(view.counts.normal, 2u);
  EXPECT_EQ(view.counts.warning, 1u);
  EXPECT_EQ(view.counts.critical, 1u);
  EXPECT_EQ(view.counts.apple, 1u);
  EXPECT_EQ(view.counts.third_party, 1u);
  EXPECT_EQ(view.counts.ad_hoc + view.counts.unsigned_count, 0u);
  // Disk is (300 + 100) bytes over the read span of 2 seconds, so 200. Network is 50 bytes over
  // the interval of 1 second. Energy is 4 joules over the read span, so 2 watts.
  EXPECT_DOUBLE_EQ(view.sums.disk_bytes_per_sec, 200.0);
  EXPECT_DOUBLE_EQ(view.sums.net_bytes_per_sec, 50.0);
  EXPECT_DOUBLE_EQ(view.sums.watts, 2.0);
}

TEST(ProcessViewProject, OrderTiesAndLimit) {
  std::vector<ScoredProcess> ps;
  ps.push_back(view_process(1, "zoom", Level::Normal, 500));
  ps.push_back(view_process(2, "Safari", Level::Critical, 10));
  ps.push_back(view_process(3, "finder", Level::Warning, 20));
  ps.push_back(view_process(4, "tie-a", Level::Normal, 100));
  ps.push_back(view_process(5, "tie-b", Level::Normal, 100));
  ps.push_back(view_process(6, "nan", Level::Normal, 0));
  // With no CPU time and an infinite read span this process must still get a definite place, the
  // lowest by CPU.
  ps[5].sample.cpu_time_delta = 0;
  ps[5].sample.read_span_secs = std::numeric_limits<double>::infinity();

  struct Case {
    const char* spec;
    std::vector<std::int32_t> rows;
    std::uint64_t matching;
  };
  // In the ascending level order the Normal processes come first, by rising CPU: 6, then 4 and 5,
  // then 1. Pid 4 stays before 5 in both directions, so descending is not simply the ascending
  // list turned round. A limit of 0 still gives one row, and matching counts what passes the
  // filters before the limit cuts. The search for usr/bin/tie finds its two processes by more than
  // their names, which do not hold that text.
  const Case cases[] = {
      // Level first, then CPU; equal keys keep snapshot order in both directions.
      {"{}", {2, 3, 1, 4, 5, 6}, 6},
      {R"({"sort":{"key":"level","descending":false}})", {6, 4, 5, 1, 3, 2}, 6},
      {R"({"sort":{"key":"cpu"}})", {1, 4, 5, 3, 2, 6}, 6},
      {R"({"sort":{"key":"cpu","descending":false}})", {6, 2, 3, 4, 5, 1}, 6},
      // Names compare lowercased: Safari between finder and zoom.
      {R"({"sort":{"key":"name","descending":false}})", {3, 6, 2, 4, 5, 1}, 6},
      {R"({"sort":{"key":"name"}})", {1, 5, 4, 2, 6, 3}, 6},
      {R"({"sort":{"key":"pid"},"limit":3})", {6, 5, 4}, 6},
      {R"({"limit":0})", {2}, 6},
      {R"({"level":"warning"})", {3}, 1},
      {R"({"search":"  SAF "})", {2}, 1},
      {R"({"search":"usr/bin/tie"})", {4, 5}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const auto view = process_view::project(ps, spec_of(c.spec));
    EXPECT_EQ(view_pids(view.rows, ps), c.rows);
    EXPECT_EQ(view.matching, c.matching);
  }
  // A level filter that drops a Warning process still delivers it, in extra.
  const auto critical = process_view::project(ps, spec_of(R"({"level":"critical"})"));
  // By CPU the order is 1, 4, 5, 3, 2, 6. Pid 2 is already a row and 6 is only sixth, which leaves
  // the four processes expected in extra below.
  EXPECT_EQ(view_pids(critical.rows, ps), std::vector<std::int32_t>{2});
  EXPECT_EQ(critical.matching, 1u);
  // Extra: the Warning process and the top five by CPU that are not rows, in snapshot order.
  EXPECT_EQ(view_pids(critical.extra, ps), (std::vector<std::int32_t>{1, 3, 4, 5}));
}

TEST(ProcessViewProject, NumbersSortInTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Plain comparison of doubles gives NaN no place and treats the two zeros as equal, and a sort
  // whose comparison is not consistent has undefined behaviour. The key gives each value a place
  // of its own, with NaN at either end according to its sign.
  const std::vector<double> ascending{-nan, -inf, -1.0, -0.0, 0.0, 1e-300, 2.0, inf, nan};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(process_view::total_order_key(ascending[i]), process_view::total_order_key(ascending[i + 1]))
        << i;
  }
}

TEST(ProcessViewProject, OwnersSearchAndNames) {
  std::vector<ScoredProcess> ps;
  ps.push_back(view_process(1, "root-owned", Level::Normal, 0));
  ps.push_back(view_process(2, "no-uid", Level::Normal, 0));
  ps.push_back(view_process(3, "école", Level::Normal, 0));
  ps.push_back(view_process(4, "n", Level::Normal, 0));
  ps.push_back(view_process(5, "n", Level::Normal, 0));
  // Only the first process gets a uid, and it is 0. The zero must count as an owner and not as a
  // missing one, which the order below tells apart.
  CodeIdentity root;
  root.uid = 0;
  ps[0].sample.identity = root;
  ps[3].sample.command = "/usr/bin/first-display";
  ps[4].sample.command = "/usr/bin/second-display";
  ps[2].sample.command = "/usr/bin/école";

  const auto ascending = process_view::project(ps, spec_of(R"({"sort":{"key":"owner","descending":false}})"));
  // The processes without a uid come first ascending (empty key), in snapshot order.
  EXPECT_EQ(view_pids(ascending.rows, ps), (std::vector<std::int32_t>{2, 3, 4, 5, 1}));
  const auto descending = process_view::project(ps, spec_of(R"({"sort":{"key":"owner"}})"));
  // Only the owned process moves to the front; the four with an empty key keep their snapshot
  // order and are not reversed.
  EXPECT_EQ(view_pids(descending.rows, ps), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(process_view::owner_name(0), "root");
  // This uid is larger than a signed 32-bit number can hold, and it must come out as the same
  // digits.
  EXPECT_EQ(process_view::owner_name(4'000'000'000u), "4000000000");

  // Folding covers letters beyond ASCII, so the capital É finds the lowercase name, and the blanks
  // around the search are dropped.
  EXPECT_EQ(view_pids(process_view::project(ps, spec_of(R"({"search":" ÉCOLE "})")).rows, ps),
            std::vector<std::int32_t>{3});
  // Only the outer blanks go; the one between the two words stays part of the search.
  EXPECT_EQ(process_view::fold_search("\t ÉCOLE Ä \n"), "école ä");

  // The first process of a name decides its display name; equal names give no entry.
  const auto view = process_view::project(ps, ViewSpec{});
  // Two processes are named "n" with different commands, and the first one gives the single entry.
  // For école the last part of the command equals the name, so it adds none.
  ASSERT_EQ(view.names.size(), 1u);
  EXPECT_EQ(view.names[0], (process_view::DisplayName{"n", "first-display"}));
}

TEST(ProcessViewProject, PinsSelectFamiliesNamesAndPrefixes) {
  // 1 ─ 10 (shell) ─ 11 ─ 12 ; 10 ─ 13 ; 1 ─ 20 (sibling of the shell); 30 and 31 form a cycle.
  std::vector<ScoredProcess> ps;
  // The parent is the last argument. The tree and the cycle use no CPU, so none of these processes
  // can enter extra through the top five and each one seen there was put there by a pin.
  ps.push_back(view_process(1, "init", Level::Normal, 0, 0));
  ps.push_back(view_process(10, "sh", Level::Normal, 0, 1));
  ps.push_back(view_process(11, "sleep", Level::Normal, 0, 10));
  ps.push_back(view_process(12, "child", Level::Normal, 0, 11));
  ps.push_back(view_process(13, "other", Level::Normal, 0, 10));
  ps.push_back(view_process(20, "sibling", Level::Normal, 0, 1));
  ps.push_back(view_process(30, "loop-a", Level::Normal, 0, 31));
  ps.push_back(view_process(31, "loop-b", Level::Normal, 0, 30));
  // Six equally busy processes: the one with the highest pid becomes the only row, and the other
  // five fill the places by CPU.
  for (std::size_t i = 0; i < 6; ++i) ps.push_back(view_process(100 + static_cast<std::int32_t>(i), "busy", Level::Normal, 900));
  const std::vector<std::int32_t> busy{100, 101, 102, 103, 104};  // the top five by CPU

  // Runs one projection with the given pins and returns only the pids they brought in. The row and
  // the busy five are the same in every call and are checked on the way.
  auto extra_of = [&](const std::string& pins) {
    auto view = process_view::project(ps, spec_of(R"({"limit":1,"sort":{"key":"pid"},"pins":)" + pins + "}"));
    EXPECT_EQ(view_pids(view.rows, ps), std::vector<std::int32_t>{105});
    auto pids = view_pids(view.extra, ps);
    // Leave out the busy ones, always there.
    std::vector<std::int32_t> out;
    for (auto pid : pids) {
      // Pids below 100 belong to the tree and the cycle, those from 100 up to the busy processes,
      // so this bound splits the two groups.
      if (pid < 100) out.push_back(pid);
    }
    std::vector<std::int32_t> busy_seen;
    for (auto pid : pids) {
      if (pid >= 100) busy_seen.push_back(pid);
    }
    EXPECT_EQ(busy_seen, busy);
    return out;
  };
  // A pinned pid brings its parent 1, itself, and its descendants down to the grandchild 12. Pid
  // 20 shares the parent but is not in the family, so it stays out.
  EXPECT_EQ(extra_of(R"({"pids":[10]})"), (std::vector<std::int32_t>{1, 10, 11, 12, 13}));
  // The walk has to end although 30 and 31 are each other's parent, and a pid that is not in the
  // snapshot is passed over.
  EXPECT_EQ(extra_of(R"({"pids":[30,999]})"), (std::vector<std::int32_t>{30, 31}));
  // Name pins match by exact case, so "Child" does not find "child", and they bring no family: 11
  // comes without its parent 10 or its child 12. An empty prefix is ignored; otherwise it would
  // match every process.
  EXPECT_EQ(extra_of(R"({"names":["sleep","Child"],"name_prefixes":["","loop-"]})"),
            (std::vector<std::int32_t>{11, 30, 31}));
  // Only the first 64 pins of a list take effect.
  std::string many = R"({"names":[)";
  // These fill all 64 places with a name no process has, which leaves "sibling" as the 65th pin,
  // without effect.
  for (int i = 0; i < 64; ++i) many += "\"x\",";
  many += R"("sibling"]})";
  EXPECT_EQ(extra_of(many), std::vector<std::int32_t>{});
}

// Inputs as large as a request line can carry are read whole; pins take effect up to 64 per list
// and a long search is trimmed and folded like a short one.
TEST(ProcessViewProject, LineSizedSearchesAndHundredThousandPins) {
  std::vector<ScoredProcess> ps;
  // Pid 105 becomes the only row and the other five busy ones take the places by CPU, so the three
  // idle processes added next can reach extra only through a pin.
  for (std::int32_t i = 0; i < 6; ++i) ps.push_back(view_process(100 + i, "busy", Level::Normal, 900, 0));
  ps.push_back(view_process(50, "early", Level::Normal, 0, 0));
  ps.push_back(view_process(60, "Late", Level::Normal, 0, 0));
  ps.push_back(view_process(70, "\u00e9cole", Level::Normal, 0, 0));

  Json pids = Json::array();
  Json names = Json::array();
  // No process in the snapshot has one of these pids or the name x, so only the entries replaced
  // after the loop can match.
  for (std::int32_t i = 0; i < 100'000; ++i) {
    pids.push_back(1'000'000 + i);
    names.push_back("x");
  }
  // Index 63 is the 64th pin and still counts; index 64 is the 65th and does not. So pid 50 is
  // selected, while pid 60 and the name at index 64 are not.
  pids[63] = 50;
  pids[64] = 60;
  names[64] = "\u00e9cole";
  Json params = {{"limit", 1}, {"sort", {{"key", "pid"}}}, {"pins", {{"pids", pids}, {"names", names}}}};
  auto read = read_view_spec(params);
  ASSERT_TRUE(read.ok()) << read.error();
  // The reader keeps the whole list; the bound of 64 is applied only when the spec is projected.
  EXPECT_EQ(read.value().pins.pids.size(), 100'000u);
  EXPECT_EQ(read.value().pins.names.size(), 100'000u);
  auto view = process_view::project(ps, read.value());
  EXPECT_EQ(view_pids(view.rows, ps), std::vector<std::int32_t>{105});
  // Pid 50 comes last because extra follows the order of the snapshot, where it stands after the
  // busy ones.
  EXPECT_EQ(view_pids(view.extra, ps), (std::vector<std::int32_t>{100, 101, 102, 103, 104, 50}));

  // 1 MiB searches: blanks around a name, all blanks (every process), non-ASCII text.
  const std::size_t mib = kMaxRequestLine;
  struct Case {
    std::string search;
    std::vector<std::int32_t> rows;
  };
  const std::string half(mib / 2, ' ');
  std::string accented;
  while (accented.size() < mib) accented += "\u00c9";
  // The padding brings each search to the full size: half the size in blanks, four letters, then
  // the other half less those four. The É takes two bytes, so the padded word with its two blanks
  // is 8 bytes long.
  const std::vector<Case> cases{
      {half + "LATE" + std::string(mib / 2 - 4, '\t'), {60}},
      {std::string(mib, ' '), {105, 104, 103, 102, 101, 100, 70, 60, 50}},
      {accented, {}},
      {" \u00c9COLE " + std::string(mib - 8, '\n'), {70}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.size());
    ASSERT_GE(c.search.size(), mib);
    // With no limit given, the default of 150 lies far above the nine processes here, so the rows
    // are all the matches and their number can be compared with matching.
    auto spec = read_view_spec(Json{{"search", c.search}, {"sort", {{"key", "pid"}}}});
    ASSERT_TRUE(spec.ok());
    EXPECT_EQ(spec.value().search, c.search);
    const auto searched = process_view::project(ps, spec.value());
    EXPECT_EQ(view_pids(searched.rows, ps), c.rows);
    EXPECT_EQ(searched.matching, c.rows.size());
  }
}

TEST(ProcessViewProject, WrittenInDeclaredOrderOrSorted) {
  std::vector<ScoredProcess> ps{view_process(7, "a", Level::Warning, 1)};
  const auto view = process_view::project(ps, ViewSpec{});
  TextWriter text;
  process_view::write_json(text, view, ps);
  // The written text keeps the members in their declared order. Only the start is compared, up to
  // the opening of the sums; the time is 100 + 7.
  EXPECT_TRUE(text.text().starts_with(
      R"({"observed_at":107,"total":1,"matching":1,"counts":{"total":1,"normal":0,"warning":1,"critical":0,)"
      R"("apple":0,"third_party":0,"ad_hoc":0,"unsigned":0},"sums":{)"))
      << text.text();
  const Json tree = process_view::to_json(view, ps);
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree.items()) keys.push_back(key);
  // The tree holds the same members, but its object type sorts the keys by name, so the order
  // differs from the written text.
  EXPECT_EQ(keys, (std::vector<std::string>{"counts", "extra", "matching", "names", "observed_at", "rows",
                                            "sums", "total"}));
  EXPECT_EQ(tree["rows"][0]["sample"]["pid"], 7);
}

// Connections with equal views of one snapshot are handed one buffer, made once; another view or
// another snapshot gets a line of its own, and the snapshot a pass behind is still served.
TEST(ProcessViewLines, EqualViewsOfOneSnapshotShareOneBuffer) {
  // Every call builds a new list, so two snapshots are never the same object. The second process
  // has the higher pid and becomes the single row when sorted by pid with a limit of 1.
  auto snapshot = [](std::int32_t pid) {
    return ProcessSnapshotList(std::make_shared<const std::vector<ScoredProcess>>(
        std::vector<ScoredProcess>{view_process(pid, "a", Level::Warning, 1), view_process(pid + 1, "b", Level::Normal, 2)}));
  };
  ViewLines lines;
  const auto first = snapshot(10);
  const ViewSpec by_pid = spec_of(R"({"sort":{"key":"pid"},"limit":1})");
  const SharedLine line = lines.line(first, by_pid);
  ASSERT_TRUE(line);
  const auto view = process_view::project(*first, by_pid);
  // The shared line must equal one put together by hand from the same view, with the newline that
  // ends it already included.
  EXPECT_EQ(*line, notification_line(kProcessViewMethod, [&](JsonSink& sink) {
    process_view::write_json(sink, view, *first);
  }) + "\n");
  // The spec is parsed anew here, so the match is by its value and not by its address. The same
  // pointer together with an unchanged made() shows that nothing was written a second time.
  EXPECT_EQ(lines.line(first, spec_of(R"({"sort":{"key":"pid"},"limit":1})")).get(), line.get());
  EXPECT_EQ(lines.made(), 1u);

  const SharedLine by_name = lines.line(first, spec_of(R"({"sort":{"key":"name"}})"));
  EXPECT_NE(by_name.get(), line.get());
  EXPECT_EQ(lines.made(), 2u);

  const auto second = snapshot(20);
  const SharedLine next = lines.line(second, by_pid);
  // The newer snapshot gives its own line, with pid 20 + 1 as the single row.
  EXPECT_NE(next->find(R"("pid":21)"), std::string::npos) << *next;
  EXPECT_EQ(lines.line(first, by_pid).get(), line.get()) << "a subscriber a pass behind";
  // Three lines so far: two specs on the first snapshot and one on the second. Going back to the
  // first added none.
  EXPECT_EQ(lines.made(), 3u);
  const auto third = snapshot(30);
  (void)lines.line(third, by_pid);
  EXPECT_EQ(lines.made(), 4u);
  // With a third snapshot in use, the second is now the one a pass behind, and its line is still
  // handed out without being made again.
  EXPECT_EQ(lines.line(second, by_pid).get(), next.get());
  EXPECT_EQ(lines.made(), 4u);
}

// When the last subscriber leaves, every line kept goes: a line handed out keeps its bytes, and the next
// caller has the line made again.
TEST(ProcessViewLines, ReleasedLinesAreMadeAgainAndHeldOnesKept) {
  const ViewSpec by_pid = spec_of(R"({"sort":{"key":"pid"}})");
  const auto list = ProcessSnapshotList(std::make_shared<const std::vector<ScoredProcess>>(
      std::vector<ScoredProcess>{view_process(3, "a", Level::Normal, 1), view_process(4, "b", Level::Normal, 2)}));
  ViewLines lines;
  const SharedLine held = lines.line(list, by_pid);
  const std::string before = *held;
  // This drops only the references that lines keeps. The buffer in held lives on through its own
  // shared pointer, so its text can still be compared afterwards.
  lines.release_all();
  EXPECT_EQ(*held, before);
  const SharedLine again = lines.line(list, by_pid);
  EXPECT_EQ(lines.made(), 2u);
  // The old buffer is still alive through held, so the new one cannot have the same address, and
  // different pointers do prove a new line.
  EXPECT_NE(again.get(), held.get());
  EXPECT_EQ(*again, before);
  // After the release, sharing works as before: the line made again is kept and handed to the next
  // caller.
  EXPECT_EQ(lines.line(list, by_pid).get(), again.get());
  EXPECT_EQ(lines.made(), 2u);
}

// Lines no one holds any more lend their storage to the lines made after them: a line a
// subscriber still holds never changes, and a line made in reused storage is its own whole line,
// however long the one before it was.
TEST(ProcessViewLines, ALineStillHeldIsNeverWrittenOver) {
  const ViewSpec by_pid = spec_of(R"({"sort":{"key":"pid"}})");
  // The number of processes sets the length of the line, which lets the loop below put short lines
  // after long ones.
  auto snapshot = [](std::int32_t pid, int count) {
    std::vector<ScoredProcess> list;
    for (int i = 0; i < count; ++i) list.push_back(view_process(pid + i, "p", Level::Normal, i));
    return ProcessSnapshotList(std::make_shared<const std::vector<ScoredProcess>>(std::move(list)));
  };
  // Builds the line without going through ViewLines, so bytes left over from reused storage cannot
  // appear on both sides of the comparison.
  auto expected = [&](const ProcessSnapshotList& list) {
    const auto view = process_view::project(*list, by_pid);
    return notification_line(kProcessViewMethod, [&](JsonSink& sink) {
      process_view::write_json(sink, view, *list);
    }) + "\n";
  };
  ViewLines lines;
  const auto first = snapshot(10, 3);
  const SharedLine held = lines.line(first, by_pid);
  const std::string held_text = *held;
  // The counts go up and down on purpose: one process right after five would show a leftover tail
  // if the storage kept its old length. Each line handed out is let go at the end of its
  // statement, so its storage is free for later ones.
  for (const int count : {5, 1, 4, 2, 6, 1}) {
    const auto list = snapshot(100 * count, count);
    EXPECT_EQ(*lines.line(list, by_pid), expected(list)) << count << " processes";
  }
  // Six more lines were made meanwhile, and the storage of this one must not have been used for
  // any of them.
  EXPECT_EQ(*held, held_text);
}

// ---- the method -------------------------------------------------------------------------------

using ProcessViewMethod = HandlerTest;

TEST_F(ProcessViewMethod, AcceptedSpecSubscribesAndIsKeptRefusedOneChangesNothing) {
  state().processes = {view_process(5, "a", Level::Normal, 1), view_process(9, "b", Level::Normal, 2),
                       view_process(7, "c", Level::Normal, 3)};
  const Json view = result(request("SetProcessView", R"({"sort":{"key":"pid"},"limit":2})"));
  // The total counts the whole snapshot, while the limit of 2 keeps only the two highest pids, 9
  // and 7, as rows.
  EXPECT_EQ(view["total"], 3);
  ASSERT_EQ(view["rows"].size(), 2u);
  EXPECT_EQ(view["rows"][0]["sample"]["pid"], 9);
  EXPECT_EQ(view["rows"][1]["sample"]["pid"], 7);
  EXPECT_TRUE(context_->subscribed);
  ASSERT_TRUE(context_->view);
  EXPECT_EQ(context_->view->limit, 2u);

  const Json refused = error(request("SetProcessView", R"({"level":"Critical"})"));
  EXPECT_EQ(refused["code"], kInvalidParams);
  EXPECT_EQ(refused["message"],
            "invalid view: unknown variant `Critical`, expected one of `all`, `critical`, `warning`, `normal`");
  // The refused spec must leave the one accepted before it in place, still with its limit of 2.
  ASSERT_TRUE(context_->view);
  EXPECT_EQ(context_->view->limit, 2u);

  // Absent params: the default view.
  EXPECT_EQ(result(R"({"jsonrpc":"2.0","method":"SetProcessView","id":3})")["rows"].size(), 3u);
  // A new spec replaces the kept one whole and is not merged into it, so the limit of 2 and the
  // sort by pid are gone.
  EXPECT_EQ(context_->view, ViewSpec{});

  // Leaving drops both the subscription and the view. The refused request after it therefore
  // starts from a clean state, where a wrongly made subscription would be seen.
  result(request("Unsubscribe"));
  EXPECT_FALSE(context_->subscribed);
  EXPECT_FALSE(context_->view);
  // A refused spec does not subscribe either.
  error(request("SetProcessView", R"({"limit":5.0})"));
  EXPECT_FALSE(context_->subscribed);
  EXPECT_FALSE(context_->view);
}

TEST_F(ProcessViewMethod, ARequestLineFilledWithItsSearchIsAView) {
  state().processes = {view_process(5, "a", Level::Normal, 1), view_process(9, "b", Level::Normal, 2)};
  // The search is placed between a fixed head and tail, so the padding alone decides the length of
  // the line.
  const std::string head = R"({"jsonrpc":"2.0","method":"SetProcessView","params":{"search":")";
  const std::string tail = R"("},"id":1})";
  // The longest line the connection takes, its newline included.
  const std::string pad(kMaxRequestLine - 1 - head.size() - tail.size(), 'q');
  const Json view = result(head + pad + tail);
  EXPECT_EQ(view["total"], 2);
  // No process holds such a run of q, so nothing matches, yet the total still counts both. The
  // rows must be an empty array, not null.
  EXPECT_EQ(view["matching"], 0);
  EXPECT_EQ(view["rows"], Json::array());
  ASSERT_TRUE(context_->view);
  // The search is kept at its full length with the connection, not cut.
  EXPECT_EQ(context_->view->search.size(), pad.size());
  EXPECT_TRUE(context_->subscribed);

  // The same length of blanks matches every process.
  const Json blank = result(head + std::string(pad.size(), ' ') + tail);
  // The blanks trim down to an empty search, which filters nothing out.
  EXPECT_EQ(blank["matching"], 2);
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
