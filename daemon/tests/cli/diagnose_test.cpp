// `ondac diagnose` against a scripted daemon: the request, the text of every form of cause and
// consumer, escaped names, and the reply it refuses.

#include <gtest/gtest.h>

#include <string>

#include "fake_daemon.hpp"
#include "ondac/diagnose.hpp"
#include "support.hpp"

namespace ondac::cli {
namespace {

using testing::connected;
using testing::FakeDaemon;

TEST(DiagnoseCommand, PrintsCausesConsumersAndLimits) {
  const std::string reply = R"({"observed_at":5,"causes":[)"
                            R"({"kind":"cpu","level":"Warning","summary":"1 process past the CPU threshold; highest: yes at 100 % of one core","unit":"% of one core",)"
                            R"("consumers":[{"pid":42,"start_time":1234,"name":"yes","value":99.5,"level":"Warning","group":"Claude Code"},)"
                            R"({"pid":43,"start_time":1,"name":"a\u001bb","value":100.5,"level":"Warning","group":null},)"
                            R"({"start_time":2,"value":"x"}]},)"
                            R"({"kind":"thermal","level":"Critical","summary":"thermal state Critical","unit":"","consumers":[]},)"
                            R"({"consumers":"no"}],)"
                            R"("limitations":["first",3,"last"]})";
  FakeDaemon daemon({testing::reply_result(reply)});
  Client client = connected(daemon);
  auto out = diagnose::diagnose(client);
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(out->text,
            "Warning cpu: 1 process past the CPU threshold; highest: yes at 100 % of one core\n"
            "  pid 42 --start-time 1234  yes  100 % of one core [Claude Code]\n"
            "  pid 43 --start-time 1  a\\u{1b}b  100 % of one core\n"
            "  pid null --start-time 2  ?  0 % of one core\n"
            "Critical thermal: thermal state Critical\n"
            "? ?: \n"
            "limit: first\n"
            "limit: \n"
            "limit: last");
  EXPECT_EQ(out->command, "diagnose");
  // The data keeps what the text leaves out, such as the time of observation.
  EXPECT_EQ(out->data["observed_at"], 5);
  // Guards the index below, which needs at least one recorded request.
  ASSERT_FALSE(daemon.requests().empty());
  EXPECT_NE(daemon.requests()[0].find(R"("method":"GetDiagnosis","params":{})"), std::string::npos)
      << daemon.requests()[0];
}

// The list of causes is the one part a reply must have. An empty list is a valid answer, while a
// missing one, an object in its place or a null reply is refused with the same message.
TEST(DiagnoseCommand, NoCauseAndRefusedReplies) {
  // The text function is called directly here, so no daemon is needed and only the wording is
  // under test.
  const auto empty = diagnose::diagnosis_text(Json::parse(R"({"causes":[],"limitations":["a","b"]})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "no cause: no reading is past its threshold\nlimit: a\nlimit: b");

  for (const char* reply : {R"({"limitations":[]})", R"({"causes":{}})", "null"}) {
    SCOPED_TRACE(reply);
    FakeDaemon daemon({testing::reply_result(reply)});
    Client client = connected(daemon);
    auto out = diagnose::diagnose(client);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, CliErrorKind::Internal);
    EXPECT_EQ(out.error().message, "GetDiagnosis replied without a list of causes");
  }
}

// No cause before the daemon's first process pass is said to be the wait, not a quiet machine;
// once it has read the processes the line stands as it is.
TEST(DiagnoseCommand, NoCauseBeforeTheFirstPassSaysWhatItWaitsFor) {
  // An empty list of causes is ambiguous, so the command also reads the daemon's status to choose
  // its sentence.
  const char* reply = R"({"causes":[],"limitations":["a"]})";
  struct Case {
    const char* status;
    std::string text;
  };
  // A null last_sample_at means no pass has finished: with a pass every 5 s and 1 s of uptime, 5 -
  // 1 leaves about 4 s to wait. Once a time is there, the usual line is printed.
  const Case cases[] = {
      {R"({"uptime_secs":1,"sampling":{"process_secs":5},"collector":{"last_sample_at":null}})",
       "no cause yet: waiting for the daemon's first process readings, due in about 4 s (5 s after it "
       "started)\nlimit: a"},
      {R"({"uptime_secs":9,"sampling":{"process_secs":5},"collector":{"last_sample_at":1797500000}})",
       "no cause: no reading is past its threshold\nlimit: a"},
  };
  for (const auto& c : cases) {
    // The order matters: the diagnosis is answered first and the status second.
    FakeDaemon daemon({testing::reply_result(reply), testing::reply_result(c.status)});
    Client client = connected(daemon);
    auto out = diagnose::diagnose(client);
    ASSERT_TRUE(out.ok()) << out.error().display();
    EXPECT_EQ(out->text, c.text);
    // The status shapes the text only; the data is the diagnosis reply unchanged.
    EXPECT_EQ(out->data, Json::parse(reply));
  }
}

}  // namespace
}  // namespace ondac::cli
