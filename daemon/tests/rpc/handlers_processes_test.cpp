// The process queries: ranking, the descriptor ranking, the tree, one process in detail, the
// threads of one live process with the check that its pid still names the same run, and the
// processes left behind by AI agents.

#include <string>
#include <vector>

#include "handlers_support.hpp"
#include "monitor/lifecycle.hpp"
#include "rpc/processes.hpp"

namespace ondac::daemon::rpc::test {
namespace {

using ProcessesTest = HandlerTest;

// Keeps the order of the rows, so comparing the result also checks the ranking. It fits rows that
// hold the record under "sample", as the ranked rows and the children in the tree do; left-behind
// rows carry the pid at their top level.
std::vector<std::int32_t> processes_pids(const Json& rows) {
  std::vector<std::int32_t> out;
  for (const auto& row : rows) out.push_back(row["sample"]["pid"].get<std::int32_t>());
  return out;
}

// Sets only what the thread ranking needs: an id and the two times whose sum decides the order.
ThreadSample processes_thread(std::uint64_t tid, std::uint64_t user, std::uint64_t system) {
  ThreadSample t;
  t.tid = tid;
  t.user_time_ns = user;
  t.system_time_ns = system;
  return t;
}

// Level outranks score: process 1 is Normal with 100, yet it comes after process 2, Critical with
// only 40. Within Critical, 70 goes before 40, giving 4, 2. The two Warning rows tie at 99 and
// keep their list order 3, 5. Normal closes with 1, then 6.
TEST_F(ProcessesTest, WorstLevelFirstThenHigherScoreThenListOrder) {
  state().processes = {
      make_process(1, "n", Level::Normal, 100), make_process(2, "c40", Level::Critical, 40),
      make_process(3, "w99", Level::Warning, 99), make_process(4, "c70", Level::Critical, 70),
      make_process(5, "w99b", Level::Warning, 99), make_process(6, "n2", Level::Normal, 0),
  };
  const Json rows = result(request("GetProcesses"));
  EXPECT_EQ(processes_pids(rows), (std::vector<std::int32_t>{4, 2, 3, 5, 1, 6}));
  // Every row carries its rates (null without an interval).
  for (const auto& row : rows) {
    ASSERT_TRUE(row.contains("rates"));
    EXPECT_TRUE(row["rates"].is_null());
    // The count belongs to the descriptor ranking; here the key is left out, not sent as null.
    EXPECT_FALSE(row.contains("open_fds"));
  }
}

TEST_F(ProcessesTest, TopNBoundsTheList) {
  // More rows than the cap of 500, so the request for 900 shows the cap at work and not the length
  // of the list.
  for (int i = 0; i < 600; ++i) state().processes.push_back(make_process(1000 + i, "p"));
  struct Case {
    std::string params;
    std::size_t expected;
  };
  // A top_n of the wrong type or below zero is no error: "5" and -1 both fall back to the default
  // of 10. Zero is a valid bound and gives an empty list.
  for (const auto& c : std::vector<Case>{{"{}", 10},
                                         {R"({"top_n":0})", 0},
                                         {R"({"top_n":3})", 3},
                                         {R"({"top_n":900})", 500},
                                         {R"({"top_n":"5"})", 10},
                                         {R"({"top_n":-1})", 10}}) {
    EXPECT_EQ(result(request("GetProcesses", c.params)).size(), c.expected) << c.params;
  }
}

TEST_F(ProcessesTest, ByAcceptsOnlyTheTextFds) {
  state().processes = {make_process(1, "a")};
  // Nothing is normalised: another letter case or a trailing space is refused. An explicit null
  // counts as given, so it fails too and does not select the default ranking.
  for (const std::string params : {R"({"by":"FDS"})", R"({"by":null})", R"({"by":"cpu"})",
                                   R"({"by":1})", R"({"by":"fds "})"}) {
    SCOPED_TRACE(params);
    const Json e = error(request("GetProcesses", params));
    EXPECT_EQ(e["code"], -32602);
    EXPECT_EQ(e["message"], "'by' must be \"fds\" when given");
  }
}

// Process 20 leads with 9 descriptors. Processes 10 and 30 tie at 5, and the lower pid goes first
// although 30 is earlier in the list. Process 50 would lead with 100, so its absence shows that a
// row gone from the list is dropped whatever its count.
TEST_F(ProcessesTest, DescriptorRankingSortsByCountThenPidAndDropsUnreadableAndExited) {
  state().processes = {make_process(30, "a"), make_process(10, "b"), make_process(20, "c"),
                       make_process(40, "d"), make_process(50, "gone")};
  provider_->fd_counts = {{30, 5u}, {10, 5u}, {20, 9u}, {50, 100u}};
  // A count that cannot be read removes the row from this ranking; it is neither ranked as zero
  // nor sent with a null count.
  provider_->fd_counts.emplace(40, Failure{platform::PlatformError::permission_denied(40)});
  // Process 50 exits while the descriptors are counted (no lock is held then).
  provider_->on_fd_count = [&](std::int32_t pid) {
    if (pid == 50) std::erase_if(state().processes.edit(), [](const auto& p) { return p.sample.pid == 50; });
  };
  const Json rows = result(request("GetProcesses", R"({"by":"fds"})"));
  EXPECT_EQ(processes_pids(rows), (std::vector<std::int32_t>{20, 10, 30}));
  EXPECT_EQ(rows[0]["open_fds"], 9);
  EXPECT_EQ(rows[1]["open_fds"], 5);
  EXPECT_TRUE(rows[0].contains("rates"));
  // Asked once per process, in list order.
  EXPECT_EQ(provider_->fd_count_calls, (std::vector<std::int32_t>{30, 10, 20, 40, 50}));

  // The bound applies after sorting. Process 30 is first in the list, but the single row returned
  // is 20, so the counts must be read before the cut.
  EXPECT_EQ(processes_pids(result(request("GetProcesses", R"({"by":"fds","top_n":1})"))),
            (std::vector<std::int32_t>{20}));
}

// A run is a pid together with its start time. The hook moves the start time by one during the
// count, so pid 7 is still listed but the count of 3 belongs to an earlier run. The answer is an
// empty list, not an error.
TEST_F(ProcessesTest, DescriptorRankingKeepsOnlyTheSameRun) {
  state().processes = {make_process(7, "a")};
  provider_->fd_counts = {{7, 3u}};
  // The pid is reused by another run between the two reads of the list.
  provider_->on_fd_count = [&](std::int32_t) { state().processes[0].sample.start_time += 1; };
  EXPECT_EQ(result(request("GetProcesses", R"({"by":"fds"})")), Json::array());
}

// Each distinct parent pid forms one group, whether or not the parent itself is listed, so process
// 500 is kept under 999 with a null parent name. An empty process list gives an empty array.
TEST_F(ProcessesTest, TreeGroupsByParentInAscendingOrder) {
  EXPECT_EQ(result(request("GetProcessTree")), Json::array());
  state().processes = {make_process(1, "init", Level::Normal, 0, 0),
                       make_process(300, "child-b", Level::Normal, 0, 200),
                       make_process(200, "shell", Level::Normal, 0, 1),
                       make_process(301, "child-a", Level::Normal, 0, 200),
                       make_process(500, "orphan", Level::Normal, 0, 999)};
  const Json tree = result(request("GetProcessTree"));
  // Asserted, not just expected, because the checks below index groups 0 to 3.
  ASSERT_EQ(tree.size(), 4u);
  std::vector<std::int32_t> parents;
  for (const auto& g : tree) parents.push_back(g["parent_pid"].get<std::int32_t>());
  EXPECT_EQ(parents, (std::vector<std::int32_t>{0, 1, 200, 999}));
  EXPECT_TRUE(tree[0]["parent_name"].is_null());  // ppid 0 is not in the list
  EXPECT_EQ(tree[1]["parent_name"], "init");
  EXPECT_EQ(tree[2]["parent_name"], "shell");
  EXPECT_TRUE(tree[3]["parent_name"].is_null());
  // "child-b" stays ahead of "child-a", so names do not order the children.
  EXPECT_EQ(processes_pids(tree[2]["children"]), (std::vector<std::int32_t>{300, 301}));
  // Children are plain records: no rates.
  EXPECT_FALSE(tree[2]["children"][0].contains("rates"));
}

// The whole name must match, which is why "node-helper" is no candidate for "node". A match that
// ignores letter case counts only when no exact one exists.
TEST_F(ProcessesTest, DetailFindsByExactNameBeforeLetterCase) {
  state().processes = {make_process(20, "Node"), make_process(10, "NODE"),
                       make_process(30, "node-helper")};
  // No exact match: both case-insensitive matches are candidates, in pid order.
  Json e = error(request("GetProcessDetail", R"({"name":"node"})"));
  EXPECT_EQ(e["code"], -32004);
  EXPECT_EQ(e["message"],
            "Ambiguous process name: node names 2 running processes; pass 'pid' to select one");
  EXPECT_EQ(e["data"]["name"], "node");
  ASSERT_EQ(e["data"]["candidates"].size(), 2u);
  // Comparing the whole object fixes the set of keys a client gets for choosing a candidate. The
  // pid order also shows here: 10 comes first though 20 is listed before it.
  EXPECT_EQ(e["data"]["candidates"][0],
            Json::parse(R"({"command":"/usr/bin/NODE","pid":10,"ppid":1,"score":0,"start_time":1010})"));
  EXPECT_EQ(e["data"]["candidates"][1]["pid"], 20);

  // The pid selects one of them.
  Json r = result(request("GetProcessDetail", R"({"name":"node","pid":20})"));
  EXPECT_EQ(r["process"]["sample"]["name"], "Node");
  EXPECT_TRUE(r["process"].contains("rates"));

  // An exact match wins over letter-case matches.
  r = result(request("GetProcessDetail", R"({"name":"NODE"})"));
  EXPECT_EQ(r["process"]["sample"]["pid"], 10);
}

// Two kinds of failure: -32602 for parameters that cannot be used, and -32001 for a well-formed
// request that finds no process. The second kind repeats whatever the caller gave: the pid, the
// name or both.
TEST_F(ProcessesTest, DetailErrors) {
  state().processes = {make_process(10, "a")};
  struct Case {
    std::string params;
    int code;
    std::string message;
  };
  // A name that is not a string counts as missing. A bad pid fails even beside a usable name: "a"
  // alone would find process 10, but the text "10" is not an integer. With both given, both must
  // fit, so "a" with pid 11 finds nothing.
  const std::vector<Case> cases{
      {"{}", -32602, "Missing 'name' or 'pid' parameter"},
      {R"({"name":5})", -32602, "Missing 'name' or 'pid' parameter"},
      {R"({"pid":0})", -32602, "'pid' must be an integer between 1 and 2147483647"},
      {R"({"name":"a","pid":"10"})", -32602, "'pid' must be an integer between 1 and 2147483647"},
      {R"({"pid":77})", -32001, "Process not found: pid 77"},
      {R"({"name":"zz"})", -32001, "Process not found: zz"},
      {R"({"name":"a","pid":11})", -32001, "Process not found: a with pid 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const Json e = error(request("GetProcessDetail", c.params));
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["message"], c.message);
  }
}

// Lifecycles are looked up by pid and start time together. Process 10 started at 1010 and matches
// its key; process 11 has only an entry under start time 999, so its lifecycle is null.
TEST_F(ProcessesTest, DetailAddsLifecycleAndDescriptorCount) {
  state().processes = {make_process(10, "a"), make_process(11, "b")};
  monitor::ProcessLifecycle life;
  life.name = "a";
  life.first_seen = 5;
  life.alive = true;
  state().lifecycles.emplace(monitor::RunKey{10, 1010}, life);
  // A lifecycle of another run of the same pid is not this process's.
  state().lifecycles.emplace(monitor::RunKey{11, 999}, life);
  provider_->fd_counts = {{10, 12u}};

  Json r = result(request("GetProcessDetail", R"({"pid":10})"));
  EXPECT_EQ(r["open_fds"], 12);
  EXPECT_EQ(r["lifecycle"]["first_seen"], 5);
  EXPECT_EQ(r["lifecycle"]["alive"], true);

  r = result(request("GetProcessDetail", R"({"name":"b"})"));
  EXPECT_TRUE(r["lifecycle"].is_null());
  // In the detail an unreadable count becomes null, whereas the descriptor ranking drops the whole
  // row.
  EXPECT_TRUE(r["open_fds"].is_null());  // unreadable
}

TEST_F(ProcessesTest, ThreadsHottestFirstWithTheFirstReadingsStartTime) {
  state().boot_session = "boot-9";
  provider_->start_times[42] = {5000u};
  // The sums are 20, 50, 20, the maximum and 50. Thread 4 is the edge case: UINT64_MAX + 5 would
  // wrap to 4 and put the busiest thread last. Threads 1 and 3 tie at 20 and also keep their
  // order.
  provider_->threads.insert_or_assign(42, std::vector<ThreadSample>{
      processes_thread(1, 10, 10), processes_thread(2, 50, 0), processes_thread(3, 0, 20),
      processes_thread(4, UINT64_MAX, 5), processes_thread(5, 25, 25)});
  // The start time is optional; naming the current run gives the same answer as leaving it out.
  for (const std::string params : {R"({"pid":42})", R"({"pid":42,"start_time":5000})"}) {
    const Json r = result(request("GetProcessThreads", params));
    EXPECT_EQ(r["pid"], 42);
    EXPECT_EQ(r["start_time"], 5000);
    EXPECT_EQ(r["boot_session"], "boot-9");
    std::vector<std::uint64_t> tids;
    for (const auto& t : r["threads"]) tids.push_back(t["tid"].get<std::uint64_t>());
    // Saturating sum: thread 4 is the hottest; 2 and 5 tie and keep their order.
    EXPECT_EQ(tids, (std::vector<std::uint64_t>{4, 2, 5, 1, 3}));
  }
}

TEST_F(ProcessesTest, ThreadsRefuseAnotherRunOfThePid) {
  // The thread list is readable but empty, so the refusals below can come only from the start
  // times.
  provider_->threads.insert_or_assign(42, std::vector<ThreadSample>{});

  // The caller names a run that is gone.
  provider_->start_times[42] = {5000u};
  // Comparing the serialised text also fixes the order of the keys and the request's id, 3, in the
  // reply.
  std::string text = write_response(call(request("GetProcessThreads", R"({"pid":42,"start_time":4000})", 3)));
  EXPECT_EQ(text,
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32005,\"message\":\"pid 42 is a different "
            "process now: it started at 5000, not 4000\",\"data\":{\"actual_start_time\":5000,"
            "\"expected_start_time\":4000,\"pid\":42}},\"id\":3}");

  // The pid is reused while the threads are read.
  provider_->start_times[42] = {5000u, 6000u};
  // With no start time from the caller, the first reading becomes the expected one.
  const Json e = error(request("GetProcessThreads", R"({"pid":42})"));
  EXPECT_EQ(e["code"], -32005);
  EXPECT_EQ(e["data"], Json::parse(R"({"pid":42,"expected_start_time":5000,"actual_start_time":6000})"));
}

TEST_F(ProcessesTest, ThreadsParameterAndPlatformErrors) {
  provider_->start_times[8] = {10u};
  provider_->threads.insert_or_assign(8, Failure{platform::PlatformError::permission_denied(8)});
  provider_->start_times[9] = {10u};
  provider_->threads.insert_or_assign(9, std::vector<ThreadSample>{});
  // Pid 9 yields 10 at the first reading and this failure at the second.
  provider_->start_times[9].push_back(Failure{platform::PlatformError::process_not_found(9)});
  struct Case {
    std::string params;
    int code;
    std::string message;
  };
  // A null pid counts as missing, and 42.0 is refused although its value is whole. Pid 5 has no
  // start time in the provider, yet with start_time -1 the parameter error wins, so parameters are
  // checked before the process is looked up. Pid 8 passes the first reading and fails on its
  // threads.
  const std::vector<Case> cases{
      {"{}", -32602, "Missing 'pid' parameter"},
      {R"({"pid":null})", -32602, "Missing 'pid' parameter"},
      {R"({"pid":42.0})", -32602, "'pid' must be an integer between 1 and 2147483647"},
      {R"({"pid":5,"start_time":-1})", -32602, "'start_time' must be a non-negative integer"},
      {R"({"pid":5})", -32001, "process not found (pid: 5)"},
      {R"({"pid":8})", -32002, "permission denied (pid: 8)"},
      // The second reading fails: the process ended while its threads were read.
      {R"({"pid":9})", -32001, "process not found (pid: 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const Json e = error(request("GetProcessThreads", c.params));
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["message"], c.message);
  }
}

// A Critical process with a high score is still not left behind: what counts is an agent that
// exited, not the level.
TEST_F(ProcessesTest, LeftBehindIsEmptyWithoutAgentSessions) {
  state().processes = {make_process(10, "a", Level::Critical, 90)};
  EXPECT_EQ(result(request("GetLeftBehindProcesses")), Json::array());
}

// The handler reports what observe() has gathered, so the order of the steps matters: one
// observation with the agent and its child both running, then one without the agent. The row
// appears only after the second.
TEST_F(ProcessesTest, LeftBehindListsWhatAnExitedAgentLeftRunning) {
  auto agent = make_process(100, "claude", Level::Normal, 0, 1);
  agent.sample.command = "/usr/local/bin/claude";
  auto server = make_process(101, "node", Level::Normal, 0, 100);
  server.sample.phys_footprint = 60u << 20;
  server.sample.interval_secs = 5;
  state().processes = {agent, server};
  state().left_behind.observe(state().processes);
  EXPECT_EQ(result(request("GetLeftBehindProcesses")), Json::array());  // the agent still runs

  state().processes = {server};
  state().left_behind.observe(state().processes);
  const Json rows = result(request("GetLeftBehindProcesses"));
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["pid"], 101);
  EXPECT_EQ(rows[0]["agent_pid"], 100);
  // 60u << 20 is 62914560 bytes, passed on in bytes without rounding.
  EXPECT_EQ(rows[0]["footprint_bytes"], 60u << 20);
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
