/*
 * Runs the ondac commands against a scripted daemon and checks both forms of their output, the
 * text for people and the JSON data, together with the exact request lines sent. Each FakeDaemon
 * gets its replies up front in the order the command will ask for them, so the order of requests
 * is part of what is tested. The cases cover full replies, replies with missing or odd members,
 * and error replies. A thread running through them is the time before the daemon's first process
 * pass, when an empty list or an unknown process is explained as a wait.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_daemon.hpp"
#include "support.hpp"
#include "lib/json_reader.hpp"
#include "ondac/commands.hpp"
#include "ondac/hash.hpp"

namespace ondac::cli {
namespace {

using testing::FakeDaemon;

using testing::connected;

TEST(Commands, StatusPrintsFourLinesAndKeepsBothReplies) {
  // The first reply answers GetStatus and the second GetSystemState. Swapping them would leave
  // both halves of the output without their members.
  FakeDaemon daemon({
      testing::reply_result(
          R"({"uptime_secs":3600,"process_count":412,"battery":{"temperature":30.25},
          "collector":{"stale":true,"last_sample_age_secs":2.5,"last_store_at":1700000000}})"),
      testing::reply_result(R"({"available_ram":3221225472,"total_ram":17179869184,
          "swap_used":536870912,"thermal_state":"Nominal"})"),
  });
  Client client = connected(daemon);
  auto out = commands::status(client);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // The byte counts are divided by 1073741824, so 3221225472 gives 3.0 GiB and 536870912 gives
  // 0.5. The temperature 30.25 lies exactly between two printable values and rounds to the even
  // digit, 30.2.
  EXPECT_EQ(out->text,
            "daemon: up 3600s, 412 processes, observations STALE\n"
            "last sample: 2s ago, last store: 1700000000\n"
            "ram available 3.0 GiB of 16.0 GiB, swap used 0.5 GiB, thermal Nominal\n"
            "battery temperature: 30.2 °C");
  EXPECT_EQ(out->command, "status");
  // The data holds the two replies side by side under status and system, so JSON output also
  // carries members that the text does not print.
  EXPECT_EQ(member(member(out->data, "status"), "process_count"), 412);
  EXPECT_EQ(member(member(out->data, "system"), "thermal_state"), "Nominal");
  const auto lines = daemon.requests();
  ASSERT_EQ(lines.size(), 2u);
  // Request ids count up from 1 for each client, and a call without arguments still sends an empty
  // params object.
  EXPECT_EQ(lines[0], R"({"id":1,"jsonrpc":"2.0","method":"GetStatus","params":{}})");
  EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","method":"GetSystemState","params":{}})");
}

TEST(Commands, StatusTellsOfAStoreMovedAsideAtStartUp) {
  // The reason holds an escape character, written as a JSON escape that the raw string leaves for
  // the parser. The battery has timestamp 0 and temperature 0, which stands for no reading and not
  // for zero degrees.
  FakeDaemon daemon({
      testing::reply_result(
          R"({"uptime_secs":5,"process_count":1,"battery":{"timestamp":0,"temperature":0},
          "damaged_store":{"at":1797500000,"kept_as":"/var/lib/ondara/daemon.db.damaged-20261217T093320Z",
          "reason":"database disk image is malformed\u001b[2J"}})"),
      testing::reply_result(R"({})"),
  });
  Client client = connected(daemon);
  auto out = commands::status(client);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_TRUE(out->text.ends_with(
      "battery temperature: unavailable\n"
      "store: damaged at start-up (database disk image is malformed\\u{1b}[2J); kept as "
      "/var/lib/ondara/daemon.db.damaged-20261217T093320Z, history starts again from then"))
      << out->text;
}

TEST(Commands, StatusToleratesMissingKeysAndFailsOnEitherRequest) {
  {
    // An empty object and an array both count as replies without the wanted members, so neither
    // makes the command fail.
    FakeDaemon daemon({testing::reply_result("{}"), testing::reply_result("[]")});
    Client client = connected(daemon);
    auto out = commands::status(client);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text,
              "daemon: up nulls, null processes, observations fresh\n"
              "last sample: -s ago, last store: -\n"
              "ram available 0.0 GiB of 0.0 GiB, swap used 0.0 GiB, thermal ?\n"
              "battery temperature: unavailable");
  }
  {
    // The placeholder battery of a machine without a battery reading.
    FakeDaemon daemon({testing::reply_result(R"({"battery":{"temperature":0.0,"timestamp":0}})"),
                       testing::reply_result("{}")});
    Client client = connected(daemon);
    auto out = commands::status(client);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->text.ends_with("battery temperature: unavailable")) << out->text;
  }
  // Here GetStatus succeeds and the second request fails. The command then gives the error alone
  // and does not print half a status.
  FakeDaemon daemon(
      {testing::reply_result("{}"),
       testing::reply_error(R"({"code":-32008,"message":"Storage operation failed"})")});
  Client client = connected(daemon);
  auto out = commands::status(client);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, CliErrorKind::Internal);
}

// Three rows of falling quality: a full one with an escape character in its name, one with most
// members missing or null, and a string where an object belongs. All three must still give a line,
// so a bad row does not cost the rest of the table.
const char* kRows = R"([
  {"sample":{"pid":501,"name":"evil\u001b[2Jname","phys_footprint":1600000,"thread_count":9},
   "severity":{"level":"Critical","dominant":"cpu"},"score":{"total":87},"open_fds":1024,
   "rates":{"cpu_time_ns_per_sec":25000000,"exited_child_cpu_ns_per_sec":5000000,
            "wakeups_interrupt_per_sec":12.5}},
  {"sample":{"pid":7},"severity":{"level":"Normal","dominant":null},"score":{"total":0},"rates":null},
  "not a row"
])";

TEST(Commands, TopPrintsAlignedRowsWithEscapedNames) {
  FakeDaemon daemon({testing::reply_result(kRows)});
  Client client = connected(daemon);
  auto out = commands::top(client, 3);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // For pid 501 the two CPU rates add up to 30000000 ns per second, which is 3.0 percent of one
  // core. The footprint of 1600000 bytes is about 1.53 MiB and prints as 2, and 12.5 wake-ups
  // round to the even 12. An unknown rate prints as a dash, not as zero.
  EXPECT_EQ(
      out->text,
      "    pid  level     impact     cpu%  wake/s  footprint  dominant    name\n"
      "    501  Critical      87      3.0      12      2 MiB  cpu         evil\\u{1b}[2Jname\n"
      "      7  Normal         0        -       -      0 MiB  -           ?\n"
      "   null  -           null        -       -      0 MiB  -           ?");
  EXPECT_EQ(out->command, "top");
  EXPECT_EQ(write_json_value(member(out->data, "limit")), "3");
  // The data keeps the rows as received, including the raw escape character and the entry that is
  // not a row. Escaping is done for the text alone.
  EXPECT_EQ(member(out->data, "processes"), testing::parsed(kRows));
  EXPECT_EQ(daemon.requests().at(0),
            R"({"id":1,"jsonrpc":"2.0","method":"GetProcesses","params":{"top_n":3}})");
}

TEST(Commands, TopByFdsRanksByDescriptors) {
  FakeDaemon daemon({testing::reply_result(kRows)});
  Client client = connected(daemon);
  auto out = commands::top_by_fds(client, 100);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // The missing descriptor and thread counts print as null here, while the missing rates in the
  // other table print as a dash.
  EXPECT_EQ(out->text,
            "    pid     fds  threads  footprint  name\n"
            "    501    1024        9      2 MiB  evil\\u{1b}[2Jname\n"
            "      7    null     null      0 MiB  ?\n"
            "   null    null     null      0 MiB  ?");
  // The data names the ranking, which plain top leaves out, so a reader of the JSON can tell the
  // two lists apart. The request carries the same "by" member.
  EXPECT_EQ(write_json_value(member(out->data, "by")), R"("fds")");
  EXPECT_EQ(
      daemon.requests().at(0),
      R"({"id":1,"jsonrpc":"2.0","method":"GetProcesses","params":{"by":"fds","top_n":100}})");
}

TEST(Commands, TopOfANonArrayPrintsTheHeaderAlone) {
  // An object where the list should be is not an error: the text has no rows and the data passes
  // the odd value on unchanged.
  FakeDaemon daemon({testing::reply_result(R"({"odd":1})")});
  Client client = connected(daemon);
  auto out = commands::top(client, 10);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->text, "    pid  level     impact     cpu%  wake/s  footprint  dominant    name");
  EXPECT_EQ(write_json_value(member(out->data, "processes")), R"({"odd":1})");
}

// Until the daemon's first process pass its status has a null `last_sample_at`: the note says how
// long the wait is from the uptime and the period, or why no pass came.
TEST(Commands, FirstReadingsNoteFromTheStatus) {
  struct Case {
    const char* status;
    std::optional<std::string> note;
  };
  // The wait is the period less the uptime, so 5 less 4 leaves 1 s. At 6 s the pass is 1 s over
  // and still "due now", while at 40 s it is reported as 35 s late. A missing or negative uptime
  // leaves the timing out, and a recorded failure replaces the timing altogether. A null
  // last_sample_at means no pass yet, but an absent one means unknown and gives no note.
  const Case cases[] = {
      {R"({"uptime_secs":0,"sampling":{"process_secs":5},"collector":{"last_sample_at":null}})",
       "waiting for the daemon's first process readings, due in about 5 s (5 s after it started)"},
      {R"({"uptime_secs":4,"sampling":{"process_secs":5},"collector":{"last_sample_at":null}})",
       "waiting for the daemon's first process readings, due in about 1 s (5 s after it started)"},
      // Opening a large store before the timers start can hold the pass a little past its time.
      {R"({"uptime_secs":6,"sampling":{"process_secs":5},"collector":{"last_sample_at":null}})",
       "waiting for the daemon's first process readings, due now (5 s after it started)"},
      {R"({"uptime_secs":40,"sampling":{"process_secs":5},"collector":{"last_sample_at":null}})",
       "waiting for the daemon's first process readings, 35 s late (due 5 s after it started); "
       "check the daemon's log"},
      // The collector's own period stands in for a missing sampling object.
      {R"({"uptime_secs":2,"collector":{"last_sample_at":null,"sample_interval_secs":10}})",
       "waiting for the daemon's first process readings, due in about 8 s (10 s after it started)"},
      {R"({"collector":{"last_sample_at":null}})", "waiting for the daemon's first process readings"},
      {R"({"uptime_secs":-1,"sampling":{"process_secs":5},"collector":{"last_sample_at":null}})",
       "waiting for the daemon's first process readings"},
      {R"({"uptime_secs":9,"sampling":{"process_secs":5},"collector":{"last_sample_at":null,
          "last_sample_failure":{"at":1,"reason":"cannot list pids\u001b[2J\u2028"}}})",
       "no process readings yet: the daemon's process pass failed: cannot list pids\\u{1b}[2J\\u{2028}"},
      // After the first pass, or from a daemon whose status does not tell, nothing is said.
      {R"({"uptime_secs":9,"sampling":{"process_secs":5},"collector":{"last_sample_at":1797500000}})",
       std::nullopt},
      {R"({"uptime_secs":1,"sampling":{"process_secs":5},"collector":{}})", std::nullopt},
      {R"({"uptime_secs":1,"sampling":{"process_secs":5}})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::first_readings_note(testing::parsed(c.status)), c.note) << c.status;
  }
}

// With an uptime of 2 s and a period of 5 s this status gives the 3 s in kWaitNote. A change to
// either number has to be made in the note as well.
const char* kBeforeFirstPass =
    R"({"uptime_secs":2,"process_count":0,"sampling":{"process_secs":5},
        "collector":{"stale":true,"last_sample_at":null,"last_sample_age_secs":null}})";
// The process count is still 0 here, which shows that the note depends on last_sample_at and not
// on an empty process list.
const char* kAfterFirstPass =
    R"({"uptime_secs":7,"process_count":0,"sampling":{"process_secs":5},
        "collector":{"stale":false,"last_sample_at":1797500000,"last_sample_age_secs":2}})";
constexpr std::string_view kWaitNote =
    "waiting for the daemon's first process readings, due in about 3 s (5 s after it started)";

// An empty list from a daemon that has not read the processes yet is not shown as an empty table;
// the JSON keeps its shape. After the first pass, or when the status cannot be read, the header
// stands alone as before.
TEST(Commands, TopBeforeTheFirstPassSaysWhatItWaitsFor) {
  const std::string top_header = "    pid  level     impact     cpu%  wake/s  footprint  dominant    name";
  const std::string fds_header = "    pid     fds  threads  footprint  name";
  // One script of replies serves both forms of top, and each form has its own expected text
  // because the table headers differ.
  struct Case {
    const char* label;
    std::vector<testing::Step> replies;
    std::string top_text;
    std::string fds_text;
  };
  // Each script starts with an empty list, which makes top ask for the status. The last case holds
  // no second reply, so that request goes unanswered, and top still succeeds with its header.
  const Case cases[] = {
      {"before", {testing::reply_result("[]"), testing::reply_result(kBeforeFirstPass)},
       std::string(kWaitNote), std::string(kWaitNote)},
      {"after", {testing::reply_result("[]"), testing::reply_result(kAfterFirstPass)}, top_header, fds_header},
      {"status refused",
       {testing::reply_result("[]"), testing::reply_error(R"({"code":-32008,"message":"x"})")},
       top_header, fds_header},
      {"connection closed", {testing::reply_result("[]")}, top_header, fds_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const bool by_fds : {false, true}) {
      // A new daemon and client for each form, since a scripted reply is used up by the request it
      // answers and the ids have to start at 1 again.
      FakeDaemon daemon(c.replies);
      Client client = connected(daemon);
      auto out = by_fds ? commands::top_by_fds(client, 10) : commands::top(client, 10);
      ASSERT_TRUE(out.ok()) << out.error().message;
      EXPECT_EQ(out->text, by_fds ? c.fds_text : c.top_text);
      EXPECT_EQ(out->command, "top");
      // The waiting note appears in the text only. The JSON still has an empty processes array, so
      // a program reading it meets the same shape before and after the first pass.
      EXPECT_EQ(write_json_value(out->data),
                by_fds ? R"({"by":"fds","limit":10,"processes":[]})" : R"({"limit":10,"processes":[]})");
      const auto sent = daemon.requests();
      // Guards the index below: without a second request, sent[1] would read past the end.
      ASSERT_GE(sent.size(), 2u);
      EXPECT_EQ(sent[1], R"({"id":2,"jsonrpc":"2.0","method":"GetStatus","params":{}})");
    }
  }
  // A list with rows never costs the status request.
  FakeDaemon daemon({testing::reply_result(kRows)});
  Client client = connected(daemon);
  ASSERT_TRUE(commands::top(client, 3).ok());
  EXPECT_EQ(daemon.requests().size(), 1u);
}

// "Process not found" before the first pass is the wait, with the same exit status; after it, the
// daemon's own message stands. A failure of another kind is never replaced.
TEST(Commands, ProcBeforeTheFirstPassSaysWhatItWaitsFor) {
  const auto not_found = testing::reply_error(R"({"code":-32001,"message":"Process not found: pid 42"})");
  {
    // The error reply is followed by a status, which the command asks for only after being told
    // that the process is not found.
    FakeDaemon daemon({not_found, testing::reply_result(kBeforeFirstPass)});
    Client client = connected(daemon);
    auto out = commands::process(client, ProcTarget{std::nullopt, 42, std::nullopt});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, CliErrorKind::UnavailableData);
    EXPECT_EQ(out.error().message, kWaitNote);
  }
  {
    // hash finds its process the same way.
    FakeDaemon daemon({not_found, testing::reply_result(kBeforeFirstPass)});
    Client client = connected(daemon);
    auto out = hash::hash(client, 42);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, CliErrorKind::UnavailableData);
    EXPECT_EQ(out.error().message, kWaitNote);
  }
  {
    FakeDaemon daemon({not_found, testing::reply_result(kAfterFirstPass)});
    Client client = connected(daemon);
    auto out = commands::process(client, ProcTarget{std::nullopt, 42, std::nullopt});
    ASSERT_FALSE(out.ok());
    // After the first pass the daemon's message stands, with advice on what to check added behind
    // it.
    EXPECT_EQ(out.error().message,
              "Process not found: pid 42. Verify the pid and whether the process is still running");
  }
  // An invalid-input error ends the command at once. The status reply is offered but must stay
  // unused, which the request count of 1 confirms.
  FakeDaemon daemon({testing::reply_error(R"({"code":-32602,"message":"bad pid"})"),
                     testing::reply_result(kBeforeFirstPass)});
  Client client = connected(daemon);
  auto out = commands::process(client, ProcTarget{std::nullopt, 42, std::nullopt});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, CliErrorKind::InvalidInput);
  EXPECT_EQ(daemon.requests().size(), 1u);
}

TEST(Commands, StatusTellsWhenTheFirstReadingsAreDue) {
  // The wait note is the last line of an otherwise normal status. It comes from the first reply,
  // since the only other one is an empty object, and the command succeeds where proc and hash
  // fail.
  FakeDaemon daemon({testing::reply_result(kBeforeFirstPass), testing::reply_result("{}")});
  Client client = connected(daemon);
  auto out = commands::status(client);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->text,
            "daemon: up 2s, 0 processes, observations STALE\n"
            "last sample: -s ago, last store: -\n"
            "ram available 0.0 GiB of 0.0 GiB, swap used 0.0 GiB, thermal ?\n"
            "battery temperature: unavailable\n" +
                std::string(kWaitNote));
}

// The \t is left for the JSON parser to turn into a real tab. The wake-up rate is absent and
// open_fds is null, so both kinds of missing value are covered.
const char* kDetail = R"({"process":{"sample":{"pid":42,"name":"tab\there","start_time":777,
  "phys_footprint":1048576,"thread_count":3},"score":{"total":5},
  "rates":{"cpu_time_ns_per_sec":1250000.0}},
  "lifecycle":{"first_seen":1700000000,"last_seen":1700000100.5},"open_fds":null})";

TEST(Commands, ProcPrintsThreeLinesAndChecksTheRunLocally) {
  {
    FakeDaemon daemon({testing::reply_result(kDetail)});
    Client client = connected(daemon);
    auto out = commands::process(client, ProcTarget{"tab", 42, 777});
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->text,
              "tab\\u{9}here (pid 42, start_time 777)\n"
              "impact 5  cpu 0.1  wake/s -  footprint 1 MiB  threads 3  fds -\n"
              "first seen 1700000000  last seen 1700000100");
    EXPECT_EQ(out->data, testing::parsed(kDetail));
    EXPECT_EQ(out->command, "proc");
    // The start time is never sent.
    EXPECT_EQ(
        daemon.requests().at(0),
        R"({"id":1,"jsonrpc":"2.0","method":"GetProcessDetail","params":{"name":"tab","pid":42}})");
  }
  FakeDaemon daemon({testing::reply_result(kDetail)});
  Client client = connected(daemon);
  // The daemon answers for pid 42 with start time 777, and the command compares that with the 5 it
  // was given after the reply is in. This catches a pid that has passed to another process.
  auto out = commands::process(client, ProcTarget{std::nullopt, 42, 5});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, CliErrorKind::UnavailableData);
  // The message gives both start times and ends with the options for the run that holds the pid
  // now, so they can be copied as they stand.
  EXPECT_EQ(
      out.error().message,
      "pid 42 is now a different run (start_time 777, not 5). start_time is clock ticks since "
      "boot, not epoch seconds: copy it from top or proc. For the run that holds the pid now, "
      "pass --pid 42 --start-time 777");
}

TEST(Commands, CheckRunNeedsTheSameIntegerStartTime) {
  struct Case {
    std::string sample;
    std::optional<std::uint64_t> start_time;
    bool same;
  };
  // Without a wanted start time every sample here passes, even one that has none. With one, the
  // sample must hold the same integer: 5.0, the string "5" and a missing member all fail. The
  // largest 64-bit value is included because a floating-point comparison could not tell it from
  // its neighbours.
  const Case cases[] = {
      {R"({"pid":1,"start_time":5})", std::nullopt, true},
      {R"({"pid":1})", std::nullopt, true},
      {R"({"pid":1,"start_time":5})", 5, true},
      {R"({"pid":1,"start_time":18446744073709551615})", UINT64_MAX, true},
      {R"({"pid":1,"start_time":5.0})", 5, false},
      {R"({"pid":1,"start_time":"5"})", 5, false},
      {R"({"pid":1,"start_time":6})", 5, false},
      {R"({"pid":1})", 5, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::check_run(testing::parsed(c.sample), c.start_time).ok(), c.same) << c.sample;
  }
  // A missing start time appears as null in the message, so it can be told from a start time that
  // differs.
  EXPECT_NE(commands::check_run(testing::parsed(R"({"pid":1})"), 5)
                .error()
                .message.find("(start_time null, not 5)"),
            std::string::npos);
}

TEST(Commands, CpuAndWakeupFiguresComeFromTheRates) {
  struct Case {
    std::string row;
    std::string cpu;
    std::string wakeups;
  };
  // One percent is 10000000 ns of CPU time per second, so 25000000 gives 2.5, and 5000000 from
  // exited children brings it to 3.0. A child rate that is not a number adds nothing, but without
  // the process's own rate the result is a dash even when a child rate exists. Halves go to the
  // even number: 2.5 wake-ups print as 2 and 3.5 as 4.
  const Case cases[] = {
      {R"({"rates":{"cpu_time_ns_per_sec":25000000}})", "2.5", "-"},
      {R"({"rates":{"cpu_time_ns_per_sec":25000000,"exited_child_cpu_ns_per_sec":5000000}})", "3.0",
       "-"},
      {R"({"rates":{"cpu_time_ns_per_sec":250000,"exited_child_cpu_ns_per_sec":"x"}})", "0.0", "-"},
      {R"({"rates":{"exited_child_cpu_ns_per_sec":5000000,"wakeups_interrupt_per_sec":2.5}})", "-",
       "2"},
      {R"({"rates":{"wakeups_interrupt_per_sec":3.5}})", "-", "4"},
      {R"({"rates":null})", "-", "-"},
      {R"([])", "-", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::cpu_percent(testing::parsed(c.row)), c.cpu) << c.row;
    EXPECT_EQ(commands::wakeups_per_sec(testing::parsed(c.row)), c.wakeups) << c.row;
  }
}

TEST(Commands, ThreadsPrintsRowsAndTheLimitation) {
  // The second thread has only an id and a name, and that name holds a line break. The
  // boot_session member is not printed but must survive in the data.
  const char* reply = R"({"pid":42,"start_time":777,"boot_session":"b","threads":[
      {"tid":1001,"name":"main","cpu_usage_pct":12.25,"run_state":"running","qos_band":"default"},
      {"tid":1002,"name":"io\nthread"}]})";
  FakeDaemon daemon({testing::reply_result(reply)});
  Client client = connected(daemon);
  auto out = commands::threads(client, 42, 777);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(
      out->text,
      "pid 42  start_time 777\n"
      "         tid  cpu% (instant)  state             qos               name\n"
      "        1001          12.2  running           default           main\n"
      "        1002             -  ?                 ?                 io\\u{a}thread\n"
      "Instant CPU usage does not measure per-thread wake-ups; no per-thread wake-up count is "
      "available.");
  // The data is the daemon's reply with one added member, the limitation, so JSON readers get the
  // same caveat that ends the text.
  Json expected = testing::parsed(reply);
  expected["limitation"] = commands::kThreadLimitation;
  EXPECT_EQ(out->data, expected);
  EXPECT_EQ(out->command, "threads");
  // Unlike proc, threads does send the start time to the daemon along with the pid.
  EXPECT_EQ(
      daemon.requests().at(0),
      R"({"id":1,"jsonrpc":"2.0","method":"GetProcessThreads","params":{"pid":42,"start_time":777}})");
}

TEST(Commands, ThreadsWithoutAThreadListOrObject) {
  {
    FakeDaemon daemon({testing::reply_result(R"({"pid":42})")});
    Client client = connected(daemon);
    auto out = commands::threads(client, 42, std::nullopt);
    ASSERT_TRUE(out.ok());
    // A reply without a thread list still gives the header and the closing caveat, and the missing
    // start time prints as null.
    EXPECT_EQ(out->text,
              "pid 42  start_time null\n"
              "         tid  cpu% (instant)  state             qos               name\n"
              "Instant CPU usage does not measure per-thread wake-ups; no per-thread wake-up count "
              "is available.");
    // When no start time is given the member is left out of the request, not sent as null.
    EXPECT_EQ(daemon.requests().at(0),
              R"({"id":1,"jsonrpc":"2.0","method":"GetProcessThreads","params":{"pid":42}})");
  }
  // A result that cannot carry the added member is not what this command expects.
  FakeDaemon daemon({testing::reply_result("[1]")});
  Client client = connected(daemon);
  auto out = commands::threads(client, 42, std::nullopt);
  // The array is valid JSON, yet the command fails with an internal error and prints no empty
  // table, unlike top, which lets an odd result through.
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, CliErrorKind::Internal);
}

}  // namespace
}  // namespace ondac::cli
