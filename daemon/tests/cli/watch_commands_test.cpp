// The sampling, restart, watch and record subcommands against a scripted daemon: what they send,
// what they print, and the replies they refuse to print.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_daemon.hpp"
#include "ondac/record.hpp"
#include "ondac/watch_commands.hpp"
#include "support.hpp"

namespace ondac::cli {
namespace {

using testing::connected;
using testing::FakeDaemon;
using testing::parsed;

// An index past the last request gives a marker instead of reading out of range, so a request that
// was never sent shows up as a readable test failure.
std::string sent(const FakeDaemon& daemon, std::size_t i) {
  const auto lines = daemon.requests();
  return i < lines.size() ? lines[i] : std::string("<none>");
}

TEST(SettingsCommands, SamplingConfirmsWhatWasAsked) {
  struct Case {
    SamplingCmd cmd;
    std::string reply;
    std::string request;  // the params sent
    std::string outcome;  // the text, or "error: " and the message
  };
  // The daemon returns this object in two ways: inside "sampling" for GetStatus, and bare for
  // SetSampling.
  const std::string view = R"({"process_secs":5,"system_secs":2,"diagnostic_secs":1})";
  // With nothing to set, the command only asks for the status. Otherwise it sends just the given
  // fields and compares those with the answer: asking for 2 s and being told 5 s is an error, not
  // a success. The numbers must be non-negative integers, so -1 and 1.0 are reported as if the key
  // were absent.
  const std::vector<Case> cases{
      {{}, R"({"sampling":)" + view + "}", R"("method":"GetStatus","params":{})",
       "sampling: processes every 5 s (1 s while a window is open or the CLI investigates), "
       "system state every 2 s"},
      {{}, "{}", R"("method":"GetStatus")", "error: the daemon's sampling reply has no 'process_secs'"},
      {{}, R"({"sampling":{"process_secs":5,"system_secs":-1}})", R"("method":"GetStatus")",
       "error: the daemon's sampling reply has no 'system_secs'"},
      {{}, R"({"sampling":{"process_secs":5,"system_secs":1,"diagnostic_secs":1.0}})",
       R"("method":"GetStatus")", "error: the daemon's sampling reply has no 'diagnostic_secs'"},
      {{std::nullopt, 2}, view, R"("method":"SetSampling","params":{"system_secs":2})",
       "sampling: processes every 5 s (1 s while a window is open or the CLI investigates), "
       "system state every 2 s"},
      {{2, std::nullopt}, view, R"("method":"SetSampling","params":{"process_secs":2})",
       "error: the daemon answered processes every 5 s and system every 2 s, not what was "
       "requested"},
      {{5, 2}, view, R"("params":{"process_secs":5,"system_secs":2})",
       "sampling: processes every 5 s (1 s while a window is open or the CLI investigates), "
       "system state every 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    FakeDaemon daemon({testing::reply_result(c.reply)});
    Client client = connected(daemon);
    auto out = commands::sampling(client, c.cmd);
    // A match at position 0 means the expected outcome is an error. The prefix is 7 characters
    // long, and substr(7) leaves the bare message.
    if (c.outcome.rfind("error: ", 0) == 0) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().kind, CliErrorKind::Internal);
      EXPECT_EQ(out.error().message, c.outcome.substr(7));
    } else {
      ASSERT_TRUE(out.ok()) << out.error().message;
      EXPECT_EQ(out->text, c.outcome);
      EXPECT_EQ(out->command, "sampling");
      // The data is the bare sampling object in both cases, so a script reads the same shape
      // whether it asked for the values or set them.
      EXPECT_EQ(out->data, parsed(view));
    }
    EXPECT_NE(sent(daemon, 0).find(c.request), std::string::npos) << sent(daemon, 0);
  }
}

TEST(SettingsCommands, RestartNeedsTheConfirmation) {
  {
    FakeDaemon daemon({testing::reply_result(R"({"restarting":true})")});
    Client client = connected(daemon);
    auto out = commands::restart(client);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text, "daemon restarting");
    EXPECT_EQ(out->data, parsed(R"({"restarting":true})"));
    // The whole line is compared here, which fixes the key order and shows that empty params are
    // sent as an object, not left out.
    EXPECT_EQ(sent(daemon, 0), R"({"id":1,"jsonrpc":"2.0","method":"Restart","params":{}})");
  }
  // Only the boolean true confirms a restart. False, a missing key and the number 1 are all
  // refused, although each reply is a success at the protocol level.
  for (const std::string reply : {R"({"restarting":false})", "{}", R"({"restarting":1})"}) {
    FakeDaemon daemon({testing::reply_result(reply)});
    Client client = connected(daemon);
    auto out = commands::restart(client);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(exit_status(out.error().kind), 1);
    EXPECT_EQ(out.error().message, "the daemon's restart reply does not confirm a restart");
  }
  {
    FakeDaemon daemon({testing::reply_error(
        R"({"code":-32010,"message":"only Ondara's installed app or CLI may restart the daemon"})")});
    Client client = connected(daemon);
    auto out = commands::restart(client);
    ASSERT_FALSE(out.ok());
    // A refusal by the daemon keeps the daemon's own words, so the user reads the reason and not
    // the generic text about a missing confirmation.
    EXPECT_NE(out.error().message.find("may restart the daemon"), std::string::npos);
  }
}

TEST(WatchCommands, AddSendsOnlyWhatWasGiven) {
  {
    FakeDaemon daemon({testing::reply_result(
        R"({"id":7,"target":{"kind":"group","name":"sleep"},"created_at":1,"expires_at":121})")});
    Client client = connected(daemon);
    WatchAdd cmd;
    cmd.name = "sleep";
    auto out = commands::watch_add(client, cmd);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text, "watch 7 until 121");
    EXPECT_EQ(out->command, "watch add");
    EXPECT_EQ(member(out->data, "id"), 7);
    // The params hold the name alone: fields that were not set are left out and not sent as null.
    EXPECT_NE(sent(daemon, 0).find(R"("method":"AddWatch","params":{"name":"sleep"})"),
              std::string::npos);
  }
  {
    FakeDaemon daemon({testing::reply_result(R"({"id":8,"expires_at":null})")});
    Client client = connected(daemon);
    WatchAdd cmd;
    cmd.pid = 42;
    cmd.start_time = 99;
    cmd.ttl = 60;
    auto out = commands::watch_add(client, cmd);
    ASSERT_TRUE(out.ok());
    // A watch without an expiry prints the null as it came. The id and the expiry are taken from
    // the reply, not from the command.
    EXPECT_EQ(out->text, "watch 8 until null");
    // The ttl option travels under the key ttl_secs, and no name key is added when the watch is
    // for a pid.
    EXPECT_NE(sent(daemon, 0).find(R"("params":{"pid":42,"start_time":99,"ttl_secs":60})"),
              std::string::npos);
  }
}

TEST(WatchCommands, RemoveAndItsRefusal) {
  // The two answers are used in order on one connection: the first removal succeeds, the second
  // finds nothing.
  FakeDaemon daemon({testing::reply_result(R"({"removed":-3})"),
                     testing::reply_error(R"({"code":-32006,"message":"Watch not found"})")});
  Client client = connected(daemon);
  // Ids are signed, so a negative one is sent unchanged.
  auto out = commands::watch_remove(client, -3);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->text, "removed watch -3");
  EXPECT_EQ(out->data, parsed(R"({"removed":-3})"));
  EXPECT_NE(sent(daemon, 0).find(R"("params":{"id":-3})"), std::string::npos);
  auto again = commands::watch_remove(client, -3);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(exit_status(again.error().kind), 3);
  // The client adds the hint about the list command to the daemon's message. The code -32006 gives
  // exit status 3, which sets it apart from the status 2 of invalid input.
  EXPECT_EQ(again.error().message, "Watch not found. List the active watches with ondac watch list");
}

TEST(WatchCommands, ListLines) {
  {
    // The four entries cover a group, a full recording, a single process and a target that is not
    // an object.
    FakeDaemon daemon({testing::reply_result(R"([
      {"id":7,"target":{"kind":"group","name":"a\"b"},"expires_at":100,"samples":3,"last_sample_at":90},
      {"id":1234,"target":{"kind":"all"},"expires_at":200,"samples":0,"last_sample_at":null,"bytes":null},
      {"id":5,"target":{"kind":"instance","pid":42,"start_time":99,"boot_session":"b"},"expires_at":300,"samples":1,"last_sample_at":250},
      {"target":"odd"}])")});
    Client client = connected(daemon);
    auto out = commands::watch_list(client);
    ASSERT_TRUE(out.ok());
    // Ids are padded to three places, and a longer one such as 1234 simply takes more room. The
    // name is printed as JSON, so its quote stays escaped. A target of unknown shape falls through
    // to the pid form with null in each place, so a strange entry still gets a line. A missing
    // last sample shows as "-" while other missing values show as null.
    EXPECT_EQ(out->text,
              "  7  name \"a\\\"b\"  expires 100  samples 3  last 90\n"
              "1234  every process  expires 200  samples 0  last -\n"
              "  5  pid 42 start_time 99  expires 300  samples 1  last 250\n"
              "null  pid null start_time null  expires null  samples null  last -");
    EXPECT_EQ(out->command, "watch list");
    EXPECT_EQ(member(out->data, "watches").size(), 4u);
  }
  // A reply that is not an array counts as an empty list for the text, but the data still carries
  // it unchanged.
  for (const std::string reply : {"[]", "{}"}) {
    FakeDaemon daemon({testing::reply_result(reply)});
    Client client = connected(daemon);
    auto out = commands::watch_list(client);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text, "no active watches");
    EXPECT_EQ(out->data, (Json{{"watches", parsed(reply)}}));
  }
}

TEST(RecordCommand, SizeCostAndTimeLeftTexts) {
  // Units are decimal, and the unit is chosen from the byte count before rounding. That is why
  // 999999 bytes read "1000 kB" and not "1.0 MB". 2550000 bytes give 2.5 because the double
  // nearest to 2.55 lies slightly below it.
  const std::vector<std::pair<std::uint64_t, std::string>> sizes{
      {0, "0 kB"},          {999'999, "1000 kB"},         {1'000'000, "1.0 MB"},
      {2'550'000, "2.5 MB"}, {999'999'999, "1000.0 MB"}, {2'500'000'000, "2.5 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(record::size_text(bytes), text) << bytes;
  // Only the two largest units are shown: 3725 s is 1 h, 2 min and 5 s, and the 5 s are dropped.
  // The second unit has two digits, so 125 s reads "2m 05s".
  const std::vector<std::pair<std::uint64_t, std::string>> lefts{
      {3725, "1h 02m"}, {3600, "1h 00m"}, {125, "2m 05s"}, {60, "1m 00s"}, {59, "59s"}, {0, "0s"}};
  for (const auto& [secs, text] : lefts) EXPECT_EQ(record::left_text(secs), text) << secs;
  EXPECT_EQ(record::render_cost(parsed(R"({"bytes_per_hour":2500000000,"processes":412})")),
            "about 2.5 GB per hour (412 processes every 30 s)");
  // Any hourly size that is not a non-negative integer makes the cost unknown, even when the
  // process count is there. A reply that is no object at all gets the same text and no error.
  for (const std::string cost : {R"({"bytes_per_hour":null,"processes":3})", "{}",
                                 R"({"bytes_per_hour":-1})", R"({"bytes_per_hour":1.5})", "[]"}) {
    EXPECT_EQ(record::render_cost(parsed(cost)),
              "cost per hour unknown: no process row is stored yet")
        << cost;
  }
}

TEST(RecordCommand, StartAsksTheCostThenAddsTheWatch) {
  const std::string cost = R"({"bytes_per_hour":1000000,"processes":300})";
  // Without a duration the recording lasts 3600 s. The second value, 90000, is sent as it is: the
  // client does not shorten it or check it against a limit.
  for (const auto& [duration, ttl] :
       std::vector<std::pair<std::optional<std::uint64_t>, std::string>>{{std::nullopt, "3600"},
                                                                         {90000, "90000"}}) {
    // The script fixes the order: the cost is answered first, then the new watch. With the
    // requests swapped, each reply would go to the wrong question.
    FakeDaemon daemon({testing::reply_result(cost),
                       testing::reply_result(R"({"id":3,"expires_at":5000,"target":{"kind":"all"}})")});
    Client client = connected(daemon);
    RecordCmd cmd;
    cmd.all = true;
    cmd.duration = duration;
    auto out = commands::record(client, cmd);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text, "full recording until 5000, cost about 1.0 MB per hour (300 processes every 30 s)");
    EXPECT_EQ(member(out->data, "cost"), parsed(cost));
    EXPECT_EQ(member(member(out->data, "watch"), "id"), 3);
    EXPECT_NE(sent(daemon, 0).find(R"("method":"GetRecordingCost")"), std::string::npos);
    EXPECT_NE(sent(daemon, 1).find(R"("method":"AddWatch","params":{"all":true,"ttl_secs":)" + ttl + "}"),
              std::string::npos)
        << sent(daemon, 1);
  }
  FakeDaemon refusing({testing::reply_result(cost),
                       testing::reply_error(R"({"code":-32602,"message":"ttl_secs must be 1 to 86400"})")});
  // The same 90000 s, now refused. The limit belongs to the daemon, and its error reaches the user
  // with exit status 2, although the cost request before it succeeded.
  Client client = connected(refusing);
  RecordCmd cmd;
  cmd.all = true;
  cmd.duration = 90000;
  auto out = commands::record(client, cmd);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(exit_status(out.error().kind), 2);
  // Only the start of the message is compared, which leaves room for text after the daemon's
  // words.
  EXPECT_EQ(out.error().message.rfind("ttl_secs must be 1 to 86400", 0), 0u) << out.error().message;
}

TEST(RecordCommand, StopRemovesOnlyTheFirstFullRecording) {
  // Stopping takes two steps: list the watches, then remove one. Entry 1 watches a name and is
  // passed over, 4 is the first full recording, and 6 would be a second one.
  FakeDaemon daemon({testing::reply_result(R"([{"id":1,"target":{"kind":"group","name":"x"}},
      {"id":4,"target":{"kind":"all"}},{"id":6,"target":{"kind":"all"}}])"),
                     testing::reply_result(R"({"removed":4})")});
  Client client = connected(daemon);
  RecordCmd cmd;
  cmd.stop = true;
  auto out = commands::record(client, cmd);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->text, "full recording stopped");
  EXPECT_EQ(out->data, parsed(R"({"running":false,"stopped":4})"));
  EXPECT_NE(sent(daemon, 1).find(R"("method":"RemoveWatch","params":{"id":4})"), std::string::npos);
  // Exactly two requests means that watch 6 was not removed as well.
  EXPECT_EQ(daemon.requests().size(), 2u);

  // Only an id that is a signed 64-bit integer can be removed. The string "4" is not one, and
  // 9223372036854775808 is one more than the largest. These lists are treated as if nothing were
  // running.
  for (const std::string list : {"[]", R"([{"id":"4","target":{"kind":"all"}}])",
                                 R"([{"id":9223372036854775808,"target":{"kind":"all"}}])", "{}"}) {
    FakeDaemon none({testing::reply_result(list)});
    Client c = connected(none);
    auto o = commands::record(c, cmd);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->text, "no full recording is running") << list;
    EXPECT_EQ(o->data, parsed(R"({"running":false})"));
    // Only the list was requested, so no removal was attempted without a usable id.
    EXPECT_EQ(none.requests().size(), 1u);
  }
}

TEST(RecordCommand, ReportsTheRunningRecordingOrTheCost) {
  // The time left starts at 3755 s, or 1 h 2 min 35 s, and the text stops at minutes. It therefore
  // reads "1h 02m" until 35 s have passed.
  const std::uint64_t until = commands::now_epoch() + 3725 + 30;  // ample for a slow machine
  const std::string list = R"([{"id":2,"target":{"kind":"all"},"expires_at":)" +
                           std::to_string(until) + R"(,"samples":120,"bytes":2500000}])";
  {
    FakeDaemon daemon({testing::reply_result(list)});
    Client client = connected(daemon);
    auto out = commands::record(client, RecordCmd{});
    ASSERT_TRUE(out.ok());
    const std::string head = "full recording until " + std::to_string(until) + " (1h 02m left), 120 rows, about 2.5 MB";
    EXPECT_EQ(out->text, head);
    EXPECT_EQ(member(out->data, "running"), true);
    EXPECT_EQ(member(member(out->data, "watch"), "id"), 2);
    // A running recording is described from the list alone, so the cost is not requested.
    EXPECT_EQ(daemon.requests().size(), 1u);
  }
  {
    FakeDaemon daemon({testing::reply_result(
        R"([{"id":2,"target":{"kind":"all"},"expires_at":5,"samples":null,"bytes":null}])")});
    Client client = connected(daemon);
    auto out = commands::record(client, RecordCmd{});
    ASSERT_TRUE(out.ok());
    // An expiry in the past gives "0s left" and not a huge number from an unsigned subtraction. A
    // null size drops the part about bytes, while a null row count is printed as null.
    EXPECT_EQ(out->text, "full recording until 5 (0s left), null rows");
  }
  {
    // A watch on a name is not a full recording, so the command goes on to ask what one would
    // cost. This is why a second reply is scripted.
    FakeDaemon daemon({testing::reply_result(R"([{"id":2,"target":{"kind":"group","name":"x"}}])"),
                       testing::reply_result(R"({"bytes_per_hour":null,"processes":3})")});
    Client client = connected(daemon);
    auto out = commands::record(client, RecordCmd{});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->text,
              "no full recording is running; one would cost cost per hour unknown: no process row "
              "is stored yet");
    // The data carries the daemon's cost object unchanged, with its null, so a script need not
    // interpret the sentence in the text.
    EXPECT_EQ(out->data, parsed(R"({"running":false,"cost":{"bytes_per_hour":null,"processes":3}})"));
  }
}

TEST(WatchCommands, IsWatched) {
  // The last three entries have a kind that is not a string, no kind, and no target. They must
  // neither match anything nor stop the search.
  const Json list = parsed(R"([
      {"target":{"kind":"group","name":"node"}},
      {"target":{"kind":"instance","pid":42,"start_time":99,"boot_session":"B"}},
      {"target":{"kind":7}}, {"target":{}}, {"id":1}])");
  struct Case {
    std::string name;
    std::optional<std::int32_t> pid;
    std::optional<std::uint64_t> start;
    std::optional<std::string> boot;
    bool watched;
  };
  // A name must match exactly, including its case. An instance matches only if pid, start time and
  // boot session are all given and all equal: a pid can be used again by a later process, and the
  // other two tell the processes apart. A single missing or different part means not watched.
  const std::vector<Case> cases{
      {"node", std::nullopt, std::nullopt, std::nullopt, true},
      {"Node", std::nullopt, std::nullopt, std::nullopt, false},
      {"x", 42, 99, "B", true},
      {"x", 42, 99, std::nullopt, false},
      {"x", 42, 99, "C", false},
      {"x", 42, std::nullopt, "B", false},
      {"x", 43, 99, "B", false},
      {"x", std::nullopt, 99, "B", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::is_watched(list, c.name, c.pid, c.start, c.boot), c.watched) << c.name;
  }
  // A full recording covers any process, so the name alone is enough and nothing about the
  // instance is needed.
  EXPECT_TRUE(commands::is_watched(parsed(R"([{"target":{"kind":"all"}}])"), "any", std::nullopt,
                                   std::nullopt, std::nullopt));
  // A reply that is not a list means that nothing is watched.
  EXPECT_FALSE(commands::is_watched(parsed("{}"), "node", std::nullopt, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace ondac::cli
