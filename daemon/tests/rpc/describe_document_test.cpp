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

// The methods served by this daemon.
constexpr std::size_t kServedMethods = 51;

// Every method the interface has, in the order of the document.
const std::vector<std::string> kDocumentOrder{
    "Describe", "GetStatus", "GetSystemState", "GetCpuBreakdown", "GetCpuHistory",
    "GetSessionUsage", "GetProcesses", "GetProcessInstances", "AddWatch", "GetRecordingCost",
    "RemoveWatch", "ListWatches", "GetProcessDetail", "GetProcessThreads", "ApplyAction",
    "GetActionSettings", "SetActionSettings", "GetNetworkDetail", "SetNetworkDetail",
    "SetSampling", "Restart", "SampleProcess", "FsUsage", "GetActionLog", "GetScanCorrelation",
    "GetProcessInspect", "GetProcessTree", "GetDiagnosis", "StartDiagnose", "StopDiagnose",
    "GetNetworkPaths", "CompareDns", "GetLeftBehindProcesses", "GetBuildWarning",
    "SetBuildWarning", "GetMemoryPressure", "GetProcessHistory", "GetBatteryHistory",
    "GetTopConsumers", "GetSystemStateHistory", "GetSystemResourceHistory", "GetTopAt",
    "GetClassBreakdown", "GetConnections", "GetHostTraffic", "LookupGeo", "GetNewNetworks",
    "AckNewNetworks", "Subscribe", "Unsubscribe", "SetProcessView"};

// The methods whose entry has an `errors` text.
const std::set<std::string> kWithErrors{
    "AddWatch",      "RemoveWatch", "GetProcessDetail", "GetProcessThreads",
    "ApplyAction",   "SetSampling", "Restart",          "SampleProcess",
    "FsUsage",       "GetProcessInspect", "GetProcessHistory"};

// Collects the names from the document as a list and those from the method table as a set, then
// compares them. A method added to one side alone fails here, and one added to both still needs
// kServedMethods and kDocumentOrder brought up to date.
TEST_F(DescribeTest, DocumentAndMethodTableHoldTheSameNames) {
  const Json& doc = describe_api();
  std::vector<std::string> documented;
  for (const auto& m : doc["methods"]) documented.push_back(m["name"].get<std::string>());
  // The set drops repeats, so a size below the list's means some name occurs twice. The comparison
  // of the two sets further down could not show that.
  const std::set<std::string> documented_set(documented.begin(), documented.end());
  EXPECT_EQ(documented_set.size(), documented.size()) << "a method is described twice";
  std::set<std::string> served;
  for (const auto name : served_methods()) served.insert(std::string(name));
  EXPECT_EQ(documented_set, served);
  EXPECT_EQ(documented.front(), "Describe");
  EXPECT_EQ(served.size(), kServedMethods);
  // The document lists its methods in the interface's order.
  std::vector<std::string> expected;
  // Names that the document lacks are left out of the expected list, so a missing method is
  // reported by the set comparison and this one speaks about order. A documented name that
  // kDocumentOrder does not hold still fails here, because the lists then differ.
  for (const auto& name : kDocumentOrder) {
    if (documented_set.count(name) == 1) expected.push_back(name);
  }
  EXPECT_EQ(documented, expected);
}

// Empty params, unknown nested params, null params and another kind of caller must all give the
// same bytes, so nothing but the id may shape the reply.
TEST_F(DescribeTest, RepliesAreByteIdenticalApartFromTheId) {
  const std::string first = write_response(call(request("Describe", "{}", 1)));
  const std::string again = write_response(call(request("Describe", R"({"x":[1,{"y":2}]})", 1)));
  connect(CallerKind::Other);
  const std::string other = write_response(call(request("Describe", "null", 1)));
  const std::string other_id = write_response(call(request("Describe", "{}", 2)));
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, other);
  // The id closes the reply, so cutting two characters removes the one-digit id and the brace:
  // both texts then end at the colon after "id". An id of two digits would need a longer cut.
  EXPECT_EQ(first.substr(0, first.size() - 2), other_id.substr(0, other_id.size() - 2));
  EXPECT_EQ(&describe_api(), &describe_api());  // built once
}

TEST_F(DescribeTest, KeysComeOutInByteOrder) {
  const std::string text = write_response(call(request("Describe")));
  // rfind from position 0 is a starts-with test. The envelope is not sorted itself, as result
  // comes before id; byte order is a rule for the keys inside result, where example is first.
  EXPECT_EQ(text.rfind("{\"jsonrpc\":\"2.0\",\"result\":{\"example\":\"echo '", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("\"time_windows\":[\"LastHour\",\"Last6Hours\",\"Last24Hours\",\"Last7Days\"]},\"id\":1}"),
            std::string::npos);
  // A method object starts with errors when it has them, else with its name.
  EXPECT_NE(text.find("{\"errors\":\"-32010 refused"), std::string::npos);
  // Matches the whole object, so an extra key or a changed text fails as well as a wrong order.
  EXPECT_NE(text.find("{\"name\":\"Describe\",\"params\":{},\"returns\":\"This API description\"}"),
            std::string::npos);
  EXPECT_NE(text.find("\"params\":{\"by\":"), std::string::npos);  // by before top_n
  // Non-ASCII texts are written as UTF-8.
  EXPECT_NE(text.find("threads } \xE2\x80\x94 per-thread"), std::string::npos);
}

// Pins the top-level texts exactly, then checks the form of each method entry rather than its
// wording.
TEST_F(DescribeTest, MethodShapes) {
  const Json& doc = describe_api();
  EXPECT_EQ(doc["name"], "Ondara");
  EXPECT_EQ(doc["protocol"], "JSON-RPC 2.0 over Unix Domain Socket (newline-delimited)");
  EXPECT_EQ(doc["example"],
            "echo '{\"jsonrpc\":\"2.0\",\"method\":\"GetStatus\",\"params\":{},\"id\":1}' | socat - "
            "UNIX-CONNECT:$SOCKET_PATH");
  for (const auto& m : doc["methods"]) {
    const std::string name = m["name"];
    SCOPED_TRACE(name);
    // Works in both directions: an entry that gains an errors text without being added to
    // kWithErrors fails, and so does a listed one that loses it.
    EXPECT_EQ(m.contains("errors"), kWithErrors.count(name) == 1);
    // The process view's parameter object is one record, described by one text.
    EXPECT_TRUE(name == "SetProcessView" ? m["params"].is_string() : m["params"].is_object());
    EXPECT_TRUE(m["returns"].is_string());
    // A closed list of keys: a new key in a method entry has to be added here before the test
    // passes.
    for (const auto& [key, value] : m.items()) {
      EXPECT_TRUE(key == "name" || key == "params" || key == "returns" || key == "errors") << key;
    }
  }
}

TEST_F(DescribeTest, TextsNameTheFacilitiesOfThisPlatform) {
  const std::string text = write_json_value(describe_api());
  // These are plain substring searches over the whole serialized document, so a longer word counts
  // too: "unsigned" in some description would trip "signed".
  for (const std::string_view mac : {"launchd", "/usr/bin/sample", "fs_usage", "/private/tmp",
                                     "on this Mac", "signed", "NetworkStatistics", "IPLocate",
                                     "ai_provider"}) {
    EXPECT_EQ(text.find(mac), std::string::npos) << mac;
  }
  EXPECT_NE(text.find("systemd starts it again; a daemon that systemd does not run starts itself again in place"),
            std::string::npos);
  // Exact fragments of the descriptions; rewording one of these texts in the document means
  // changing it here as well.
  for (const std::string_view here :
       {"What a full recording would cost on this machine:", "process below systemd)",
        "an app that loads the machine,", "Only the installed app may change settings.",
        "The installed app or CLI only; stored across restarts and adopted",
        "privileged is true in system mode (the root service, with the system's database and socket), "
        "false in user mode, even for a user-mode daemon run as root"}) {
    EXPECT_NE(text.find(here), std::string::npos) << here;
  }
}

// Looks at the written text, because the order of the keys inside params cannot be seen by looking
// them up one at a time.
TEST_F(DescribeTest, ParameterKeysComeOutInByteOrder) {
  const std::string text = write_json_value(describe_api());
  // A key that is the beginning of another sorts before it, hence window and then window_secs.
  EXPECT_NE(text.find("{\"name\":\"GetSessionUsage\",\"params\":{\"agent_only\":\"bool (default "
                      "false): only sessions with a known AI agent, applied before the limit\","
                      "\"limit\":\"number (default 50, max 200)\",\"window\":\"TimeWindow "
                      "(default LastHour)\",\"window_secs\":"),
            std::string::npos);
  EXPECT_NE(text.find("{\"errors\":\"-32602 invalid target or ttl, -32007 the limit of active "
                      "watches is reached\",\"name\":\"AddWatch\",\"params\":{\"all\":"),
            std::string::npos);
}

}  // namespace
}  // namespace ondac::daemon::rpc::test
