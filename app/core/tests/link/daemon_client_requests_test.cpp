// The client's requests with their exact parameters and bookkeeping, the loops of open views, the
// replies that must be dropped as stale or mismatched, the follow-up peak requests, and the pushes.
#include "ondara/core/link/daemon_client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "daemon_client_access.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"

namespace ondara::core {
namespace requests_test {

using ondac::Json;

// A helper that returns a value cannot use ASSERT, so a bad text is recorded as a failure and null
// is returned instead of reading a result that holds no value.
Json parse(const std::string& text) {
  auto j = ondac::read_json(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : Json();
}

// The compressed size is the value whose peak the memory history looks for. The timestamp is
// unsigned, so a test can write one beyond the signed 64-bit range.
std::string state_json(std::uint64_t timestamp, std::uint64_t compressed) {
  return R"({"total_ram":16,"available_ram":4,"swap_used":1,"swap_total":2,"load_avg":[],)"
         R"("thermal_state":"Nominal","compressed_ram":)" + std::to_string(compressed) +
         R"(,"timestamp":)" + std::to_string(timestamp) + "}";
}

// The doubles are written with six decimals, so a resolution of 300.9 arrives as 300.900000 and
// the client has to cut it to whole seconds. Disk writes stay at zero, which leaves the reads to
// decide the disk peak.
std::string resource_json(std::uint64_t timestamp, double cpu, double disk_read, double net, double res) {
  return R"({"timestamp":)" + std::to_string(timestamp) + R"(,"total_cpu_ns":)" + std::to_string(cpu) +
         R"(,"total_disk_read":)" + std::to_string(disk_read) + R"(,"total_disk_write":0,"total_net_io":)" +
         std::to_string(net) + R"(,"monitored_mem_avg":0,"monitored_score_avg":0,"resolution_secs":)" +
         std::to_string(res) + "}";
}

// The place is raw JSON members without a leading comma, for example "country":"SE","asn":1. Left
// empty, the row has no place at all, and no stray comma either.
std::string traffic_json(const std::string& process, const std::string& ip, const std::string& place = "") {
  return R"({"process":")" + process + R"(","remote_ip":")" + ip + R"(","bytes_in":1,"bytes_out":2)" +
         (place.empty() ? "" : "," + place) + "}";
}

const std::string kLeftBehind =
    R"([{"pid":9,"start_time":1,"name":"node","command":"node x","agent":"claude","agent_pid":3,)"
    R"("cpu_pct_of_core":50,"footprint_bytes":100}])";

// Carries no code identity, so whatever its name looks like, it is not to be taken for a security
// agent.
model::ScoredProcess plain_process(std::string name) {
  model::ScoredProcess p;
  p.sample.pid = 77;
  p.sample.name = std::move(name);
  return p;
}

// A security agent as only a signed product can be recognised: its developer team's signature.
model::ScoredProcess verified_agent() {
  model::ScoredProcess p;
  p.sample.pid = 50;
  p.sample.name = "wdavdaemon";
  // The signing identity is what separates this process from one made by plain_process; the scan
  // correlation test depends on that difference.
  p.sample.identity = model::CodeIdentity{0, model::Signing::Developer, "UBF8T346G9"};
  return p;
}

// One client runs all the cases in order, so whatever a case sets, such as the clock or the
// window, still holds for the cases after it.
TEST(DaemonRequests, EachOperationSendsItsExactParams) {
  WiredClient wired;
  auto& client = wired.client;
  // The fraction shows that times are cut to whole seconds: "until" is sent as 50000. A day back
  // from there would be negative, so the expected "since" is 0.
  client.setWallClock([] { return 50000.7; });
  client.setSelectedWindow(model::TimeWindow::Last24Hours);
  model::NewNetworkAlert alert{5, "curl", 13335, "Example"};
  struct Case {
    std::function<void(DaemonClient&)> call;
    // An empty list is an expectation too: the call must send nothing, as with a time that is not
    // a number or one too large for an integer.
    std::vector<std::pair<std::string, std::string>> sent;  // method, params
  };
  const std::string window = R"({"window":"Last24Hours"})";
  const std::vector<Case> cases = {
      {[](DaemonClient& c) { c.fetchProcessHistory("Safari"); },
       {{"GetProcessHistory", R"({"name":"Safari","window":"Last24Hours"})"}}},
      {[](DaemonClient& c) { c.fetchBatteryHistory(); }, {{"GetBatteryHistory", window}}},
      {[](DaemonClient& c) { c.fetchTopConsumers(); },
       {{"GetTopConsumers", R"({"window":"Last24Hours","limit":5})"}}},
      {[](DaemonClient& c) { c.fetchTopAt(1700000000.9, "cpu", 60); },
       {{"GetTopAt", R"({"at":1700000000,"metric":"cpu","span_secs":60,"limit":6})"}}},
      {[](DaemonClient& c) { c.fetchTopAt(std::nan(""), "cpu", 60); }, {}},
      {[](DaemonClient& c) { c.fetchTopAt(1e300, "cpu", 60); }, {}},
      {[](DaemonClient& c) { c.fetchSessionUsage(); }, {{"GetSessionUsage", window}}},
      {[](DaemonClient& c) { c.fetchAllHistory(3); },
       {{"GetBatteryHistory", window},
        {"GetTopConsumers", R"({"window":"Last24Hours","limit":3})"},
        {"GetClassBreakdown", window},
        {"GetSystemStateHistory", window},
        {"GetSystemResourceHistory", window}}},
      {[](DaemonClient& c) { c.startFullRecording(model::RecordingLength::Hour); },
       {{"AddWatch", R"({"all":true,"ttl_secs":3600})"}, {"ListWatches", "{}"}}},
      {[](DaemonClient& c) { c.stopFullRecording(); }, {}},  // no recording known
      {[](DaemonClient& c) { c.fetchActionSettings(); }, {{"GetActionSettings", "{}"}}},
      {[](DaemonClient& c) { c.fetchNetworkDetail(); }, {{"GetNetworkDetail", "{}"}}},
      {[](DaemonClient& c) { c.setNetworkDetail(true); }, {{"SetNetworkDetail", R"({"on":true})"}}},
      {[](DaemonClient& c) { c.setNetworkInterval(model::NetworkInterval::automatic()); },
       {{"SetNetworkDetail", R"({"network_interval":"auto"})"}}},
      {[](DaemonClient& c) { c.setNetworkInterval(model::NetworkInterval::every(15)); },
       {{"SetNetworkDetail", R"({"network_interval":15})"}}},
      {[](DaemonClient& c) { c.fetchNewNetworks(); }, {{"GetNewNetworks", "{}"}}},
      {[](DaemonClient& c) { c.acknowledge({}); }, {{"AckNewNetworks", R"({"alerts":[]})"}}},
      {[alert](DaemonClient& c) { c.acknowledge({alert}); },
       {{"AckNewNetworks", R"({"alerts":[{"at":5,"process":"curl","asn":13335}]})"}}},
      {[](DaemonClient& c) { c.fetchBuildWarning(); }, {{"GetBuildWarning", "{}"}}},
      {[](DaemonClient& c) { c.setBuildWarning(3, 10); },
       {{"SetBuildWarning", R"({"min_builds":3,"min_minutes":10})"}}},
      {[](DaemonClient& c) { c.restartDaemon(); }, {{"Restart", "{}"}}},
      {[](DaemonClient& c) { c.fetchConnections(); }, {{"GetConnections", "{}"}}},
      {[](DaemonClient& c) { c.fetchConnections("curl"); }, {{"GetConnections", R"({"process":"curl"})"}}},
      {[](DaemonClient& c) { c.fetchConnectionHistory("curl"); },
       {{"GetHostTraffic", R"({"since":0,"until":50000,"limit":100,"process":"curl"})"}}},
      {[](DaemonClient& c) { c.fetchTopHosts(); },
       {{"GetHostTraffic", R"({"since":0,"until":50000,"limit":500})"}}},
      {[](DaemonClient& c) {
         // 700000.2 is cut to 700000, and seven days are 604800 seconds, which gives a "since" of
         // 95200. Both settings outlive this case, which is why the last case expects Last7Days.
         c.setWallClock([] { return 700000.2; });
         c.setSelectedWindow(model::TimeWindow::Last7Days);
         c.fetchTopHosts(5);
       },
       {{"GetHostTraffic", R"({"since":95200,"until":700000,"limit":5})"}}},
      {[](DaemonClient& c) { c.startDiagnose("example.org", 7, true); },
       {{"StartDiagnose", R"({"target":"example.org","run":7,"trace":true})"}}},
      {[](DaemonClient& c) { c.stopDiagnose(); }, {{"StopDiagnose", "{}"}}},
      {[](DaemonClient& c) { c.fetchNetworkPaths(); }, {{"GetNetworkPaths", "{}"}}},
      {[](DaemonClient& c) { c.fetchNetworkPaths("192.0.2.1"); },
       {{"GetNetworkPaths", R"({"target":"192.0.2.1"})"}}},
      {[](DaemonClient& c) { c.compareDns(); }, {{"CompareDns", "{}"}}},
      {[](DaemonClient& c) { c.unsubscribe(); }, {{"Unsubscribe", "{}"}}},
      {[](DaemonClient& c) {
         // The pid goes out together with the start time, because a pid alone could by then belong
         // to another run.
         model::ProcessSample s;
         s.pid = 42;
         s.start_time = 4200;
         c.apply(model::RemedyAction::Terminate, s);
       },
       {{"ApplyAction", R"({"action":"terminate","pid":42,"start_time":4200})"}}},
      {[](DaemonClient& c) { c.apply(model::RemedyAction::Purge); }, {{"ApplyAction", R"({"action":"purge"})"}}},
      {[](DaemonClient& c) { c.setActionSetting(model::RemedyKind::StopBackup, true, false); },
       {{"SetActionSettings", R"({"kind":"stop_backup","enabled":true,"cli":false})"}}},
      {[](DaemonClient& c) { c.fetchScanCorrelation(); }, {}},  // no security agent among the processes
      {[](DaemonClient& c) {
         // Two processes with similar names, but only the one with a developer signature may
         // appear among the scanners.
         c.setTopProcesses({verified_agent(), plain_process("wdavdaemon_unsigned")});
         c.fetchScanCorrelation();
       },
       {{"GetScanCorrelation", R"({"scanners":["wdavdaemon"],"window":"Last7Days"})"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The request log grows over the whole test, so each case looks only at what was added after
    // this count.
    const auto before = wired.requests().size();
    cases[i].call(client);
    const auto log = wired.requests();
    // Has to stop the test on a mismatch: the loop below indexes the log by the expected count and
    // would run past its end if fewer requests had been sent.
    ASSERT_EQ(log.size() - before, cases[i].sent.size()) << "case " << i;
    for (std::size_t k = 0; k < cases[i].sent.size(); ++k) {
      const Json& r = log[before + k];
      EXPECT_EQ(r["method"], cases[i].sent[k].first) << "case " << i;
      // Both sides are compared as parsed values, so spacing and the way the text is laid out do
      // not matter, while an extra or missing parameter does.
      EXPECT_EQ(r["params"], parse(cases[i].sent[k].second)) << "case " << i << " " << r.dump();
      EXPECT_EQ(r["jsonrpc"], "2.0");
      EXPECT_TRUE(r["id"].is_number_integer());
    }
  }
}

// The client has not been connected here, so every request is refused inside the call itself and
// its result can be checked directly afterwards.
TEST(DaemonRequests, ARefusedRequestStillClearsItsScopeAndLeavesItsText) {
  DaemonClient client;
  client.apply(model::RemedyAction::Pause);
  EXPECT_EQ(client.lastActionResult(), "Not paused: not connected to the daemon");
  client.fetchConnectionHistory("curl");
  EXPECT_EQ(client.connectionHistoryFailure(), "Not connected to the daemon");
  EXPECT_EQ(client.failures().value("GetHostTraffic"), "Not connected to the daemon");
  // The refusal must take back the bookkeeping made for the request, or an entry would wait for an
  // answer that cannot come.
  EXPECT_EQ(DaemonClientTestAccess::traffic_pending(client), 0u);
  // A refused request still uses up an id. The action took 1 and this traffic request 2; the
  // process history below takes 3 and the lookup 4.
  EXPECT_EQ(DaemonClientTestAccess::latest_traffic_id(client), std::optional<std::int64_t>(2));
  client.fetchProcessHistory("Safari");
  EXPECT_EQ(client.processHistoryScope(), std::nullopt);
  EXPECT_EQ(client.failures().value("GetProcessHistory"), "Not connected to the daemon");
  int answered = 0;
  // Starts with an entry in it, so that finding it empty later proves the completion was handed an
  // empty map and did not merely leave the variable untouched.
  DaemonClient::Places got{{"x", {}}};
  // Even when refused, the lookup returns its id, 4, and runs its completion exactly once before
  // returning. A caller waiting for the completion is not left hanging.
  EXPECT_EQ(client.lookupGeo({"192.0.2.1"}, [&](const DaemonClient::Places& p) {
    ++answered;
    got = p;
  }),
            std::optional<std::int64_t>(4));
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(got.empty());
  // Being refused is recorded per method; the link-wide error text is left for other kinds of
  // trouble.
  EXPECT_EQ(client.lastError(), std::nullopt);
}

TEST(DaemonRequests, GeoLookupsAskOnlyWhatIsNeitherKnownNorInFlight) {
  WiredClient wired;
  auto& client = wired.client;
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i) many.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  many.push_back(many.front());  // a repeat is asked once
  const auto first = client.lookupGeo(many);
  ASSERT_TRUE(first.has_value());
  auto log = wired.requests();
  ASSERT_EQ(log.size(), 1u);
  // One request carries at most 512 addresses, so of the 600 the last 88 are not in it. The
  // addresses used below are from the first 512 and therefore in flight.
  EXPECT_EQ(log[0]["params"]["ips"].size(), 512u);

  // Without a completion, addresses in flight are not asked again; with one they are.
  EXPECT_EQ(client.lookupGeo({"10.0.0.1", "10.0.0.2"}), std::nullopt);
  DaemonClient::Places second_got;
  int second_calls = 0;
  // One address is already in flight and one is new. With a completion both are asked, since this
  // caller's answer must not depend on the other request.
  const auto second = client.lookupGeo({"10.0.0.1", "203.0.113.9"}, [&](const DaemonClient::Places& p) {
    ++second_calls;
    second_got = p;
  });
  ASSERT_TRUE(second.has_value());
  log = wired.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["params"]["ips"], Json({"10.0.0.1", "203.0.113.9"}));

  // Answers only the first request. Its two rows for one address show that rows are merged in
  // order, the later replacing the earlier.
  wired.result(*first, R"([{"ip":"10.0.0.1","scope":"local"},{"ip":"10.0.0.1","country":"SE"}])");
  ASSERT_TRUE(client.places().contains("10.0.0.1"));
  EXPECT_EQ(client.places().at("10.0.0.1").country, "SE") << "a later row for the same address wins";
  // The completion is tied to the id of its own request, so the first answer does not run it even
  // though it settles one of its addresses.
  EXPECT_EQ(second_calls, 0);
  // An unreadable answer merges nothing but still answers with what is known.
  wired.result(*second, R"([{"country":"SE"}])");
  EXPECT_EQ(second_calls, 1);
  EXPECT_EQ(second_got.size(), 1u);
  EXPECT_TRUE(second_got.contains("10.0.0.1"));
  EXPECT_EQ(client.lastError(), "Unreadable Array<GeoLookupRow> from the daemon");

  // Everything known: answered at once, nothing sent.
  int known_calls = 0;
  // No id comes back because nothing was sent, and the completion has already run by the time the
  // call returns. Code that keeps the id must not treat its absence as a failure.
  EXPECT_EQ(client.lookupGeo({"10.0.0.1"}, [&](const DaemonClient::Places& p) {
    ++known_calls;
    EXPECT_EQ(p.size(), 1u);
  }),
            std::nullopt);
  EXPECT_EQ(known_calls, 1);
  EXPECT_EQ(wired.requests().size(), 2u);

  // A lookup pending when the link closes gets an empty answer, once.
  int closed_calls = 0;
  // An address not asked before, so that the request is really sent and still pending when the
  // link is closed just below.
  client.lookupGeo({"198.51.100.7"}, [&](const DaemonClient::Places& p) {
    ++closed_calls;
    EXPECT_TRUE(p.empty());
  });
  // Closing answers the waiting lookup before it returns, so the count can be checked without
  // running the event loop.
  client.disconnect();
  EXPECT_EQ(closed_calls, 1);
}

// Each view is a handle, and releasing the handle closes the view. The test goes through three
// kinds of view and checks both the repeated asking while open and the clearing when closed.
TEST(DaemonLoops, OpenViewsAskAtTheirPaceAndClearWhatTheyShowedWhenClosed) {
  WiredClient wired;
  auto& client = wired.client;
  using std::chrono::milliseconds;
  // One millisecond for each of the periods, so that the loops turn many times within the test
  // instead of at their normal pace.
  client.setPollPeriods({milliseconds(1), milliseconds(1), milliseconds(1)});
  // Counts over everything the daemon has received since the start, so the checks below compare
  // with an earlier count wherever the method was already in use.
  const auto count = [&](const std::string& method) {
    std::size_t n = 0;
    for (const auto& line : wired.daemon.requests()) n += parse(line)["method"] == method;
    return n;
  };

  // Left-behind: asks again and again; two views share the list until the last one closes.
  auto first = client.leftBehindWhileOpen();
  auto second = client.leftBehindWhileOpen();
  // Two views asking once each would give two requests. Waiting for six shows that the asking
  // repeats.
  ASSERT_TRUE(run_until([&] { return count("GetLeftBehindProcesses") >= 6; }));
  wired.result(wired.last_id("GetLeftBehindProcesses"), kLeftBehind);
  EXPECT_EQ(client.leftBehind().size(), 1u);
  first.reset();
  EXPECT_EQ(client.leftBehind().size(), 1u) << "one view closing must not blank another";
  // The id is taken while a view is still open, so that the answer sent after the close belongs to
  // a request that was really made.
  const auto late = wired.last_id("GetLeftBehindProcesses");
  second.reset();
  EXPECT_TRUE(client.leftBehind().empty());
  wired.result(late, kLeftBehind);
  EXPECT_TRUE(client.leftBehind().empty()) << "an answer after the view closed is not applied";

  // The recording view asks the cost once at opening, even when closed at once.
  const auto costs = count("GetRecordingCost");
  const auto lists = count("ListWatches");
  // The handle is a temporary released in the same statement, so the view is closed before its
  // loop has had a turn. The cost is asked on opening; the watch list would be asked by the loop
  // and is not.
  client.fullRecordingWhileOpen().reset();
  wired.requests();
  EXPECT_EQ(count("GetRecordingCost"), costs + 1);
  EXPECT_EQ(count("ListWatches"), lists);
  // Open: the running recording is found in the watch list; closing forgets it.
  auto recording = client.fullRecordingWhileOpen();
  ASSERT_TRUE(run_until([&] { return count("ListWatches") >= 1; }));
  // Two watches come back, and only the one with target kind "all" is a full recording. That is
  // why id 4 is expected, although id 3 comes first in the list.
  wired.result(wired.last_id("ListWatches"),
               R"([{"id":3,"expires_at":100,"samples":5,"target":{"kind":"process"}},)"
               R"({"id":4,"expires_at":200,"samples":6,"target":{"kind":"all"}}])");
  ASSERT_TRUE(client.fullRecording().has_value());
  EXPECT_EQ(client.fullRecording()->id, 4);
  // Stopping needs the id learnt from the watch list; with no recording known, the same call sends
  // nothing.
  client.stopFullRecording();
  const auto log = wired.requests();
  bool removed = false;
  // Searches the whole log instead of looking at its last entry, because the open view's loop may
  // have sent more requests after the removal.
  for (const auto& r : log) removed |= r["method"] == "RemoveWatch" && r["params"] == Json{{"id", 4}};
  EXPECT_TRUE(removed);
  recording.reset();
  EXPECT_EQ(client.fullRecording(), std::nullopt);
  wired.requests();
  // The count is taken after the view closed and compared again later; an unchanged number means
  // that the loop has stopped.
  const auto lists_now = count("ListWatches");
  wired.requests();
  EXPECT_EQ(count("ListWatches"), lists_now) << "a closed view asks nothing more";

  // The inspector: a view cancelled before its first turn has cleared its failure and data but
  // asked nothing.
  DaemonClientTestAccess::send(client, "GetProcessInspect", "{}");
  // Plants a failure left by an earlier question, so that the opening of the view has something to
  // clear.
  wired.reply(wired.last_id("GetProcessInspect"), R"("error":{"code":-32010,"message":"gone"})");
  ASSERT_TRUE(client.failures().contains("GetProcessInspect"));
  const auto inspects = count("GetProcessInspect");
  // Opened and released before its loop runs. Clearing the failure is part of opening, while the
  // request belongs to the loop's first turn and so is not sent.
  client.inspectWhileOpen({11, 110}).reset();
  EXPECT_FALSE(client.failures().contains("GetProcessInspect"));
  wired.requests();
  EXPECT_EQ(count("GetProcessInspect"), inspects);
}

// A template that is not valid JSON until both markers are replaced. They stand without quotes
// because the values are numbers.
const std::string kInspect =
    R"({"pid":%PID%,"start_time":%START%,"usage":{"user_time_ns":1,"system_time_ns":1,)"
    R"("phys_footprint":1,"lifetime_max_phys_footprint":1,"mem_resident_bytes":1,)"
    R"("virtual_mem_bytes":1,"thread_count":1,"running_threads":1,"open_fds":1,"ppid":1,"pageins":0,)"
    R"("task":{"context_switches":0,"faults":0,"cow_faults":0,"syscalls_mach":0,"syscalls_unix":0,)"
    R"("messages_sent":0,"messages_received":0},"task_read_failed":false},"files":[],"files_truncated":false})";

std::string inspect_json(std::int32_t pid, std::uint64_t start) {
  std::string s = kInspect;
  // 5 and 7 are the lengths of the markers %PID% and %START%, so a renamed marker needs its length
  // changed too. The second position is looked up after the first replacement, which may already
  // have moved it.
  s.replace(s.find("%PID%"), 5, std::to_string(pid));
  s.replace(s.find("%START%"), 7, std::to_string(start));
  return s;
}

TEST(DaemonLoops, AnInspectorKeepsOnlyItsOwnProcessAndSurvivesAnOlderOnesClose) {
  WiredClient wired;
  auto& client = wired.client;
  auto a = client.inspectWhileOpen({1, 10});
  // last_id gives 0 while no such request has been seen. The wait is needed because a view sends
  // its first question from its loop and not from the opening call.
  ASSERT_TRUE(run_until([&] { return wired.last_id("GetProcessInspect") != 0; }));
  auto log = wired.requests();
  EXPECT_EQ(log.back()["params"], parse(R"({"pid":1,"start_time":10})"));
  // The new view takes over the target while the first handle is still held, which is the overlap
  // the rest of the test is about.
  auto b = client.inspectWhileOpen({2, 20});
  std::int64_t b_id = 0;
  // Looks for process 2 by its params, since the log already holds requests for process 1 with the
  // same method.
  ASSERT_TRUE(run_until([&] {
    for (const auto& r : wired.requests()) {
      if (r["method"] == "GetProcessInspect" && r["params"]["pid"] == 2) b_id = r["id"];
    }
    return b_id != 0;
  }));
  // A's answer arriving now is for another process: dropped.
  wired.result(b_id, inspect_json(1, 10));
  EXPECT_EQ(client.inspected(), std::nullopt);
  // B's request has been used up by the dropped answer, so a fresh one is sent to carry the right
  // process.
  DaemonClientTestAccess::send(client, "GetProcessInspect", "{}");
  wired.result(wired.last_id("GetProcessInspect"), inspect_json(2, 20));
  ASSERT_TRUE(client.inspected().has_value());
  // Releasing an older handle after a newer view has opened must not reset the target, or B would
  // go blank while still on screen.
  a.reset();
  ASSERT_TRUE(client.inspected().has_value()) << "A's close leaves B's target and data";
  EXPECT_EQ(client.inspected()->pid, 2);
  // B owns the current target, so this release does clear the data.
  b.reset();
  EXPECT_EQ(client.inspected(), std::nullopt);
}

// History and traffic are accepted only if they answer the newest request, for the window still
// selected and for the process that was asked about. Each part below breaks one of these
// conditions.
TEST(DaemonReplies, StaleOrMismatchedHistoryAndTrafficAreDropped) {
  WiredClient wired;
  auto& client = wired.client;
  const std::string history_a =
      R"({"name":"a","grouping":"by_name","points":[{"timestamp":1,"avg_score":2,"max_score":3,"resolution_secs":60}]})";
  // Asked twice with the same name and window, so that only the order of the requests tells the
  // two answers apart.
  client.fetchProcessHistory("a");
  const auto old_id = wired.last_id("GetProcessHistory");
  client.fetchProcessHistory("a");
  const auto new_id = wired.last_id("GetProcessHistory");
  wired.reply(old_id, R"("error":{"code":-32000,"message":"late"})");
  EXPECT_FALSE(client.failures().contains("GetProcessHistory")) << "an error to a stale request is dropped";
  wired.result(old_id, history_a);
  EXPECT_TRUE(client.processHistory().empty());
  wired.result(new_id, history_a);
  EXPECT_EQ(client.processHistory().size(), 1u);
  // The scope says what the stored points are about: the name asked for and the window in force at
  // the time, here LastHour because none has been chosen yet.
  EXPECT_EQ(client.processHistoryScope(), (model::ProcessHistoryScope{"a", model::TimeWindow::LastHour}));

  // The window changed after the request: dropped.
  client.fetchProcessHistory("a");
  const auto before_switch = wired.last_id("GetProcessHistory");
  // Changing the window while the request is under way makes its answer outdated, although it is
  // the newest request and names the right process.
  client.setSelectedWindow(model::TimeWindow::Last6Hours);
  wired.result(before_switch, history_a);
  EXPECT_TRUE(client.processHistory().empty());
  // Another process than asked.
  client.fetchProcessHistory("b");
  // The answer says it is for "a" while "b" was asked. It is reported as a failure, and the scope
  // is emptied so that nothing claims to show "b".
  wired.result(wired.last_id("GetProcessHistory"), history_a);
  EXPECT_EQ(client.failures().value("GetProcessHistory"), "The daemon returned history for another process");
  EXPECT_EQ(client.processHistoryScope(), std::nullopt);

  // Per-process traffic: rows of the process are applied and their places kept.
  client.fetchConnectionHistory("curl");
  // Rows for the process asked about are stored, and a place given in a row also goes into the
  // shared map of known places.
  wired.result(wired.last_id("GetHostTraffic"),
               "[" + traffic_json("curl", "192.0.2.1", R"("country":"SE","asn":1)") + "," +
                   traffic_json("curl", "192.0.2.2") + "]");
  EXPECT_EQ(client.connectionHistory().size(), 2u);
  EXPECT_EQ(client.connectionHistoryScope(),
            (model::ProcessHistoryScope{"curl", model::TimeWindow::Last6Hours}));
  EXPECT_TRUE(client.places().contains("192.0.2.1"));
  EXPECT_FALSE(client.places().contains("192.0.2.2")) << "a row without a place adds none";
  // Rows of another process are not applied.
  client.fetchConnectionHistory("curl");
  // A single row naming another process is enough to refuse the answer. The two rows stored before
  // are gone as well, so old traffic is not shown next to the failure.
  wired.result(wired.last_id("GetHostTraffic"), "[" + traffic_json("wget", "192.0.2.3") + "]");
  EXPECT_EQ(client.connectionHistoryFailure(), "The daemon returned traffic for another process");
  EXPECT_EQ(client.failures().value("GetHostTraffic"), "The daemon returned traffic for another process");
  EXPECT_TRUE(client.connectionHistory().empty());
  // An empty list is an answer; an error reply is the failure.
  client.fetchConnectionHistory("curl");
  // An empty list names no process and so cannot mismatch. It clears the failure left by the
  // previous answer and sets the scope.
  wired.result(wired.last_id("GetHostTraffic"), "[]");
  EXPECT_EQ(client.connectionHistoryFailure(), std::nullopt);
  EXPECT_EQ(client.connectionHistoryScope(),
            (model::ProcessHistoryScope{"curl", model::TimeWindow::Last6Hours}));
  client.fetchConnectionHistory("curl");
  // The daemon's message becomes the failure text of the connection history.
  wired.reply(wired.last_id("GetHostTraffic"), R"("error":{"code":-32000,"message":"no history"})");
  EXPECT_EQ(client.connectionHistoryFailure(), "no history");
  // The all-process list goes to the top hosts.
  client.fetchTopHosts();
  // The same method serves both lists. A request without a process accepts rows of any process, so
  // the wget row that was refused above is stored here.
  wired.result(wired.last_id("GetHostTraffic"), "[" + traffic_json("wget", "192.0.2.3") + "]");
  EXPECT_EQ(client.topHosts().size(), 1u);
  // Every traffic request of this test has been answered, whether applied, refused or failed, and
  // each must have removed its bookkeeping entry.
  EXPECT_EQ(DaemonClientTestAccess::traffic_pending(client), 0u);
}

// When a history arrives, the client itself asks which processes were behind its highest point.
// The test reads these follow-up questions from the log and then answers one of them.
TEST(DaemonReplies, HistoryPeaksAskWhoCausedThem) {
  WiredClient wired;
  auto& client = wired.client;
  // Collects every GetTopAt since the start of the test, so the indexes run on: memory is 0, cpu
  // 1, disk 2.
  const auto top_at_requests = [&] {
    std::vector<Json> out;
    for (const auto& r : wired.requests()) {
      if (r["method"] == "GetTopAt") out.push_back(r);
    }
    return out;
  };
  // Memory: the first of equal maxima, spanned by the window's chart bucket.
  client.fetchSystemStateHistory();
  // Compressed sizes 5, 9 and 9: the peak of 9 is reached at 200 and again at 300, and the first
  // of them, 200, is the one asked about. The span of 60 seconds goes with the LastHour window.
  wired.result(wired.last_id("GetSystemStateHistory"),
               "[" + state_json(100, 5) + "," + state_json(200, 9) + "," + state_json(300, 9) + "]");
  EXPECT_EQ(client.systemStateHistory().size(), 3u);
  auto asked = top_at_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["params"], parse(R"({"at":200,"metric":"memory","span_secs":60,"limit":6})"));
  // Answering by the question's id files the entry under "memory", with the time that was asked
  // about.
  wired.result(asked[0]["id"], R"([{"name":"Safari","value":9}])");
  ASSERT_TRUE(client.peakCauses().contains("memory"));
  EXPECT_EQ(client.peakCauses().at("memory").at, 200);
  EXPECT_EQ(client.peakCauses().at("memory").entries.size(), 1u);
  EXPECT_EQ(client.topAt(), std::nullopt) << "a peak lookup is not the chart's own question";

  // Resources: cpu and disk peaks asked with their bucket's length; a flat zero network is not.
  client.fetchSystemResourceHistory();
  // The cpu peak is 7 at 1300 and the disk peak is 100 at 1000. The resolution of 300.9 is cut to
  // 300 for the span, and the network, flat at zero, has no peak worth asking about.
  wired.result(wired.last_id("GetSystemResourceHistory"),
               "[" + resource_json(1000, 5, 100, 0, 300) + "," + resource_json(1300, 7, 10, 0, 300.9) + "]");
  asked = top_at_requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1]["params"], parse(R"({"at":1300,"metric":"cpu","span_secs":300,"limit":6})"));
  EXPECT_EQ(asked[2]["params"], parse(R"({"at":1000,"metric":"disk","span_secs":300,"limit":6})"));
  EXPECT_FALSE(client.peakCauses().contains("network"));
  // A new resource list leaves the memory cause alone, since that came from the other history.
  EXPECT_TRUE(client.peakCauses().contains("memory"));

  // A time stamp past the signed 64-bit range is not asked about; a new list clears the old cause.
  client.fetchSystemStateHistory();
  // 18000000000000000000 fits an unsigned 64-bit number but exceeds the signed limit of
  // 9223372036854775807. The point is still a peak, but its time cannot be put into a question.
  wired.result(wired.last_id("GetSystemStateHistory"), "[" + state_json(18000000000000000000u, 9) + "]");
  // Still the three earlier questions, so nothing was sent for the oversized time.
  EXPECT_EQ(top_at_requests().size(), 3u);
  EXPECT_FALSE(client.peakCauses().contains("memory"));

  // A GetTopAt answer without its question changes nothing.
  DaemonClientTestAccess::send(client, "GetTopAt", "{}");
  wired.result(wired.last_id("GetTopAt"), R"([{"name":"x","value":1}])");
  EXPECT_EQ(client.topAt(), std::nullopt);
  // The chart's own question.
  client.fetchTopAt(1700000000.9, "cpu", 60);
  wired.result(wired.last_id("GetTopAt"), R"([{"name":"x","value":1}])");
  ASSERT_TRUE(client.topAt().has_value());
  EXPECT_EQ(client.topAt()->metric, "cpu");
  // The request carries whole seconds, but the stored answer keeps the exact time the caller gave,
  // so a chart can match it to its own position.
  EXPECT_DOUBLE_EQ(client.topAt()->at, 1700000000.9);
  EXPECT_EQ(DaemonClientTestAccess::top_at_pending(client), 2u) << "cpu and disk still unanswered";
}

// Each answer is joined to its process through the request id, not through the order in which the
// actions were started.
TEST(DaemonReplies, AnActionsResultBelongsToItsRunAndReadsInUserWords) {
  WiredClient wired;
  auto& client = wired.client;
  model::ProcessSample stress;
  stress.pid = 4242;
  stress.start_time = 900;
  stress.name = "stress-ng";
  model::ProcessSample cron;
  cron.pid = 300;
  cron.start_time = 12;
  cron.name = "cron";
  // The same action goes to two processes before either is answered, so only the ids can tell the
  // answers apart.
  client.apply(model::RemedyAction::Background, stress);
  const auto first = wired.last_id("ApplyAction");
  client.apply(model::RemedyAction::Background, cron);
  const auto second = wired.last_id("ApplyAction");
  ASSERT_NE(first, second);

  // The answers come in the other order: each lands on its own run.
  wired.reply(second, R"x("error":{"code":-32011,"message":"cron is protected: a system service (run by root or a service account)"})x");
  // The daemon's "cron is protected: a system service" is rephrased and put behind the action's
  // own wording, giving "Not slowed down: cron is a system service".
  EXPECT_EQ(client.lastActionResult(),
            "Not slowed down: cron is a system service (run by root or a service account)");
  ASSERT_TRUE(client.lastActionTarget().has_value());
  EXPECT_TRUE(client.lastActionTarget()->is(cron));
  EXPECT_FALSE(client.lastActionTarget()->is(stress));

  // The earlier request is answered later and becomes the last result. "Last" follows the arrival
  // of the answers.
  wired.result(first, R"({"action":"background","name":"stress-ng","detail":""})");
  EXPECT_EQ(client.lastActionResult(), "Slowed down stress-ng");
  EXPECT_TRUE(client.lastActionTarget()->is(stress));

  // A machine-wide action has no run.
  client.apply(model::RemedyAction::Purge);
  wired.result(wired.last_id("ApplyAction"), R"({"action":"purge","name":"","detail":""})");
  EXPECT_EQ(client.lastActionResult(), "Purged the file cache");
  // The target of the previous action must be dropped too, or the purge would seem to concern
  // stress-ng.
  EXPECT_FALSE(client.lastActionTarget().has_value());
}

// A result says what an action did to a run while that still holds: the run is pinned into the
// daemon's answers, and once a view read after the pin leaves it out (ended, or its pid taken by
// another run) the result goes, and so does the pin; a result given over an earlier link goes
// with the new link's first frame (the daemon restarted).
TEST(DaemonReplies, AnActionsResultGoesWhenItsRunEndsOrTheLinkIsNew) {
  WiredClient wired;
  auto& client = wired.client;
  // Captured by reference in the clock, so assigning to it later moves the client's time.
  double now = 1000.2;
  client.setWallClock([&now] { return now; });
  client.sendProcessView();
  // The start time is a parameter because a run is identified by pid and start time together; the
  // last step reuses the pid with a different start.
  const auto row = [](std::int32_t pid, std::uint64_t start, const char* name) {
    return R"({"sample":{"pid":)" + std::to_string(pid) + R"(,"name":")" + name + R"(","start_time":)" +
           std::to_string(start) +
           R"(,"class":"app","cpu_time_delta":0,"disk_read_delta":0,"disk_write_delta":0,"net_io_delta":0,)"
           R"("mem_resident":0,"virtual_mem":0,"thread_count":1},"score":{"total":1,"cpu_component":0,)"
           R"("gpu_component":0,"io_component":0,"net_component":0,"mem_component":0}})";
  };
  // "rows" are the processes that pass the filter, "extra" those included only because they are
  // pinned. A run counts as present in either.
  const auto view = [&](std::uint64_t at, const std::string& rows, const std::string& extra) {
    wired.push("ProcessView",
               R"({"observed_at":)" + std::to_string(at) +
                   R"(,"total":400,"matching":1,"counts":{"total":1,"normal":1,"warning":0,"critical":0,)"
                   R"("apple":0,"third_party":1,"ad_hoc":0,"unsigned":0},"sums":{"disk_bytes_per_sec":0,)"
                   R"("net_bytes_per_sec":0,"watts":0},"names":[],"rows":[)" +
                   rows + R"(],"extra":[)" + extra + "]}");
  };
  // Each SetProcessView replaces the pins, so the list is cleared at each one and the latest
  // request decides the result.
  const auto pinned = [&] {
    std::vector<std::int64_t> pids;
    for (const auto& r : wired.requests()) {
      if (r["method"] == "SetProcessView") {
        pids.clear();
        for (const auto& pid : r["params"]["pins"]["pids"]) pids.push_back(pid.get<std::int64_t>());
      }
    }
    return pids;
  };
  model::ProcessSample stress;
  stress.pid = 4242;
  stress.start_time = 900;
  stress.name = "stress-ng";
  client.apply(model::RemedyAction::Background, stress);
  // The successful answer sets the result and also makes the client pin pid 4242, which the check
  // just below reads from the request log.
  wired.result(wired.last_id("ApplyAction"), R"({"action":"background","name":"stress-ng","detail":""})");
  ASSERT_EQ(client.lastActionResult(), "Slowed down stress-ng");
  EXPECT_EQ(pinned(), std::vector<std::int64_t>{4242}) << "the run is kept in the answers";

  struct Step {
    // The steps build on one another: the result has to survive the first three views to be there
    // for the fourth to remove.
    std::uint64_t observed_at;
    std::string rows, extra;
    bool kept;
    const char* why;
  };
  const Step steps[] = {
      {1000, row(7, 1, "bash"), "", true, "read before the pin reached the daemon"},
      {1005, row(7, 1, "bash"), row(4242, 900, "stress-ng"), true, "left out by the filter, back as pinned"},
      {1010, row(4242, 900, "stress-ng"), "", true, "among the rows"},
      {1015, row(7, 1, "bash"), row(4242, 901, "stress-ng"), false, "its pid now another run's"},
  };
  for (const auto& step : steps) {
    view(step.observed_at, step.rows, step.extra);
    EXPECT_EQ(client.lastActionResult().has_value(), step.kept) << step.why;
  }
  EXPECT_FALSE(client.lastActionTarget().has_value());
  EXPECT_EQ(pinned(), std::vector<std::int64_t>{}) << "the pin goes with the result";
  // A result on the whole machine is not about a run.
  client.apply(model::RemedyAction::Purge);
  wired.result(wired.last_id("ApplyAction"), R"({"action":"purge","name":"","detail":""})");
  // This view does not contain the earlier run either, but the purge has no target that could end,
  // so its text stays.
  view(1020, row(7, 1, "bash"), "");
  EXPECT_EQ(client.lastActionResult(), "Purged the file cache");

  // The daemon restarts: the result stays through the outage, and goes with the first frame of
  // the new link, whether or not the run is in it.
  client.apply(model::RemedyAction::Background, stress);
  wired.result(wired.last_id("ApplyAction"), R"({"action":"background","name":"stress-ng","detail":""})");
  // Closing the link alone does not remove the result, nor does reconnecting; what counts is the
  // first view read over the new link.
  client.disconnect();
  EXPECT_EQ(client.lastActionResult(), "Slowed down stress-ng");
  client.connect();
  ASSERT_TRUE(client.isConnected());
  EXPECT_EQ(client.lastActionResult(), "Slowed down stress-ng") << "nothing read over the new link yet";
  // Moved forward to match the timestamps of 1100 below, so that the readings count as current.
  now = 1100;
  wired.push("SystemStateUpdate", R"({"total_ram":16,"available_ram":8,"swap_used":0,"swap_total":0,)"
                                  R"("load_avg":[],"thermal_state":"Nominal","timestamp":1100})");
  // The run is present here with the right start time. If the result goes now, the new link must
  // be the reason and not a missing process.
  view(1100, row(4242, 900, "stress-ng"), "");
  ASSERT_TRUE(client.readingsCurrent());
  EXPECT_EQ(client.lastActionResult(), std::nullopt);
}

TEST(DaemonReplies, SettingsActionsAndUnservedMethods) {
  WiredClient wired;
  auto& client = wired.client;
  struct ActionCase {
    std::string result;
    std::optional<QString> text;
  };
  // These requests are sent by name, so the client has no action or process on record and builds
  // the text from the answer's own fields. An empty object still gives "Action : done"; an array
  // gives no text.
  for (const auto& c : std::vector<ActionCase>{
           {R"({"action":"terminate","name":"Safari","detail":""})", "terminate Safari: done"},
           {R"({"action":"terminate","name":"Safari","detail":"SIGTERM sent"})",
            QString::fromUtf8("terminate Safari: done \u2014 SIGTERM sent")},
           {R"({})", "Action : done"},
           {R"([1])", std::nullopt},
       }) {
    // Reset for each case, or the array case would find the text of the case before it and could
    // not show that none was set.
    client.setLastActionResult(std::nullopt);
    const auto id = DaemonClientTestAccess::send(client, "ApplyAction", "{}");
    wired.result(id, c.result);
    EXPECT_EQ(client.lastActionResult(), c.text) << c.result;
  }

  struct DetailCase {
    std::string result;
    std::optional<bool> detail;
    std::optional<model::NetworkInterval> interval;
  };
  // A missing or non-boolean "on" reads as true, and an interval that is neither a whole number
  // nor "auto", such as 1.5 or true, reads as automatic. Only an explicit false switches the
  // detail off.
  for (const auto& c : std::vector<DetailCase>{
           {R"({"on":true,"network_interval":15})", true, model::NetworkInterval::every(15)},
           {R"({"network_interval":"auto"})", true, model::NetworkInterval::automatic()},
           {R"({"on":"yes","network_interval":1.5})", true, model::NetworkInterval::automatic()},
           {R"({"on":false,"network_interval":true})", false, model::NetworkInterval::automatic()},
       }) {
    client.fetchNetworkDetail();
    wired.result(wired.last_id("GetNetworkDetail"), c.result);
    EXPECT_EQ(client.networkDetail(), c.detail) << c.result;
    EXPECT_EQ(client.networkInterval(), c.interval) << c.result;
  }

  client.fetchBuildWarning();
  wired.result(wired.last_id("GetBuildWarning"), R"({"min_builds":3,"min_minutes":10})");
  EXPECT_EQ(client.buildWarningSettings(), (model::BuildWarningSettings{3, 10}));
  client.fetchNewNetworks();
  wired.result(wired.last_id("GetNewNetworks"), R"([{"at":5,"process":"curl","asn":1}])");
  EXPECT_EQ(client.newNetworks().size(), 1u);

  // Results the link does not apply without an open view.
  DaemonClientTestAccess::send(client, "ListWatches", "{}");
  wired.result(wired.last_id("ListWatches"), R"([{"id":4,"expires_at":200,"samples":6,"target":{"kind":"all"}}])");
  EXPECT_EQ(client.fullRecording(), std::nullopt);
  DaemonClientTestAccess::send(client, "GetLeftBehindProcesses", "{}");
  // The row has none of its fields and would be unreadable if decoded, so the absence of an error
  // text shows that decoding is skipped.
  wired.result(wired.last_id("GetLeftBehindProcesses"), "[{}]");
  EXPECT_EQ(client.lastError(), std::nullopt) << "not even decoded";

  // Tools: an unreadable answer is none.
  client.compareDns();
  wired.result(wired.last_id("CompareDns"), R"({"name":"example.org","results":[]})");
  ASSERT_TRUE(client.dnsComparison().has_value());
  // Asking again clears the earlier comparison at once, before any answer, so an old result is not
  // taken for the new one.
  client.compareDns();
  EXPECT_EQ(client.dnsComparison(), std::nullopt);
  // The name is missing, which makes the answer unreadable; the comparison cleared by the request
  // stays empty.
  wired.result(wired.last_id("CompareDns"), R"({"results":[]})");
  EXPECT_EQ(client.lastError(), "Unreadable DnsComparison from the daemon");

  // A method the daemon does not serve: its text, the link open.
  client.fetchSessionUsage();
  // This error concerns one method. It is stored as that method's failure and the client keeps the
  // link for everything else.
  wired.reply(wired.last_id("GetSessionUsage"),
              R"("error":{"code":-32601,"message":"Method not found: GetSessionUsage. Call 'Describe' for available methods."})");
  EXPECT_EQ(client.failures().value("GetSessionUsage"),
            "Method not found: GetSessionUsage. Call 'Describe' for available methods.");
  EXPECT_TRUE(client.isConnected());
}

TEST(DaemonReplies, ServiceRecordsApplyAndAnOldCorrelationIsIgnored) {
  WiredClient wired;
  auto& client = wired.client;
  const std::string correlation =
      R"({"bucket_secs":60,"scanners":["wdavdaemon"],"scanner_cpu":[[1,50]],"suspects":[],"note":"n"})";
  // Without a recognised agent the fetch would send nothing, and there would be no ids to compare.
  client.setTopProcesses({verified_agent()});
  client.fetchScanCorrelation();
  const auto old_id = wired.last_id("GetScanCorrelation");
  client.fetchScanCorrelation();
  const auto new_id = wired.last_id("GetScanCorrelation");
  // An empty object would be unreadable, so if it were decoded the error text would show it. The
  // id is checked before the content.
  wired.result(old_id, "{}");
  EXPECT_EQ(client.scanCorrelation(), std::nullopt);
  EXPECT_EQ(client.lastError(), std::nullopt) << "an old answer is not even decoded";
  wired.result(new_id, correlation);
  ASSERT_TRUE(client.scanCorrelation().has_value());
  EXPECT_EQ(client.scanCorrelation()->bucket_secs, 60);
  // No agent any more: the last answer goes and a late one is ignored.
  client.setTopProcesses({});
  // With no agent left nothing is sent, but the call still clears the stored correlation, so no
  // scanner is shown that is no longer running.
  client.fetchScanCorrelation();
  EXPECT_EQ(client.scanCorrelation(), std::nullopt);

  client.fetchSessionUsage();
  wired.result(wired.last_id("GetSessionUsage"),
               R"({"since":1,"until":2,"sessions":[{"session":"s","project":"/p","started_by":"Terminal",)"
               R"("cores":1,"memory_bytes":2,"energy_watts":0,"processes":[]}]})");
  ASSERT_TRUE(client.sessionUsage().has_value());
  EXPECT_EQ(client.sessionUsage()->sessions.size(), 1u);

  client.fetchActionSettings();
  wired.result(wired.last_id("GetActionSettings"),
               R"({"settings":{"terminate":{"enabled":true,"cli":false}},"caller":"other"})");
  ASSERT_TRUE(client.remedySettings().has_value());
  EXPECT_TRUE(client.remedySettings()->enabled(model::RemedyKind::Terminate));
  client.setActionSetting(model::RemedyKind::Terminate, false, false);
  // The answer to a change replaces the stored settings as a whole. A kind missing from it counts
  // as not enabled, so the empty settings turn terminate off.
  wired.result(wired.last_id("SetActionSettings"), R"({"settings":{},"caller":"other"})");
  EXPECT_FALSE(client.remedySettings()->enabled(model::RemedyKind::Terminate));
  client.fetchActionSettings();
  // The caller is required, so without it the answer is unreadable. The settings from the previous
  // answer stay in place.
  wired.result(wired.last_id("GetActionSettings"), R"({"settings":{}})");
  EXPECT_EQ(client.lastError(), "Unreadable RemedySettings from the daemon");
  EXPECT_TRUE(client.remedySettings().has_value()) << "kept";
  EXPECT_EQ(client.lastError(), "Unreadable RemedySettings from the daemon");
}

TEST(DaemonPushes, ConnectionsNewNetworksAndDiagnoseEvents) {
  WiredClient wired;
  auto& client = wired.client;
  const std::string conn =
      R"({"connections":[{"pid":1,"process_name":"curl","remote_ip":"192.0.2.1","remote_port":443,)"
      R"("local_port":5000,"protocol":"Tcp","state":"Established"}]})";
  wired.push("ConnectionUpdate", conn);
  // The first push is readable and this one is not. Both are ignored alike, which shows that the
  // check for an open view comes before the decoding.
  wired.push("ConnectionUpdate", R"({"connections":7})");
  EXPECT_TRUE(client.liveConnections().empty());
  EXPECT_EQ(client.lastError(), std::nullopt) << "not read while no view is open";

  // Every opening sends its own GetConnections, though both views share one list. From then on the
  // list is kept up to date by pushes.
  auto first = client.connectionsWhileOpen();
  auto second = client.connectionsWhileOpen();
  wired.result(wired.last_id("GetConnections"), conn);
  EXPECT_EQ(client.liveConnections().size(), 1u);
  // A push replaces the whole list and is not merged into it, so an empty one clears what the
  // request had brought.
  wired.push("ConnectionUpdate", R"({"connections":[]})");
  EXPECT_TRUE(client.liveConnections().empty());
  wired.push("ConnectionUpdate", conn);
  first.reset();
  EXPECT_EQ(client.liveConnections().size(), 1u) << "the other view is still open";
  std::size_t asked = 0;
  for (const auto& r : wired.requests()) asked += r["method"] == "GetConnections";
  EXPECT_EQ(asked, 2u) << "once per opening, never repeated";
  // Closing the last view empties the list; until then the remaining view kept it alive.
  second.reset();
  EXPECT_TRUE(client.liveConnections().empty());

  // New networks: a repeat is listed once; the 101st distinct pushes the oldest out.
  const auto alert = [](int at) {
    return R"({"at":)" + std::to_string(at) + R"(,"process":"curl","asn":1,"org":"Org"})";
  };
  wired.push("NewNetwork", alert(1));
  wired.push("NewNetwork", alert(1));
  EXPECT_EQ(client.newNetworks().size(), 1u);
  // Together with the first alert this makes 101 distinct ones. The list keeps 100 with the newest
  // in front, so 101 is first, 2 is last and 1 has dropped out.
  for (int at = 2; at <= 101; ++at) wired.push("NewNetwork", alert(at));
  ASSERT_EQ(client.newNetworks().size(), 100u);
  EXPECT_EQ(client.newNetworks().front().at, 101u);
  EXPECT_EQ(client.newNetworks().back().at, 2u);
  EXPECT_EQ(client.lastNewNetwork(), std::nullopt) << "only GetStatus sets it";

  // Diagnose events go to the hook, if any; a push without params is dropped silently.
  wired.push("DiagnoseEvent", R"({"event":"hop","run":3})");
  std::vector<std::uint64_t> runs;
  client.onDiagnoseEvent = [&](const model::DiagnoseEvent& e) { runs.push_back(e.run); };
  wired.push("DiagnoseEvent", R"({"event":"hop","run":4,"ttl":2})");
  // Has the method but no params, so there is nothing to decode: the hook is not called and no
  // error text is left.
  wired.line(R"({"jsonrpc":"2.0","method":"DiagnoseEvent"})");
  EXPECT_EQ(runs, std::vector<std::uint64_t>{4});
  EXPECT_EQ(client.lastError(), std::nullopt);
}

}  // namespace requests_test
}  // namespace ondara::core
