// Request parsing, the common parameter readers and the reply builders.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/jsonrpc.hpp"
#include "rpc/caller.hpp"
#include "rpc/params.hpp"
#include "rpc/parse.hpp"
#include "storage/error.hpp"
#include "traits.hpp"

namespace ondac::daemon::rpc {
namespace {

// Going through the parser keeps the number kind of each literal: 42.0 stays a float and
// 18446744073709551615 stays unsigned, and the type and range checks below depend on that
// difference.
Json params_of(const std::string& text) { return Json::parse(text); }

TEST(TransportParse, LinesThatAreNotRequestsGetTheParseErrorWithoutId) {
  // Being valid JSON is not enough. The batch and the bare 42 both parse, but neither is a single
  // request object, so they must fail like garbage does.
  const char* const lines[] = {
      "\n",
      "   \n",
      "garbage\n",
      R"({"jsonrpc":"2.0","id":3})",                                   // no method
      R"({"jsonrpc":"2.0","method":"GetStatus","id":1)",               // truncated
      R"([{"jsonrpc":"2.0","method":"GetStatus","id":1}])",            // a batch
      R"({"jsonrpc":"2.0","method":"GetStatus","method":"X","id":1})",  // member twice
      R"({"jsonrpc":"2.0","method":"GetStatus","id":1} {})",           // text after the object
      R"({"jsonrpc":"2.0","method":7,"id":1})",
      "42",
  };
  for (const char* line : lines) {
    auto parsed = parse_request(line);
    ASSERT_FALSE(parsed.ok()) << line;
    const JsonRpcResponse& reply = parsed.error();
    // ASSERT rather than EXPECT, because the next lines dereference the error.
    ASSERT_TRUE(reply.error) << line;
    EXPECT_EQ(reply.error->code, -32700) << line;
    EXPECT_TRUE(reply.error->message.starts_with("Parse error: ")) << line;
    // The message must be longer than its prefix, so a reply that gives no detail fails here.
    EXPECT_GT(reply.error->message.size(), std::string("Parse error: ").size()) << line;
    EXPECT_FALSE(reply.id) << line;
    // The written text is checked too, since an empty id must be left out and not printed as null.
    // This holds even where an id was readable, as in the line with id 3 and no method.
    EXPECT_EQ(write_response(reply).find("\"id\""), std::string::npos) << line;
  }
  auto missing = parse_request(R"({"jsonrpc":"2.0","id":3})");
  EXPECT_NE(missing.error().error->message.find("method"), std::string::npos);
}

TEST(TransportParse, RequestsAreReadWithTheirIdAndUncheckedVersion) {
  struct Case {
    const char* line;
    const char* method;
    // nullopt covers both a missing id and an explicit null; the parser is expected to treat them
    // alike.
    std::optional<Json> id;
  };
  // The version member is present in every row but its value is free: "1.0" and an empty text both
  // pass. Blanks around the object, a final newline, unknown members and any member order are
  // accepted, and an id may be a whole object.
  const Case cases[] = {
      {R"({"jsonrpc":"1.0","method":"GetStatus","id":1})" "\n", "GetStatus", Json(1)},
      {R"(  {"jsonrpc":"","method":"Describe"}  )" "\n", "Describe", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"Describe","id":null})", "Describe", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"Describe","id":"a-b"})", "Describe", Json("a-b")},
      {R"({"id":{"k":[1]},"method":"Describe","extra":true,"jsonrpc":"2.0"})", "Describe",
       params_of(R"({"k":[1]})")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_request(c.line);
    ASSERT_TRUE(parsed.ok()) << c.line;
    EXPECT_EQ(parsed->method, c.method);
    EXPECT_EQ(parsed->id, c.id) << c.line;
  }
}

TEST(TransportParse, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  // Builds levels - 1 brackets inside the request object: nested(3) gives params [[]], which is
  // three levels with the object. The smallest useful argument is 2, since nested(1) would leave
  // params without a value and fail for another reason.
  auto nested = [](int levels) {
    // The request object is the first level; params opens the second.
    std::string line = R"({"jsonrpc":"2.0","method":"X","params":)";
    for (int i = 1; i < levels; ++i) line += '[';
    for (int i = 1; i < levels; ++i) line += ']';
    return line + "}";
  };
  // 126 brackets plus the object make 127 levels, the deepest line accepted; one more bracket
  // reaches 128 and is refused with the same code as malformed text.
  EXPECT_TRUE(parse_request(nested(127)).ok());
  auto deep = parse_request(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().error->code, -32700);
}

TEST(TransportParams, PidAndStartTime) {
  // One message serves both a wrong type and a value out of range, so clients see the same text
  // for "42", true and 0.
  const std::string pid_error = "'pid' must be an integer between 1 and 2147483647";
  struct Case {
    const char* params;
    std::optional<std::int32_t> pid;  // when accepted
    bool rejected;
  };
  // Three outcomes are kept apart: a value, absent, and rejected. Params that are not an object
  // (an array, a string, null) count as absent, not as an error. 2147483648 is one above the
  // signed 32-bit maximum, and 18446744073709551615 would turn into -1 if it were narrowed before
  // the range check.
  const Case cases[] = {
      {R"({"pid":1})", 1, false},
      {R"({"pid":2147483647})", 2147483647, false},
      {R"({"pid":null})", std::nullopt, false},
      {R"({})", std::nullopt, false},
      {R"([1,2])", std::nullopt, false},
      {R"("pid")", std::nullopt, false},
      {R"(null)", std::nullopt, false},
      {R"({"pid":0})", std::nullopt, true},
      {R"({"pid":-5})", std::nullopt, true},
      {R"({"pid":2147483648})", std::nullopt, true},
      {R"({"pid":18446744073709551615})", std::nullopt, true},
      {R"({"pid":42.0})", std::nullopt, true},
      {R"({"pid":"42"})", std::nullopt, true},
      {R"({"pid":true})", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto pid = extract_pid(params_of(c.params));
    // Stops the test on a mismatch, because the branches below read the error or the value, and
    // only one of them exists.
    ASSERT_EQ(!pid.ok(), c.rejected) << c.params;
    if (c.rejected) {
      EXPECT_EQ(pid.error().message, pid_error);
    } else {
      // Dereferencing the result yields an optional, so this line also checks that an absent pid
      // succeeds with nullopt.
      EXPECT_EQ(*pid, c.pid) << c.params;
    }
  }
  // Values built in code are signed integers; they count the same.
  EXPECT_EQ(*extract_pid(Json{{"pid", 7}}), 7);

  EXPECT_EQ(*extract_start_time(params_of(R"({"start_time":0})")), 0u);
  // The largest unsigned 64-bit value has to survive, so the reader cannot pass through a signed
  // type on the way.
  EXPECT_EQ(*extract_start_time(params_of(R"({"start_time":18446744073709551615})")),
            18446744073709551615u);
  EXPECT_EQ(*extract_start_time(params_of(R"({"start_time":null})")), std::nullopt);
  for (const char* bad : {R"({"start_time":-1})", R"({"start_time":1.5})", R"({"start_time":"1"})"}) {
    auto t = extract_start_time(params_of(bad));
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_EQ(t.error().message, "'start_time' must be a non-negative integer");
  }
}

TEST(TransportParams, NamesAndProcessFiltersAreStringsOrAbsent) {
  // An empty name is a present value and differs from nullopt; blanks are kept as sent. Unlike the
  // pid reader, a value of the wrong type is treated as absent and gives no error.
  EXPECT_EQ(extract_name(params_of(R"({"name":""})")), "");
  EXPECT_EQ(extract_name(params_of(R"({"name":" Safari "})")), " Safari ");
  EXPECT_EQ(extract_name(params_of(R"({"name":5})")), std::nullopt);
  EXPECT_EQ(extract_name(params_of(R"(["name"])")), std::nullopt);
  EXPECT_EQ(extract_process(params_of(R"({"process":"curl"})")), "curl");
  EXPECT_EQ(extract_process(params_of(R"({"process":["curl"]})")), std::nullopt);
}

TEST(TransportParams, LimitsFallBackOrCapNeverFail) {
  struct Case {
    const char* params;
    std::uint32_t limit;  // with the fallback 50
    std::uint32_t top_n;
  };
  // Two rules meet here. A missing, null, negative, textual or fractional value gives the
  // fallback, while an integer above 500 is capped, so 501 becomes 500. Zero is a real value and
  // does not trigger the fallback. 5.0 counts as fractional even though it is whole.
  const Case cases[] = {
      {R"({})", 50, 10},
      {R"({"limit":0,"top_n":0})", 0, 0},
      {R"({"limit":500,"top_n":500})", 500, 500},
      {R"({"limit":501,"top_n":1000})", 500, 500},
      {R"({"limit":18446744073709551615,"top_n":18446744073709551615})", 500, 500},
      {R"({"limit":-1,"top_n":-1})", 50, 10},
      {R"({"limit":"5","top_n":"5"})", 50, 10},
      {R"({"limit":5.0,"top_n":3.5})", 50, 10},
      {R"({"limit":null,"top_n":null})", 50, 10},
      {R"({"limit":7,"top_n":3})", 7, 3},
  };
  for (const auto& c : cases) {
    // The caller chooses the fallback for limit, here 50, whereas top_n takes no such argument and
    // falls back to 10 by itself.
    EXPECT_EQ(extract_limit(params_of(c.params), 50), c.limit) << c.params;
    EXPECT_EQ(extract_top_n(params_of(c.params)), c.top_n) << c.params;
  }
}

TEST(TransportParams, WindowsAndWindowSeconds) {
  struct Case {
    const char* params;
    TimeWindow window;
    std::optional<std::uint64_t> secs;  // none: rejected
  };
  // A window name must match exactly; another case or a leading blank gives LastHour without an
  // error. Seconds come from window_secs when it is set, so Last7Days with 60 gives 60, and
  // otherwise from the window: Last6Hours is 6 * 3600 = 21600. The upper bound 604800 is 7 *
  // 86400.
  const Case cases[] = {
      {R"({})", TimeWindow::LastHour, 3600},
      {R"({"window":"Last6Hours"})", TimeWindow::Last6Hours, 21600},
      {R"({"window":"Last24Hours"})", TimeWindow::Last24Hours, 86400},
      {R"({"window":"Last7Days"})", TimeWindow::Last7Days, 604800},
      {R"({"window":"last7days"})", TimeWindow::LastHour, 3600},
      {R"({"window":" Last7Days"})", TimeWindow::LastHour, 3600},
      {R"({"window":3})", TimeWindow::LastHour, 3600},
      {R"({"window":"Last7Days","window_secs":60})", TimeWindow::Last7Days, 60},
      {R"({"window_secs":604800})", TimeWindow::LastHour, 604800},
      {R"({"window_secs":null,"window":"Last6Hours"})", TimeWindow::Last6Hours, 21600},
      {R"({"window_secs":59})", TimeWindow::LastHour, std::nullopt},
      {R"({"window_secs":604801})", TimeWindow::LastHour, std::nullopt},
      {R"({"window_secs":"3600"})", TimeWindow::LastHour, std::nullopt},
      {R"({"window_secs":3600.0})", TimeWindow::LastHour, std::nullopt},
  };
  for (const auto& c : cases) {
    // The two readers are independent: with window_secs 59 this one still answers LastHour while
    // the seconds reader rejects the params.
    EXPECT_EQ(extract_window(params_of(c.params)), c.window) << c.params;
    auto secs = extract_window_secs(params_of(c.params));
    if (c.secs) {
      ASSERT_TRUE(secs.ok()) << c.params;
      EXPECT_EQ(*secs, *c.secs) << c.params;
    } else {
      ASSERT_FALSE(secs.ok()) << c.params;
      EXPECT_EQ(secs.error().message, "'window_secs' must be an integer between 60 and 604800");
    }
  }
}

TEST(TransportParams, WatchIdIsAnySignedIntegerAndRequired) {
  EXPECT_EQ(*extract_watch_id(params_of(R"({"id":-3})")), -3);
  EXPECT_EQ(*extract_watch_id(params_of(R"({"id":9223372036854775807})")), INT64_MAX);
  EXPECT_EQ(*extract_watch_id(params_of(R"({"id":-9223372036854775808})")), INT64_MIN);
  // No default exists for a watch id, so absent and null are errors here, unlike for pid.
  // 9223372036854775808 is one above the signed 64-bit maximum and would wrap to the minimum if it
  // were cast unchecked.
  for (const char* bad : {R"({})", R"({"id":null})", R"({"id":"3"})", R"({"id":3.0})",
                          R"({"id":9223372036854775808})", R"([3])"}) {
    auto id = extract_watch_id(params_of(bad));
    ASSERT_FALSE(id.ok()) << bad;
    EXPECT_EQ(id.error().message, "'id' must be the integer id of a watch");
  }
  // The reader's message passes unchanged into the reply; invalid_params adds the code -32602 and
  // the request id.
  const auto reply = invalid_params(extract_watch_id(Json{}).error(), Json(4));
  EXPECT_EQ(write_response(reply),
            R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"'id' must be the integer id of a watch"},"id":4})");
}

// The fields are chosen to make the output rules visible: the member written first sorts last, and
// 0.1f has no exact binary form.
struct TransportParamsRecord {
  std::uint32_t zeta = 1;
  float ratio = 0.1f;
};
void write_json(JsonSink& s, const TransportParamsRecord& v) {
  s.begin_object();
  member(s, "zeta", v.zeta);
  // Written after zeta although the expected text has alpha first, so the order cannot come from
  // this function.
  member(s, "alpha", v.ratio);
  s.end_object();
}

TEST(TransportReplies, ResultsAreSortedValuesWithTheRequestId) {
  // The float is widened to double before printing, which is why 0.1f appears as
  // 0.10000000149011612 and not as 0.1.
  EXPECT_EQ(write_response(serialize_ok(TransportParamsRecord{}, Json(1))),
            R"({"jsonrpc":"2.0","result":{"alpha":0.10000000149011612,"zeta":1},"id":1})");
  EXPECT_EQ(write_response(serialize_ok(std::vector<Json>{Json(1), Json("a")}, Json("x"))),
            R"({"jsonrpc":"2.0","result":[1,"a"],"id":"x"})");
  // Without a request id the member is left out altogether. An empty list stays [] while the empty
  // optional below becomes null.
  EXPECT_EQ(write_response(serialize_ok(std::vector<TransportParamsRecord>{}, std::nullopt)),
            R"({"jsonrpc":"2.0","result":[]})");
  EXPECT_EQ(write_response(serialize_ok(std::optional<TransportParamsRecord>{}, Json(2))),
            R"({"jsonrpc":"2.0","result":null,"id":2})");
}

TEST(TransportReplies, StoreErrorsNeverReachTheClient) {
  using Stored = Result<std::monostate, storage::StorageError>;
  // A success that carries no data still needs a result member, so monostate is written as null.
  EXPECT_EQ(write_response(storage_result(Stored(std::monostate{}), Json(5))),
            R"({"jsonrpc":"2.0","result":null,"id":5})");

  ::testing::internal::CaptureStderr();
  // The error is logged inside this call, so the capture has to be open before it and is closed
  // right after, before any expectation can print.
  const auto reply = storage_result(
      Stored(Failure{storage::StorageError::io("cannot open /secret/db: Permission denied")}), Json(6));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The client gets a fixed text and code; the path in the error may appear only in the daemon's
  // log, which the last two checks confirm.
  EXPECT_EQ(write_response(reply),
            R"({"jsonrpc":"2.0","error":{"code":-32008,"message":"Storage operation failed"},"id":6})");
  EXPECT_NE(log.find("Storage error: "), std::string::npos) << log;
  EXPECT_NE(log.find("/secret/db"), std::string::npos) << log;
}

TEST(TransportReplies, PlatformErrorsKeepTheirTextUnderTheirCode) {
  using platform::PlatformError;
  struct Case {
    PlatformError error;
    std::int32_t code;
    const char* message;
  };
  // In contrast to storage errors, the text is passed on to the client, including the pid or the
  // system detail, and each kind has a code of its own.
  const Case cases[] = {
      {PlatformError::process_not_found(42), -32001, "process not found (pid: 42)"},
      {PlatformError::permission_denied(7), -32002, "permission denied (pid: 7)"},
      {PlatformError::not_supported(), -32003, "not supported on this platform"},
      {PlatformError::system("boom"), -32000, "system error: boom"},
  };
  for (const auto& c : cases) {
    const auto reply = platform_error(c.error, Json(1));
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, c.code);
    EXPECT_EQ(reply.error->message, c.message);
    EXPECT_EQ(reply.id, Json(1));
  }
}

TEST(TransportCaller, KindsHaveJsonAndLogNames) {
  EXPECT_EQ(name_of(CallerKind::App), "app");
  EXPECT_EQ(name_of(CallerKind::Cli), "cli");
  EXPECT_EQ(name_of(CallerKind::Other), "other");
  // The debug form spells kinds with a capital, unlike name_of, and prints the optional reason as
  // Some("...") or None. The caller's unread flag does not appear in it.
  EXPECT_EQ(debug_string(Caller{501, CallerKind::Other, "it is being traced"}),
            R"(Caller { uid: 501, kind: Other, why_other: Some("it is being traced") })");
  EXPECT_EQ(debug_string(Caller{0, CallerKind::Cli, std::nullopt}),
            "Caller { uid: 0, kind: Cli, why_other: None }");
}

}  // namespace
}  // namespace ondac::daemon::rpc
