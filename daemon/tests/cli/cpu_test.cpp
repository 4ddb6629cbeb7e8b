// `ondac cpu` (now and over a window) and `ondac sessions` against a scripted daemon: the requests,
// the texts, the no-data lines and the replies they refuse.

#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu.hpp"
#include "fake_daemon.hpp"
#include "lib/json_value.hpp"
#include "ondac/cpu.hpp"
#include "sessions/sessions.hpp"
#include "support.hpp"

namespace ondac::cli {
namespace {

using testing::connected;
using testing::FakeDaemon;

// Plays one scripted reply to one command. The daemon lives only as long as this call, so the
// first request is copied to sent before returning; sent stays untouched if nothing was asked.
Result<Output, CliError> cpu_run(const std::string& reply, const CpuCmd& command, std::string* sent = nullptr) {
  FakeDaemon daemon({testing::reply_result(reply)});
  Client client = connected(daemon);
  auto out = cpu_usage::cpu(client, command);
  if (sent != nullptr && !daemon.requests().empty()) *sent = daemon.requests()[0];
  return out;
}

// A unit is taken up only from two of it, and the division drops the rest: 119 stays in seconds
// and 120 becomes 2 min, 7199 / 60 gives 119 min, and 172799 / 3600 gives 47 h.
TEST(CpuCommand, SpanInWholeUnits) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0 s"},      {119, "119 s"},   {120, "2 min"},
                                                         {7199, "119 min"}, {7200, "2 h"}, {172799, "47 h"},
                                                         {172800, "2 d"},  {604800, "7 d"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(cpu_usage::span(seconds), text) << seconds;
}

// Zero cores must not be divided by: 0.5 busy still reads as 50%. Two decimals follow the stored
// double, so the exact tie 0.125 prints 0.12 while 0.025, held slightly above its decimal value,
// prints 0.03. The name's literal is split because d would otherwise be read as another hex digit
// of the escape.
TEST(CpuCommand, BreakdownNow) {
  ::ondac::cpu::CpuBreakdown b{1, 2.0, 0, 0.5, {{"Firefox", 0.25, 3}, {"ba\x1b" "d", 0.125, 1}}, 0.1, 4, 0.025};
  std::string sent;
  auto out = cpu_run(write_json_value(to_json_value(b)), CpuCmd{}, &sent);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_NE(sent.find(R"("method":"GetCpuBreakdown","params":{})"), std::string::npos) << sent;
  EXPECT_EQ(out->text,
            "0.5 of 0 cores busy (50%) over 2.0 s\n"
            "  0.25  Firefox (3 processes)\n"
            "  0.12  ba\\u{1b}d\n"
            "  0.10  4 other apps\n"
            "  0.03  no process: exited between two looks, or kernel work");
  EXPECT_EQ(out->command, "cpu");

  // A null breakdown is a success: the text explains the wait and the data stays null for the JSON
  // form.
  auto none = cpu_run("null", CpuCmd{});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->text, "no breakdown yet: the daemon needs two observations with readable kernel CPU ticks");
  EXPECT_TRUE(none->data.is_null());

  // Only the prefix is compared, through rfind at position 0, which leaves the wording of the
  // parse error free to change.
  auto bad = cpu_run(R"({"cores":"x"})", CpuCmd{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, CliErrorKind::Internal);
  EXPECT_EQ(bad.error().message.rfind("GetCpuBreakdown reply unreadable: ", 0), 0u) << bad.error().message;
}

TEST(CpuCommand, HistoryOverAWindow) {
  ::ondac::cpu::CpuHistory h{10'000, 13'600, 3599.9, 8, 1.25, 3.5, 13'000, {{"make", 1.0, 2.0, 14'000}}, 0.2, 0.05};
  std::string sent;
  auto out = cpu_run(write_json_value(to_json_value(h)), CpuCmd{WindowArg::LastHour}, &sent);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_NE(sent.find(R"("params":{"window":"LastHour"})"), std::string::npos) << sent;
  EXPECT_EQ(out->text,
            "1.2 of 8 cores busy on average over the last 60 min (observed 59 min); peak 3.5, 10 min ago\n"
            "  1.00  make (peak 2.00, 0 s ago)\n"
            "  0.20  other apps\n"
            "  0.05  no process: exited between two looks, or kernel work");

  // Without a time the peak keeps its value and loses its age. The window is worded from the
  // command, so 7 d is printed although the reply still spans 3600 s.
  h.peak_busy_at.reset();
  out = cpu_run(write_json_value(to_json_value(h)), CpuCmd{WindowArg::Last7Days});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->text.substr(0, out->text.find('\n')),
            "1.2 of 8 cores busy on average over the last 7 d (observed 59 min); peak 3.5");

  // Zero covered seconds alone means no history, even though the reply still carries averages and
  // an app.
  h.covered_secs = 0;
  out = cpu_run(write_json_value(to_json_value(h)), CpuCmd{WindowArg::Last6Hours});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->text, "no CPU history over the last 6 h: the daemon stores one row per minute while it runs");

  // Null is an answer for the breakdown but an unreadable reply for the history.
  auto bad = cpu_run("null", CpuCmd{WindowArg::LastHour});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message.rfind("GetCpuHistory reply unreadable: ", 0), 0u) << bad.error().message;
}

TEST(SessionsCommand, RowsChecksAndEmptySpan) {
  ::ondac::sessions::SessionUsage usage{0, 7200, 7200.0, {}};
  ::ondac::sessions::SessionRow row{"claude", "/", "Claude Code", "bash", 1.5, 3.0 * 1048576, 2.25, {}};
  // Seven processes, two more than the text prints under a session.
  for (int i = 0; i < 7; ++i) row.processes.push_back({"p" + std::to_string(i), 0.5, 0.0, 0.0});
  usage.sessions.push_back(row);
  usage.sessions.push_back({"make", "/src", std::nullopt, "", 0.25, 0.0, 0.0, {}});

  FakeDaemon daemon({testing::reply_result(write_json_value(to_json_value(usage)))});
  Client client = connected(daemon);
  auto out = cpu_usage::sessions(client, SessionsCmd{7200, true});
  ASSERT_TRUE(out.ok()) << out.error().message;
  // The limit of 200 is the command's own, as SessionsCmd is given only the window and the agent
  // flag here.
  EXPECT_NE(daemon.requests()[0].find(R"("params":{"agent_only":true,"limit":200,"window_secs":7200})"),
            std::string::npos)
      << daemon.requests()[0];
  // A project of / is shown as a dash, and a missing agent or an empty starter drops its bracket.
  // The tie 2.25 W prints as 2.2.
  EXPECT_EQ(out->text,
            "  1.50 cores       3 MiB    2.2 W  claude [AI: Claude Code] (by bash)  -\n"
            "      0.50  p0\n      0.50  p1\n      0.50  p2\n      0.50  p3\n      0.50  p4\n"
            "  0.25 cores       0 MiB    0.0 W  make  /src");
  EXPECT_EQ(out->command, "sessions");

  // An older daemon answering its default hour.
  FakeDaemon older({testing::reply_result(R"({"since":0,"until":3600,"covered_secs":0,"sessions":[]})")});
  Client old_client = connected(older);
  // The check compares the reply's span, until - since = 3600, with the 7200 asked. Printing the
  // rows would pass off one hour as two.
  auto refused = cpu_usage::sessions(old_client, SessionsCmd{7200, false});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CliErrorKind::UnavailableData);
  EXPECT_EQ(refused.error().message,
            "the daemon answered 3600 s instead of the 7200 s asked: it is older than this ondac; update Ondara");

  // Here 100 - 10 equals the 90 s asked, so the reply is accepted and the empty list gets its own
  // sentence, with 90 s worded as 1 min.
  FakeDaemon empty({testing::reply_result(R"({"since":10,"until":100,"covered_secs":0,"sessions":[]})")});
  Client empty_client = connected(empty);
  auto none = cpu_usage::sessions(empty_client, SessionsCmd{90, false});
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_EQ(none->text,
            "no sessions over the last 1 min: a session is stored while one of its processes scores above zero or is "
            "recorded");
}

}  // namespace
}  // namespace ondac::cli
