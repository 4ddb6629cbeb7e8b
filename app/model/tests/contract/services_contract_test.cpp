// The daemon's own writer of work sessions against the app's reader.
#include <gtest/gtest.h>

#include "lib/json_sink.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/service_records.hpp"
#include "sessions/sessions.hpp"

namespace ondara::model {
namespace {

// The record is filled in the daemon's own structs, written as JSON text and read back into the
// app's types, so the two sides meet through the text alone. A key or type changed on one side
// shows up here.
TEST(ServicesContract, WrittenSessionUsageDecodes) {
  ondac::sessions::SessionUsage usage;
  usage.since = 100;
  usage.until = 3700;
  usage.covered_secs = 3600;
  ondac::sessions::SessionRow agent_row{"node", "/home/a/src/app", "claude", "Terminal", 1.5, 2e9, 0.5,
                                        {{"node", 1.25, 1e9, 0.25}, {"git", 0.25, 1e8, 0}}};
  // This row has no agent and empty texts: the agent must come back as nullopt, not as an empty
  // string, and the row must not make the decode fail.
  ondac::sessions::SessionRow plain_row{"make", "", std::nullopt, "", 0, 0, 0, {}};
  usage.sessions = {agent_row, plain_row};

  const std::string text = ondac::to_json_text(usage);
  const auto read = decode<SessionUsageReply>(text);
  // The reply is dereferenced from here on, so a failed decode has to end the test.
  ASSERT_TRUE(read.ok()) << read.error().text << "\n" << text;
  EXPECT_EQ(read->since, 100u);
  EXPECT_EQ(read->until, 3700u);
  ASSERT_EQ(read->sessions.size(), 2u);
  const SessionRow& a = read->sessions[0];
  EXPECT_EQ(a, (SessionRow{"node", "/home/a/src/app", "claude", "Terminal", 1.5, 2e9, 0.5,
                           {{"node", 1.25, 1e9, 0.25}, {"git", 0.25, 1e8, 0}}}));
  EXPECT_TRUE(a.is_ai());
  EXPECT_EQ(read->sessions[1].agent, std::nullopt);
  EXPECT_EQ(read->sessions[1].subtitle("/home/a"), "\u2014");
}

}  // namespace
}  // namespace ondara::model
