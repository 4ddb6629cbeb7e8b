// The action subcommands against the fake daemon: what they send and how they print.

#include <gtest/gtest.h>

#include <string>

#include "fake_daemon.hpp"
#include "ondac/act.hpp"
#include "support.hpp"

namespace ondac::cli {
namespace {

using testing::connected;
using testing::FakeDaemon;

// A pid can be reused, so it goes out only along with the start time that pins down one run. With
// just one of the two, neither is sent, and the request has the same form as one for the whole
// machine.
TEST(ActCommand, SendsThePairOnlyTogetherAndPrintsTheOutcome) {
  struct Case {
    const char* label;
    std::optional<std::int32_t> pid;
    std::optional<std::uint64_t> start;
    const char* reply;
    const char* sent;
    const char* text;
  };
  // The text is "action name: outcome", with the detail in parentheses when it is not empty.
  // Fields that are null, absent or of the wrong type do not fail the command: a null name prints
  // as nothing, a missing outcome as "?", and the numeric detail 7 is left out. The raw reply
  // still goes into `data` unchanged.
  const std::vector<Case> cases{
      {"done", 42, 7, R"({"name":"sleep","outcome":"done","detail":""})",
       R"({"id":1,"jsonrpc":"2.0","method":"ApplyAction","params":{"action":"pause","pid":42,"start_time":7}})",
       "pause sleep: done"},
      // The name is escaped, the detail is not.
      {"escaped name", 42, 7, R"({"name":"a\u001bb","outcome":"done","detail":"SIGTERM sent;\tlater"})",
       R"({"id":1,"jsonrpc":"2.0","method":"ApplyAction","params":{"action":"pause","pid":42,"start_time":7}})",
       "pause a\\u{1b}b: done (SIGTERM sent;\tlater)"},
      {"machine action", std::nullopt, std::nullopt, R"({"name":null,"outcome":"done","detail":""})",
       R"({"id":1,"jsonrpc":"2.0","method":"ApplyAction","params":{"action":"pause"}})", "pause : done"},
      {"pid alone", 42, std::nullopt, R"({"detail":7})",
       R"({"id":1,"jsonrpc":"2.0","method":"ApplyAction","params":{"action":"pause"}})", "pause : ?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeDaemon daemon({testing::reply_result(c.reply)});
    Client client = connected(daemon);
    auto out = act::act(client, "pause", c.pid, c.start);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->text, c.text);
    EXPECT_EQ(out->command, "act");
    EXPECT_EQ(out->data, testing::parsed(c.reply));
    ASSERT_EQ(daemon.requests().size(), 1u);
    EXPECT_EQ(daemon.requests()[0], c.sent);
  }
}

TEST(ActCommand, ARefusalIsUnavailableData) {
  FakeDaemon daemon({testing::reply_error(
      R"x({"code":-32010,"message":"Terminate is not allowed from the CLI (Settings \u203a Actions)"})x")});
  Client client = connected(daemon);
  auto out = act::act(client, "terminate", 42, 7);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, CliErrorKind::UnavailableData);
  EXPECT_EQ(exit_status(out.error().kind), 3);
  EXPECT_NE(out.error().display().find("Terminate is not allowed from the CLI (Settings \u203a Actions)"),
            std::string::npos);
}

TEST(ActionsLogCommand, OneLinePerEntryAndOnlyTheEndTrimmed) {
  FakeDaemon daemon({testing::reply_result(R"([
      {"at":1700000005,"action":"terminate","pid":42,"start_time":7,"name":"bad\nname","caller":"app",
       "caller_uid":501,"outcome":"done","detail":"SIGKILL: still running 5 s after SIGTERM"},
      {"at":1700000000,"action":"pause","pid":null,"start_time":null,"name":null,"caller":"cli",
       "caller_uid":501,"outcome":"refused","detail":"","attempts":1},
      {"at":1699999999,"action":"pause","pid":7,"name":"x","caller":"other","caller_uid":0,
       "outcome":"refused","detail":"not the installed app or CLI","attempts":103138},
      {"at":1699999999,"action":"purge","pid":18446744073709551615,"name":"x","caller":"other",
       "outcome":"failed","detail":""}
  ])")});
  Client client = connected(daemon);
  auto out = act::log(client, 50);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // An empty detail leaves two trailing blanks. They stay on the second line and are gone from the
  // last, because only the end of the whole text is trimmed. The last entry's pid is 2^64 - 1, too
  // large for a signed 64-bit number; it is treated like a null pid and the name is dropped with
  // it. Its absent caller_uid prints as null.
  EXPECT_EQ(out->text,
            "1700000005  terminate bad\\u{a}name (pid 42)  by app (uid 501)  done  SIGKILL: still running 5 s "
            "after SIGTERM\n"
            "1700000000  pause  by cli (uid 501)  refused  \n"
            "1699999999  pause x (pid 7)  by other (uid 0)  refused (103138 attempts)  not the installed app or CLI\n"
            "1699999999  purge  by other (uid null)  failed");
  EXPECT_EQ(out->command, "actions log");
  EXPECT_EQ(daemon.requests()[0], R"({"id":1,"jsonrpc":"2.0","method":"GetActionLog","params":{"limit":50}})");
  EXPECT_EQ(out->data.size(), 4u);
}

// A result of an unexpected shape is not an error: the call succeeds with empty text. The limit of
// 0 is accepted by the command as well.
TEST(ActionsLogCommand, ANonArrayGivesNoLines) {
  FakeDaemon daemon({testing::reply_result(R"({"odd":true})")});
  Client client = connected(daemon);
  auto out = act::log(client, 0);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->text, "");
}

// Only a JSON true switches something on: for the last kind, 1 reads as off and "yes" as app only.
// Rows follow the sorted keys, not the order of the reply.
TEST(ActionsSettingsCommand, DefaultsForTheCliInKeyOrder) {
  FakeDaemon daemon({testing::reply_result(R"({"caller":"cli","settings":{
      "background":{"enabled":true,"cli":true},"terminate":{"enabled":true,"cli":false},
      "pause":{"enabled":false,"cli":false},"stop_backup":{"enabled":true,"cli":true},
      "purge":{"enabled":false,"cli":false},"a_much_longer_kind":{"enabled":1,"cli":"yes"}}})")});
  Client client = connected(daemon);
  auto out = act::settings(client);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // Names are padded to 12 characters plus one blank, so "pause" gets 8 blanks after it. A longer
  // name is not cut; it pushes its own row to the right and leaves the other rows aligned.
  EXPECT_EQ(out->text,
            "this caller: cli\n"
            "a_much_longer_kind off  app only\n"
            "background   on   CLI allowed\n"
            "pause        off  app only\n"
            "purge        off  app only\n"
            "stop_backup  on   CLI allowed\n"
            "terminate    on   app only");
  EXPECT_EQ(out->command, "actions settings");
  EXPECT_EQ(daemon.requests()[0], R"({"id":1,"jsonrpc":"2.0","method":"GetActionSettings","params":{}})");
}

}  // namespace
}  // namespace ondac::cli
