// The dispatcher: one reply per line, exact method names, the investigation stamp, and the small
// handlers that change the connection (subscription, diagnose slot, restart).

#include <string>
#include <vector>

#include "handlers_support.hpp"
#include "rpc/params.hpp"
#include "rpc/restart.hpp"

namespace ondac::daemon::rpc::test {
namespace {

using DispatchTest = HandlerTest;

TEST_F(DispatchTest, NotARequestGetsParseErrorWithoutIdThenTheConnectionGoesOn) {
  // The third line is valid JSON but has no method. It counts as a parse error too, and its id 3
  // is not echoed.
  for (const std::string line : {"", "   ", "{\"jsonrpc\":\"2.0\",\"id\":3}", "[1,2", "nope"}) {
    SCOPED_TRACE(line);
    const std::string text = write_response(call(line));
    const Json r = Json::parse(text);
    EXPECT_EQ(r["error"]["code"], -32700);
    // rfind with position 0 checks only the prefix, so the parser's own wording after it stays
    // free to change.
    EXPECT_EQ(r["error"]["message"].get<std::string>().rfind("Parse error: ", 0), 0u);
    EXPECT_FALSE(r.contains("id")) << text;
  }
  // The whole text is compared, which also fixes the member order. The id 7 is back because this
  // line is a well-formed request.
  EXPECT_EQ(write_response(call("{\"jsonrpc\":\"2.0\",\"method\":\"Nope\",\"id\":7}")),
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found: Nope. "
            "Call 'Describe' for available methods.\"},\"id\":7}");
}

TEST_F(DispatchTest, MethodNamesMatchExactly) {
  // The names differ from a served one by case, by a space at either end, by a missing or an extra
  // letter, or are empty. None may be trimmed or folded into a match.
  for (const std::string method : {"getstatus", "GETSTATUS", " GetStatus", "GetStatus ", "GetStat",
                                   "GetStatusX", "getdiagnosis", ""}) {
    SCOPED_TRACE(method);
    const Json r = reply(Json{{"jsonrpc", "2.0"}, {"method", method}, {"id", 4}}.dump());
    EXPECT_EQ(r["error"]["code"], -32601);
    EXPECT_EQ(r["error"]["message"],
              "Method not found: " + method + ". Call 'Describe' for available methods.");
    EXPECT_EQ(r["id"], 4);
  }
  // Every served method answers (none falls through to "not found").
  for (const auto method : served_methods()) {
    SCOPED_TRACE(std::string(method));
    // No parameters are given, so some methods may answer with an error of their own. Only the
    // code -32601 would show that the dispatcher does not know the name.
    const Json r = reply(request(method));
    if (r.contains("error")) {
      EXPECT_NE(r["error"]["code"], -32601);
    }
  }
}

// An unknown name is quoted up to its first 40 bytes, so a megabyte of name costs no megabyte of
// reply; a cut never splits a character.
TEST_F(DispatchTest, UnknownLongMethodNamesAreQuotedOnlyByTheirStart) {
  // The euro sign takes three bytes. After 39 letters it fills bytes 40 to 42, so a cut at 40
  // would split it, and the quote ends at 39 bytes instead.
  const std::string euro = "\xE2\x82\xAC";
  const std::pair<std::string, std::string> cases[] = {
      {std::string(40, 'm'), std::string(40, 'm')},
      {std::string(1'000'000, 'm'), std::string(40, 'm') + "..."},
      {std::string(39, 'm') + euro + std::string(1000, 'm'), std::string(39, 'm') + "..."},
  };
  // Forty bytes are shown whole without dots. The dots appear only when something was cut off.
  for (const auto& [method, shown] : cases) {
    SCOPED_TRACE(method.size());
    const Json r = reply(Json{{"jsonrpc", "2.0"}, {"method", method}, {"id", 4}}.dump());
    EXPECT_EQ(r["error"]["code"], -32601);
    EXPECT_EQ(r["error"]["message"], "Method not found: " + shown + ". Call 'Describe' for available methods.");
  }
}

TEST_F(DispatchTest, RepliesCarryTheRequestIdAsSent) {
  // Each id is pasted into the line as raw JSON, so a number, a string and an object must all come
  // back with the same type and value.
  for (const std::string id : {"7", "\"abc\"", "{\"k\":[1,2]}", "-1"}) {
    SCOPED_TRACE(id);
    const Json r = reply("{\"jsonrpc\":\"2.0\",\"method\":\"Subscribe\",\"id\":" + id + "}");
    EXPECT_EQ(r["id"], Json::parse(id));
  }
  // A null or missing id: the reply has no id member at all.
  for (const std::string line : {"{\"jsonrpc\":\"2.0\",\"method\":\"Subscribe\",\"id\":null}",
                                 "{\"jsonrpc\":\"2.0\",\"method\":\"Subscribe\"}"}) {
    EXPECT_FALSE(reply(line).contains("id")) << line;
  }
}

TEST_F(DispatchTest, OnlyTheCommandLineClientsQuestionsStartAnInvestigation) {
  const std::vector<std::string_view> investigating{
      "GetProcesses",     "GetDiagnosis",      "GetProcessTree",    "GetCpuBreakdown",
      "GetProcessDetail", "GetProcessThreads", "GetProcessInspect", "GetLeftBehindProcesses"};
  // The same method gives true for Cli alone, so the caller kind decides as much as the name does.
  for (const auto method : investigating) {
    EXPECT_TRUE(starts_investigation(CallerKind::Cli, method)) << method;
    EXPECT_FALSE(starts_investigation(CallerKind::App, method)) << method;
    EXPECT_FALSE(starts_investigation(CallerKind::Other, method)) << method;
  }
  // Besides methods that are not on the list, this tries a listed name in lower case and one with
  // a trailing space, as the match is exact here too.
  for (const std::string_view method : {"GetStatus", "Describe", "getprocesses", "GetProcesses ",
                                        "GetProcessHistory", "ApplyAction"}) {
    EXPECT_FALSE(starts_investigation(CallerKind::Cli, method)) << method;
  }
}

TEST_F(DispatchTest, InvestigationStampIsSetBeforeTheHandlerRuns) {
  struct Case {
    CallerKind kind;
    std::string line;
    bool stamps;
  };
  const std::vector<Case> cases{
      {CallerKind::App, request("GetProcesses"), false},
      {CallerKind::Other, request("GetProcessTree"), false},
      {CallerKind::Cli, request("GetStatus"), false},
      {CallerKind::Cli, request("GetProcesses"), true},
      // A question that fails still stamps: the stamp comes first.
      {CallerKind::Cli, request("GetProcessDetail", "{\"name\":\"absent\"}"), true},
      {CallerKind::Cli, request("GetProcessThreads", "{}"), true},
      // A question answered from the shared state, the client investigating.
      {CallerKind::Cli, request("GetDiagnosis"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Without the reset, a stamp left by an earlier case would make a case that must not stamp
    // look wrong.
    state().investigation_at.reset();
    connect(c.kind);
    // The time is read before the call, so a stamp made during the call cannot be earlier than it.
    const auto before = std::chrono::steady_clock::now();
    call(c.line);
    ASSERT_EQ(state().investigation_at.has_value(), c.stamps);
    if (c.stamps) {
      EXPECT_GE(*state().investigation_at, before);
    }
  }
  // A later stamp replaces the earlier one.
  connect(CallerKind::Cli);
  // An old stamp is put in place first. A handler that only filled an empty stamp would leave it
  // as it is and fail the check below.
  state().investigation_at = Instant{};
  call(request("GetCpuBreakdown"));
  EXPECT_GT(*state().investigation_at, Instant{});
}

TEST_F(DispatchTest, SubscribeAndUnsubscribeSetTheFlagAndUnsubscribeStopsTheDiagnoseRun) {
  // Unsubscribing without a subscription is not an error and gives the same answer as a real one.
  EXPECT_EQ(result(request("Unsubscribe")), Json::parse("{\"subscribed\":false}"));
  EXPECT_FALSE(context_->subscribed);
  EXPECT_EQ(result(request("Subscribe")), Json::parse("{\"subscribed\":true}"));
  EXPECT_TRUE(context_->subscribed);

  // The slot cancels the run through its own handle, and the test sees it through this one, since
  // both share the cancelled state.
  sync::CancellationToken run;
  context_->diagnose.arm(run);
  EXPECT_EQ(result(request("Unsubscribe")), Json::parse("{\"subscribed\":false}"));
  EXPECT_FALSE(context_->subscribed);
  EXPECT_TRUE(run.is_cancelled());
  EXPECT_FALSE(context_->diagnose.armed());
}

TEST_F(DispatchTest, StopDiagnoseReportsWhetherARunWasHeld) {
  EXPECT_EQ(result(request("StopDiagnose")), Json::parse("{\"stopped\":false}"));
  sync::CancellationToken run;
  context_->diagnose.arm(run);
  EXPECT_EQ(result(request("StopDiagnose")), Json::parse("{\"stopped\":true}"));
  EXPECT_TRUE(run.is_cancelled());
  // The stop before this one released the run, so the answer is false again although the token
  // stays cancelled.
  EXPECT_EQ(result(request("StopDiagnose")), Json::parse("{\"stopped\":false}"));
}

TEST_F(DispatchTest, ClosingTheConnectionStopsItsRun) {
  sync::CancellationToken run;
  context_->diagnose.arm(run);
  // Destroying the context destroys the slot inside it, which cancels the run it holds. The token
  // is a local of the test and can still be read afterwards.
  context_.reset();
  EXPECT_TRUE(run.is_cancelled());
}

TEST_F(DispatchTest, RestartIsForTheInstalledAppAndClientOnly) {
  // A refused caller must leave no trace: neither the connection's restart flag nor the shared
  // shutdown token may change.
  connect(CallerKind::Other);
  EXPECT_EQ(write_response(call(request("Restart", "{}", 9))),
            "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32010,\"message\":\"only Ondara's installed "
            "app or CLI may restart the daemon\"},\"id\":9}");
  EXPECT_FALSE(context_->restart);
  EXPECT_FALSE(services_->shutdown.is_cancelled());

  for (const auto kind : {CallerKind::App, CallerKind::Cli}) {
    connect(kind);
    // The handler only sets the flag and answers. If it cancelled the token itself, the shutdown
    // could begin before the caller has its reply.
    EXPECT_EQ(write_response(call(request("Restart", "{}", 9))),
              "{\"jsonrpc\":\"2.0\",\"result\":{\"restarting\":true},\"id\":9}");
    EXPECT_TRUE(context_->restart);
    // The connection loop cancels the token, after the reply is written.
    EXPECT_FALSE(services_->shutdown.is_cancelled());
  }
}

TEST_F(DispatchTest, ParamsThatAreAbsentOrNotAnObjectCountAsNone) {
  // Thirty processes are more than the default limit, so an answer of 10 shows that the default
  // was used and not that the list ran out.
  for (int i = 0; i < 30; ++i) state().processes.push_back(make_process(100 + i, "p"));
  // Each piece is pasted right after the method, hence the leading comma. An array and a number
  // are ignored, not refused.
  for (const std::string params : {"", ",\"params\":null", ",\"params\":[1,2]", ",\"params\":5"}) {
    SCOPED_TRACE(params);
    const Json r =
        result("{\"jsonrpc\":\"2.0\",\"method\":\"GetProcesses\"" + params + ",\"id\":1}");
    EXPECT_EQ(r.size(), 10u);
  }
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
