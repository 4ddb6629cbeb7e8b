// ondac network-detail against a scripted daemon: the request it sends, the confirmation check and
// both output forms.

#include <gtest/gtest.h>

#include <string>

#include "fake_daemon.hpp"
#include "ondac/network_detail.hpp"
#include "support.hpp"

namespace ondac::cli {
namespace {

using testing::connected;
using testing::FakeDaemon;

// Without a state the command reads the setting; with one it sets it and must see that same state
// in the reply. A missing 'on', a string "yes" and an array all end in the same error, so nothing
// is coerced to a boolean.
TEST(NetworkDetailCommand, ReadsOrSwitchesAndConfirms) {
  struct Case {
    std::optional<Switch> state;
    std::string reply;
    std::string request_part;  // what the request line must hold
    std::string text;          // empty: an internal error with `error`
    std::string error;
  };
  const std::vector<Case> cases{
      {std::nullopt, R"({"on":true,"network_interval":"auto"})", R"("method":"GetNetworkDetail","params":{})",
       "network detail: on", ""},
      {Switch::Off, R"({"on":false,"network_interval":15})", R"("method":"SetNetworkDetail","params":{"on":false})",
       "network detail: off", ""},
      {Switch::On, R"({"on":false})", R"("params":{"on":true})", "",
       "the daemon answered network detail off, not the state requested"},
      {std::nullopt, R"({"network_interval":"auto"})", "GetNetworkDetail", "",
       "the daemon's network detail reply has no boolean 'on'"},
      {Switch::On, R"({"on":"yes"})", "SetNetworkDetail", "", "the daemon's network detail reply has no boolean 'on'"},
      {std::nullopt, "[]", "GetNetworkDetail", "", "the daemon's network detail reply has no boolean 'on'"},
  };
  for (const auto& c : cases) {
    // A fresh daemon for each case keeps the request log to that case alone, and its single step
    // leaves no answer for a second request.
    FakeDaemon daemon({testing::reply_result(c.reply)});
    Client client = connected(daemon);
    auto out = commands::network_detail(client, c.state);
    // Asserted, not expected, because the next line indexes the log.
    ASSERT_EQ(daemon.requests().size(), 1u);
    EXPECT_NE(daemon.requests()[0].find(c.request_part), std::string::npos) << daemon.requests()[0];
    if (c.text.empty()) {
      ASSERT_FALSE(out.ok()) << c.reply;
      EXPECT_EQ(out.error().kind, CliErrorKind::Internal);
      EXPECT_EQ(out.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.reply;
    EXPECT_EQ(out->text, c.text);
    // The expected flag is taken from the text: "network detail: off" does not end in "on", so it
    // gives false. The reply's network_interval must not appear in the data.
    EXPECT_EQ(out->document().dump(),
              std::string(R"({"command":"network-detail","data":{"on":)") +
                  (c.text.ends_with("on") ? "true" : "false") + R"(},"schema":2})");
  }
}

// The daemon's message must reach the user; a substring match leaves room for wording around it.
TEST(NetworkDetailCommand, ARefusalIsTheDaemonsError) {
  FakeDaemon daemon({testing::reply_error(
      R"({"code":-32010,"message":"only Ondara's installed app or CLI may change network detail"})")});
  Client client = connected(daemon);
  auto out = commands::network_detail(client, Switch::On);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().message.find("only Ondara's installed app or CLI may change network detail"),
            std::string::npos);
}

}  // namespace
}  // namespace ondac::cli
