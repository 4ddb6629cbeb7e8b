// The self-description: fixed, in sync with the methods served, and free of facts of another
// platform.

#include <set>
#include <string>
#include <vector>

#include "handlers_support.hpp"
#include "rpc/describe.hpp"

namespace ondac::daemon::rpc::test {
namespace {

using DescribeTest = HandlerTest;

TEST_F(DescribeTest, DocumentAndMethodTableHoldTheSameNames) {
  const Json& doc = describe_api();
  std::vector<std::string> documented;
  for (const auto& m : doc["methods"]) documented.push_back(m["name"].get<std::string>());
  const std::set<std::string> documented_set(documented.begin(), documented.end());
  EXPECT_EQ(documented_set.size(), documented.size()) << "a method is described twice";
  std::set<std::string> served;
  for (const auto name : served_methods()) served.insert(std::string(name));
  EXPECT_EQ(documented_set, served);
  EXPECT_EQ(documented.front(), "Describe");
}

TEST_F(DescribeTest, RepliesAreByteIdenticalApartFromTheId) {
  const std::string first = write_response(call(request("Describe", "{}", 1)));
  const std::string again = write_response(call(request("Describe", R"({"x":[1,{"y":2}]})", 1)));
  connect(CallerKind::Other);
  const std::string other = write_response(call(request("Describe", "null", 1)));
  const std::string other_id = write_response(call(request("Describe", "{}", 2)));
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, other);
  EXPECT_EQ(first.substr(0, first.size() - 2), other_id.substr(0, other_id.size() - 2));
  EXPECT_EQ(&describe_api(), &describe_api());  // built once
}

TEST_F(DescribeTest, KeysComeOutInByteOrder) {
  const std::string text = write_response(call(request("Describe")));
  EXPECT_EQ(text.rfind("{\"jsonrpc\":\"2.0\",\"result\":{\"example\":\"echo '", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("\"time_windows\":[\"LastHour\",\"Last6Hours\",\"Last24Hours\",\"Last7Days\"]},\"id\":1}"),
            std::string::npos);
  // A method object starts with errors when it has them, else with its name.
  EXPECT_NE(text.find("{\"errors\":\"-32010 refused"), std::string::npos);
  EXPECT_NE(text.find("{\"name\":\"Describe\",\"params\":{},\"returns\":\"This API description\"}"),
            std::string::npos);
  EXPECT_NE(text.find("\"params\":{\"by\":"), std::string::npos);  // by before top_n
  // Non-ASCII texts are written as UTF-8.
  EXPECT_NE(text.find("threads } \xE2\x80\x94 per-thread"), std::string::npos);
}

TEST_F(DescribeTest, MethodShapes) {
  const Json& doc = describe_api();
  EXPECT_EQ(doc["name"], "Ondara");
  EXPECT_EQ(doc["protocol"], "JSON-RPC 2.0 over Unix Domain Socket (newline-delimited)");
  EXPECT_EQ(doc["example"],
            "echo '{\"jsonrpc\":\"2.0\",\"method\":\"GetStatus\",\"params\":{},\"id\":1}' | socat - "
            "UNIX-CONNECT:$SOCKET_PATH");
  std::set<std::string> with_errors{"GetProcessDetail", "GetProcessThreads", "Restart"};
  with_errors.insert({"SampleProcess", "FsUsage"});
  for (const auto& m : doc["methods"]) {
    const std::string name = m["name"];
    SCOPED_TRACE(name);
    EXPECT_EQ(m.contains("errors"), with_errors.count(name) == 1);
    EXPECT_TRUE(m["params"].is_object());
    EXPECT_TRUE(m["returns"].is_string());
    for (const auto& [key, value] : m.items()) {
      EXPECT_TRUE(key == "name" || key == "params" || key == "returns" || key == "errors") << key;
    }
  }
}

TEST_F(DescribeTest, TextsNameTheFacilitiesOfThisPlatform) {
  const std::string text = write_json_value(describe_api());
  for (const std::string_view mac : {"launchd", "/usr/bin/sample", "fs_usage", "/private/tmp",
                                     "on this Mac", "signed", "NetworkStatistics"}) {
    EXPECT_EQ(text.find(mac), std::string::npos) << mac;
  }
  EXPECT_NE(text.find("systemd starts it again"), std::string::npos);
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
