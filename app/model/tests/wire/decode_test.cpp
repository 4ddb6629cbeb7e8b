// The strict reader's rules, shown on the records that use each rule.
#include "ondara/model/wire/decode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ondara::model {
namespace {

// Decodes small hand-written JSON texts into the app's records and checks either the value or the
// exact wording of the error. Most cases start from one good text and change a single spot, so a
// failure points at one rule. kBattery is the base for the number, flag and presence rules, edited
// through battery_with(); other records cover enumerations, nested key paths and optional parts.
// The edits are plain text replacements, so they depend on the spelling and spacing of the base
// texts.
const std::string kBattery =
    R"({"current_capacity":50,"max_capacity":100,"voltage":12000,"amperage":-1500,)"
    R"("is_charging":false,"external_connected":false,"cycle_count":7,"timestamp":1700000000})";

// kBattery with one member replaced (or added); "~" as the value removes it.
std::string battery_with(const std::string& key, const std::string& value) {
  // Works on a copy, so kBattery stays as it is for the next case.
  std::string base = kBattery;
  // The quotes and the colon belong to the search text, so a key cannot match inside a longer key
  // or a value.
  const std::string quoted = "\"" + key + "\":";
  auto at = base.find(quoted);
  if (at == std::string::npos) {
    if (value == "~") return base;
    // The key is absent, so the closing brace is dropped, the member appended and the brace put
    // back. This is how temperature, which kBattery lacks, gets into the cases.
    return base.substr(0, base.size() - 1) + "," + quoted + value + "}";
  }
  // The value ends at the next comma or brace. That holds because kBattery is flat and none of its
  // values contains either character.
  auto end = base.find_first_of(",}", at + quoted.size());
  if (value == "~") {
    const bool last = base[end] == '}';
    // The last member has no comma after it, so the one before it goes instead and the closing
    // brace stays.
    if (last) return base.erase(at - 1, end - at + 1);
    // Takes the member with its trailing comma: for voltage that is 10 characters of key, 5 of
    // value and the comma, 16 in all.
    return base.erase(at, end - at + 1);
  }
  return base.replace(at + quoted.size(), end - at - quoted.size(), value);
}

struct Case {
  const char* what;
  std::string json;
  // Empty: decodes; else a text the error must contain.
  std::string error;
};

TEST(StrictReader, RulesOverIntegerFloatTextFlagEnumerationAndPresence) {
  // Whole numbers are judged by value, not spelling, so 15.0 and 1e3 pass while 12.5 fails. The
  // range cases sit on the edges: 2147483648 is one past Int32, 4294967296 one past UInt32, and
  // 18446744073709551616 one past UInt64. The 128 brackets are balanced, yet the depth alone makes
  // the text count as not JSON.
  const std::vector<Case> cases{
      {"as sent", kBattery, ""},
      {"whole float for an integer", battery_with("voltage", "15.0"), ""},
      {"exponent for an integer", battery_with("voltage", "1e3"), ""},
      {"fraction for an integer", battery_with("voltage", "12.5"), "voltage: 12.5 is not a whole number"},
      {"negative for unsigned", battery_with("cycle_count", "-1"), "cycle_count: -1 does not fit UInt32"},
      {"past Int32", battery_with("amperage", "2147483648"), "amperage: 2147483648 does not fit Int32"},
      {"Int32 low edge", battery_with("amperage", "-2147483648"), ""},
      {"past UInt32", battery_with("voltage", "4294967296"), "does not fit UInt32"},
      {"past UInt64 as float", battery_with("timestamp", "18446744073709551616"), "does not fit UInt64"},
      {"string for a number", battery_with("voltage", "\"12000\""), "voltage: expected an integer, got a string"},
      {"number for a flag", battery_with("is_charging", "1"), "is_charging: expected true or false, got a number"},
      {"string for a flag", battery_with("is_charging", "\"true\""), "expected true or false"},
      {"required missing", battery_with("voltage", "~"), "voltage: required key is missing"},
      {"required null", battery_with("voltage", "null"), "voltage: required key is null"},
      {"optional null", battery_with("temperature", "null"), ""},
      {"optional given", battery_with("temperature", "31.5"), ""},
      {"string for a double", battery_with("temperature", "\"31\""), "temperature: expected a number"},
      {"unknown key ignored", battery_with("brand_new", "[1,{\"x\":2}]"), ""},
      {"not an object", "[1,2]", "expected an object, got an array"},
      {"not JSON", "{\"voltage\":", "not JSON"},
      {"nesting past 127", std::string(128, '[') + std::string(128, ']'), "not JSON"},
  };
  for (const auto& c : cases) {
    const auto r = decode<BatteryState>(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error().text);
    } else {
      // Must stop the test here, since the next line reads the error, which exists only when
      // decoding failed.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_NE(r.error().text.find(c.error), std::string::npos) << c.what << ": " << r.error().text;
    }
  }
  const auto whole = decode<BatteryState>(battery_with("voltage", "1e3"));
  EXPECT_EQ(whole->voltage, 1000u);
  // Null leaves an optional without a value instead of turning it into zero.
  EXPECT_FALSE(decode<BatteryState>(battery_with("temperature", "null"))->temperature.has_value());
}

TEST(StrictReader, EnumerationsAreExactAndOtherWordsFree) {
  const std::string state =
      R"({"total_ram":16,"available_ram":4,"swap_used":0,"swap_total":0,"load_avg":[1,2,3],)"
      R"("thermal_state":"%","timestamp":1})";
  // Each call fills a fresh copy of the template, whose only percent sign marks the place of the
  // word.
  const auto with = [&](const std::string& word) {
    std::string s = state;
    return s.replace(s.find('%'), 1, word);
  };
  // Unknown is a word the daemon may send, not a fallback: the unlisted words below fail instead
  // of becoming Unknown.
  EXPECT_EQ(decode<SystemState>(with("Unknown"))->thermal_state, ThermalState::Unknown);
  for (const char* bad : {"Hot", "nominal", "NOMINAL", ""}) {
    const auto r = decode<SystemState>(with(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().text.find("thermal_state:"), std::string::npos) << r.error().text;
  }
  // A process alert's level is an enumeration: lower case fails the whole status.
  const auto status = decode<StatusResponse>(
      R"({"process_count":1,"uptime_secs":2,"process_alerts":[{"name":"a","level":"Warning"},)"
      R"({"name":"b","level":"warning"}]})");
  ASSERT_FALSE(status.ok());
  // List positions count from 0, so [1] is the second alert; the first, with a capital W, passed.
  EXPECT_EQ(status.error().text, "process_alerts[1].level: \"warning\" is not one of the known words");
  // The network health's state is free text.
  const auto health = decode<NetworkHealth>(R"({"status":"degraded-somehow"})");
  ASSERT_TRUE(health.ok());
  // Any word is accepted as a state, but a strange one must not count as healthy.
  EXPECT_FALSE(health->is_ok());
}

TEST(StrictReader, ErrorsNameTheKeyPathThroughListsAndRecords) {
  std::string row =
      R"({"sample":{"pid":1,"name":"a","class":"Developer","cpu_time_delta":0,"disk_read_delta":0,)"
      R"("disk_write_delta":0,"net_io_delta":0,"mem_resident":0,"start_time":0,"virtual_mem":0,)"
      R"("thread_count":1},"score":{"total":3,"cpu_component":0,"gpu_component":0,"io_component":0,)"
      R"("net_component":0,"mem_component":0}})";
  std::string bad_row = row;
  // Only the pid changes, to one past the Int32 maximum. When the searched text is missing, find()
  // gives npos and replace() throws, so an edited fixture cannot leave these cases silently
  // unchanged.
  bad_row.replace(bad_row.find("\"pid\":1"), 7, "\"pid\":2147483648");
  const std::string view =
      R"({"observed_at":1,"total":4,"matching":4,"counts":{"total":4,"normal":4,"warning":0,)"
      R"("critical":0,"apple":0,"third_party":0,"ad_hoc":0,"unsigned":0},"sums":{)"
      R"("disk_bytes_per_sec":0,"net_bytes_per_sec":0,"watts":0},"rows":[)" +
      row + "," + row + "," + row + "," + bad_row + R"(],"extra":[],"names":[]})";
  const auto r = decode<ProcessView>(view);
  ASSERT_FALSE(r.ok());
  // Three good rows come before the bad one, so the path must name index 3 and then each key down
  // to the number.
  EXPECT_EQ(r.error().text, "rows[3].sample.pid: 2147483648 does not fit Int32");

  std::string good = view;
  // Puts a valid pid back. The result decodes, which makes it the base for the cases below, each
  // with one further change.
  good.replace(good.find("2147483648"), 10, "4");
  ASSERT_TRUE(decode<ProcessView>(good).ok());
  // Every key of the view is required: "names" or one count missing fails it.
  std::string no_names = good;
  no_names.replace(no_names.find(",\"names\":[]"), 11, "");
  EXPECT_EQ(decode<ProcessView>(no_names).error().text, "names: required key is missing");
  std::string no_count = good;
  no_count.replace(no_count.find("\"ad_hoc\":0,"), 11, "");
  EXPECT_EQ(decode<ProcessView>(no_count).error().text, "counts.ad_hoc: required key is missing");
  // A score total is a UInt8; component floats refuse what a float cannot hold.
  std::string big_total = good;
  // The view and its counts have a total of 4, so searching for a total of 3 lands on the score of
  // the first row. 256 is one past the UInt8 maximum.
  big_total.replace(big_total.find("\"total\":3"), 9, "\"total\":256");
  EXPECT_EQ(decode<ProcessView>(big_total).error().text, "rows[0].score.total: 256 does not fit UInt8");
  std::string huge = good;
  // The largest finite float is about 3.4e38, so 1e39 would fit a double but not this field.
  huge.replace(huge.find("\"gpu_component\":0"), 17, "\"gpu_component\":1e39");
  EXPECT_EQ(decode<ProcessView>(huge).error().text, "rows[0].score.gpu_component: 1e39 does not fit Float");
}

TEST(StatusRecord, ADamagedStoreIsReadWhenSentAndAbsentOtherwise) {
  const auto damaged = decode<StatusResponse>(
      R"({"process_count":1,"uptime_secs":1,"damaged_store":{"at":1797500000,)"
      R"("kept_as":"/v/daemon.db.damaged-20261217T093320Z","reason":"file is not a database"}})");
  ASSERT_TRUE(damaged.ok()) << damaged.error().text;
  ASSERT_TRUE(damaged->damaged_store.has_value());
  // The expected record lists reason, path and time in that order, unlike the JSON, because
  // members are matched by key.
  EXPECT_EQ(*damaged->damaged_store,
            (DamagedStore{"file is not a database", "/v/daemon.db.damaged-20261217T093320Z", 1797500000}));
  const auto older = decode<StatusResponse>(R"({"process_count":1,"uptime_secs":1})");
  ASSERT_TRUE(older.ok()) << older.error().text;
  EXPECT_FALSE(older->damaged_store.has_value());
  // The store as a whole may be absent, but once sent it needs its other members too.
  EXPECT_FALSE(decode<StatusResponse>(R"({"process_count":1,"uptime_secs":1,"damaged_store":{"at":1}})").ok());
}

TEST(StatusRecord, OptionalPartsAndTheCollectorsStatusWord) {
  // No battery decodes (a daemon without one); process_count null does not.
  const auto bare = decode<StatusResponse>(R"({"battery":null,"process_count":3,"uptime_secs":1,)"
                                           R"("privileged":null,"collector":{}})");
  ASSERT_TRUE(bare.ok()) << bare.error().text;
  EXPECT_FALSE(bare->battery.has_value());
  EXPECT_FALSE(bare->privileged.has_value());
  EXPECT_FALSE(bare->severity_factors.has_value());
  // An empty collector object is present yet has no network part, which differs from the missing
  // severity factors above.
  ASSERT_TRUE(bare->collector.has_value());
  EXPECT_FALSE(bare->collector->network.has_value());
  const auto no_count =
      decode<StatusResponse>(R"({"battery":null,"process_count":null,"uptime_secs":1})");
  ASSERT_FALSE(no_count.ok());
  // A required key that is null gets another message than one that is missing.
  EXPECT_EQ(no_count.error().text, "process_count: required key is null");

  // The word may come under status or state. With both present status wins, so the last case reads
  // "broken" and not "ok".
  for (const auto& [network, word] : std::vector<std::pair<std::string, std::string>>{
           {R"({"status":"ok"})", "ok"},
           {R"({"status":"unavailable","reason":"no sock_diag"})", "unavailable"},
           {R"({"state":"broken"})", "broken"},
           {R"({"status":"broken","state":"ok"})", "broken"}}) {
    const auto s = decode<StatusResponse>(R"({"process_count":1,"uptime_secs":1,"collector":{"network":)" +
                                          network + "}}");
    ASSERT_TRUE(s.ok()) << network;
    EXPECT_EQ(s->collector->network->state, word);
  }
  // Only the exact lower-case word counts as healthy. A different spelling still decodes, but a
  // record with neither key is refused.
  EXPECT_FALSE(decode<NetworkHealth>(R"({"status":"OK"})")->is_ok());
  EXPECT_TRUE(decode<NetworkHealth>(R"({"status":"ok","reason":"x"})")->is_ok());
  EXPECT_FALSE(decode<NetworkHealth>(R"({"reason":"x"})").ok());
}

TEST(DiagnoseEventRecord, NeedsOnlyEventAndRun) {
  // The kind of event is free text, so an unfamiliar one still decodes as long as it names its
  // run. The hop below has a ttl but no run and fails.
  EXPECT_TRUE(decode<DiagnoseEvent>(R"({"event":"something-new","run":4})").ok());
  EXPECT_FALSE(decode<DiagnoseEvent>(R"({"event":"hop","ttl":1})").ok());
  const auto hop = decode<DiagnoseEvent>(
      R"({"event":"hop","run":4,"ttl":3,"probe":1,"reply":{"from":"192.0.2.1","rtt_ms":1.5,"icmp_type":11,"icmp_code":0}})");
  ASSERT_TRUE(hop.ok());
  EXPECT_EQ(hop->reply->from, "192.0.2.1");
}

}  // namespace
}  // namespace ondara::model
