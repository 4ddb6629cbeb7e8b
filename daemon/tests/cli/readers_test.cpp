// The typed readers of daemon replies: one table of inputs with the exact error text (or success)
// each gives, defaults of absent keys, and a round trip through the records' own writers.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lib/json_reader.hpp"
#include "ondac/readers.hpp"

namespace ondac::cli::readers {
namespace {

// Malformed test input throws here, so a typing mistake in a case cannot pass for an error
// reported by a reader.
Json doc(const std::string& text) {
  auto r = read_json(text);
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

// Reduces a result of any record type to one string, which lets readers with different types share
// a table and compare exact error texts.
template <class T>
std::string outcome(Read<T> r) {
  return r.ok() ? "ok" : r.error().text;
}

// The eighteen required keys of a process sample, with `extra` members added or replaced.
std::string sample_with(const std::string& extra = "") {
  std::string s =
      R"({"pid":1,"name":"n","class":"Background","cpu_time_delta":0,"disk_read_delta":0,)"
      R"("disk_write_delta":0,"net_io_delta":0,"mem_resident":0,"start_time":7,"virtual_mem":0,)"
      R"("thread_count":1,"ppid":0,"command":"c","phys_footprint":0,"peak_footprint":0,)"
      R"("instructions":0,"cycles":0,"energy_nj":0)";
  // The extra members go after the existing ones, so replacing a value means writing its key
  // twice. The cases depend on the later one winning: with "pid":true appended, the text holds pid
  // 1 and pid true, and the expected error is about the boolean.
  if (!extra.empty()) s += "," + extra;
  return s + "}";
}

// The energy component is left out on purpose: the score must be readable without it. One case
// cuts off the closing brace to append that key with null.
const std::string kScore =
    R"({"total":5,"cpu_component":1,"gpu_component":0,"io_component":0,"net_component":0,"mem_component":0})";

// Holds just the required keys, without any host key. Cases that need another value search this
// text for the old one and replace it by its exact length, such as 9 characters for "Nominal" with
// its quotes, so changing the literals here can break them.
std::string system_with(const std::string& extra = "") {
  std::string s =
      R"({"total_ram":8,"available_ram":4,"swap_used":0,"swap_total":0,"load_avg":[1,2,3],)"
      R"("thermal_state":"Nominal","timestamp":100)";
  if (!extra.empty()) s += "," + extra;
  return s + "}";
}

// A complete point, placed before a defective one in the history case to show that later elements
// are checked too.
const std::string kPoint = R"({"timestamp":1,"resolution_secs":30,"avg_score":1.5,"max_score":2})";

struct Case {
  std::string what;
  // Takes the parsed document and returns the outcome as text, which hides the record type of the
  // reader behind it.
  std::function<std::string(const Json&)> read;
  std::string input;
  std::string expected;  // "ok" or the error text
};

// The record type is deduced from the reader's signature, so a plain reader can be passed by name.
// The closure keeps only the function pointer.
template <class T>
std::function<std::string(const Json&)> with(Read<T> (*reader)(const Json&)) {
  return [reader](const Json& v) { return outcome(reader(v)); };
}

TEST(Readers, EveryRuleAndErrorForm) {
  // Keys are checked in byte order, so with both "cycles" and "command" wrong, "command" is
  // reported. A wrong value also comes before a missing key: {"zzz":1,"name":5} complains about
  // name although pid is absent. As an array, 18 elements are enough because the rest have
  // defaults, but the error for 17 names the full 37. A float is refused for an integer field even
  // when whole, as 5.0 is, and the error prints it without an exponent.
  const auto sample = with(read_process_sample);
  // Absent and null are different here: the energy component may be left out, but a null is an
  // error. The total must fit in 8 bits, so 256 is the first value refused.
  const auto score = with(read_energy_score);
  // An unknown member such as "rates" is skipped whatever it holds. The severity may be absent but
  // not null.
  const auto scored = with(read_scored_process);
  // Readings must be an array, which may be empty. An error inside one of them is passed on as it
  // is, without the index of the reading.
  const auto severity = with(read_severity);
  // Unlike a sample, the system state is not accepted as an array. Required keys are settled
  // before host keys, so a missing timestamp is reported ahead of a wrong logical_cores. Among the
  // required keys the byte order holds again: available_ram is named before total_ram. The load
  // needs exactly three numbers, with different texts for too few and too many.
  const auto system = with(read_system_state);
  // Of twelve array elements the last two may be left out: ten and eleven are accepted, nine are
  // not. The score needs a number, while a per-second value may be null. Within gauges a null is
  // accepted and -1 is refused.
  const auto point = with(read_history_point);
  // A null instance counts as an absent one. With only two variants the error joins them with "or"
  // instead of listing them after "one of".
  const auto history = with(read_process_history);
  // The pid is signed, so -5 is accepted, while start_time is unsigned and refuses it. An array
  // needs all three elements, even though the first may be null.
  const auto instance = with(read_process_instance);
  // The two forms differ: an object may leave out a member, but an array must have both elements.
  const auto counter = with(read_counter_total);
  // The reader is a template, so the type has to be named here. An enumeration is read from its
  // exact name or from a map whose single key is the name and whose value is null;
  // {"Warning":null} means the same as "Warning". No key, two keys or any other value is refused.
  const auto levels = with(read_enum<Level>);
  const std::vector<Case> cases{
      // process samples
      {"required keys only", sample, sample_with(), "ok"},
      {"cores and identity null", sample, sample_with(R"("cores":null,"identity":null)"), "ok"},
      {"command null", sample, sample_with(R"("command":null)"),
       "invalid type: null, expected a string"},
      {"pid beyond i32", sample, sample_with(R"("pid":3000000000)"),
       "invalid value: integer `3000000000`, expected i32"},
      {"negative counter", sample, sample_with(R"("cpu_time_delta":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {"pid as a float", sample, sample_with(R"("pid":5.0)"),
       "invalid type: floating point `5.0`, expected i32"},
      {"huge float found-text", sample, sample_with(R"("pid":1e16)"),
       "invalid type: floating point `10000000000000000.0`, expected i32"},
      {"small float found-text", sample, sample_with(R"("pid":1.5e-7)"),
       "invalid type: floating point `0.00000015`, expected i32"},
      {"string found-text escapes", sample, sample_with(R"("pid":"a\"b\\c\n")"),
       R"(invalid type: string "a\"b\\c\n", expected i32)"},
      {"boolean found-text", sample, sample_with(R"("pid":true)"),
       "invalid type: boolean `true`, expected i32"},
      {"capital key is skipped", sample, R"({"PID":1})", "missing field `pid`"},
      {"first bad value in byte order", sample, sample_with(R"("cycles":"x","command":5)"),
       "invalid type: integer `5`, expected a string"},
      {"bad value before a missing key", sample, R"({"zzz":1,"name":5})",
       "invalid type: integer `5`, expected a string"},
      {"eighteen elements", sample,
       R"([1,"n","Background",0,0,0,0,0,7,0,1,0,"c",0,0,0,0,0])", "ok"},
      {"seventeen elements", sample, R"([1,"n","Background",0,0,0,0,0,7,0,1,0,"c",0,0,0,0])",
       "invalid length 17, expected struct ProcessSample with 37 elements"},
      {"not a record", sample, "7", "invalid type: integer `7`, expected struct ProcessSample"},
      {"status enumerations", sample,
       sample_with(R"("status":{"task":"baseline","gpu":"x","network":"unsupported","cores":"estimated"})"),
       "unknown variant `x`, expected one of `measured`, `baseline`, `unavailable`, "
       "`unsupported`, `estimated`"},
      // scores and severities
      {"total beyond u8", score, R"({"total":256})", "invalid value: integer `256`, expected u8"},
      {"energy component absent", score, kScore, "ok"},
      {"energy component null", score, kScore.substr(0, kScore.size() - 1) + R"(,"energy_component":null})",
       "invalid type: null, expected f32"},
      {"severity absent, rates skipped", scored,
       R"({"sample":)" + sample_with() + R"(,"score":)" + kScore + R"(,"rates":{"x":"y"}})", "ok"},
      {"severity null", scored,
       R"({"sample":)" + sample_with() + R"(,"score":)" + kScore + R"(,"severity":null})",
       "invalid type: null, expected struct Severity"},
      {"level lower case", levels, R"("normal")",
       "unknown variant `normal`, expected one of `Normal`, `Warning`, `Critical`"},
      {"level as a one-key map", levels, R"({"Warning":null})", "ok"},
      {"level map value not unit", levels, R"({"Warning":1})",
       "invalid type: integer `1`, expected unit"},
      {"level empty map", levels, "{}", "invalid value: map, expected map with a single key"},
      {"level two keys", levels, R"({"Normal":null,"Warning":null})",
       "invalid value: map, expected map with a single key"},
      {"level number", levels, "1", "invalid type: integer `1`, expected string or map"},
      {"readings as a map", severity, R"({"level":"Normal","readings":{}})",
       "invalid type: map, expected a sequence"},
      {"readings empty", severity, R"({"level":"Normal","readings":[]})", "ok"},
      {"severity array needs dominant", severity, R"(["Normal"])",
       "invalid length 1, expected struct Severity with 3 elements"},
      {"bad reading has no position", severity,
       R"({"level":"Normal","readings":[{"resource":"cpu","value":1,"level":"Normal"},{"resource":"gpu"}]})",
       "unknown variant `gpu`, expected one of `cpu`, `memory`, `disk`, `energy`, `wakeups`, "
       "`network`"},
      // small records and arrays
      {"core split too long", with(read_core_split), "[1,2,3]",
       "invalid length 3, expected fewer elements in array"},
      {"counter total short array", counter, "[5]",
       "invalid length 1, expected struct CounterTotal with 2 elements"},
      {"counter total with total only", counter, R"({"total":5})", "ok"},
      {"identity empty array", with(read_code_identity), "[]", "ok"},
      {"counters as an array", with(read_counter_totals), "[]",
       "invalid type: sequence, expected a map"},
      // system state
      {"system empty", system, "{}", "missing field `total_ram`"},
      {"system total only", system, R"({"total_ram":1})", "missing field `available_ram`"},
      {"system required keys", system, system_with(), "ok"},
      {"system as an array", system, R"([8,4,0,0,[1,2,3],"Nominal",100])",
       "invalid type: sequence, expected struct SystemState"},
      {"host key of the wrong kind", system, system_with(R"("logical_cores":"8")"),
       R"(invalid type: string "8", expected u32)"},
      {"missing key before host key", system,
       R"({"total_ram":8,"available_ram":4,"swap_used":0,"swap_total":0,"load_avg":[1,2,3],"thermal_state":"Nominal","logical_cores":"8"})",
       "missing field `timestamp`"},
      {"unknown member ignored", system, system_with(R"("zz":{"deep":[1,"x"]})"), "ok"},
      {"two bad values", system, R"({"available_ram":"a","total_ram":"t"})",
       R"(invalid type: string "a", expected u64)"},
      {"thermal lower case", system, system_with().replace(system_with().find("\"Nominal\""), 9, "\"nominal\""),
       "unknown variant `nominal`, expected one of `Nominal`, `Fair`, `Serious`, `Critical`, "
       "`Unknown`"},
      {"thermal number", system, system_with().replace(system_with().find("\"Nominal\""), 9, "3"),
       "invalid type: integer `3`, expected string or map"},
      {"load short", system, system_with().replace(system_with().find("[1,2,3]"), 7, "[1,2]"),
       "invalid length 2, expected an array of length 3"},
      {"load long", system, system_with().replace(system_with().find("[1,2,3]"), 7, "[1,2,3,4]"),
       "invalid length 4, expected fewer elements in array"},
      {"load not an array", system, system_with().replace(system_with().find("[1,2,3]"), 7, "1"),
       "invalid type: integer `1`, expected an array of length 3"},
      {"timestamp float", system, system_with().replace(system_with().find("100"), 3, "5.0"),
       "invalid type: floating point `5.0`, expected u64"},
      // history
      {"grouping upper case", history, R"({"name":"x","grouping":"BY_NAME","points":[]})",
       "unknown variant `BY_NAME`, expected `by_name` or `by_instance`"},
      {"instance absent", history, R"({"name":"x","grouping":"by_name","points":[]})", "ok"},
      {"instance null", history,
       R"({"name":"x","grouping":"by_name","instance":null,"points":[]})", "ok"},
      {"instance string", history,
       R"({"name":"x","grouping":"by_name","instance":"i","points":[]})",
       R"(invalid type: string "i", expected struct ProcessInstance)"},
      {"second point lacks max_score", history,
       R"({"name":"x","grouping":"by_name","points":[)" + kPoint +
           R"(,{"timestamp":1,"resolution_secs":30,"avg_score":1}]})",
       "missing field `max_score`"},
      {"start_time negative", instance, R"({"pid":1,"start_time":-5})",
       "invalid value: integer `-5`, expected u64"},
      {"pid negative", instance, R"({"pid":-5,"start_time":5})", "ok"},
      {"instance two elements", instance, "[null,42]",
       "invalid length 2, expected struct ProcessInstance with 3 elements"},
      {"instance three elements", instance, "[null,42,7]", "ok"},
      {"avg_score null", point, R"({"timestamp":1,"resolution_secs":30,"avg_score":null,"max_score":2})",
       "invalid type: null, expected f64"},
      {"per second null", point,
       R"({"timestamp":1,"resolution_secs":30,"avg_score":1,"max_score":2,"cpu_ns_per_sec":null})", "ok"},
      {"point of ten elements", point, "[1,30,1.5,2,null,null,null,null,null,null]", "ok"},
      {"point of eleven elements", point, "[1,30,1.5,2,null,null,null,null,null,null,{}]", "ok"},
      {"point of nine elements", point, "[1,30,1.5,2,null,null,null,null,null]",
       "invalid length 9, expected struct HistoryPoint with 12 elements"},
      {"gauges as an array", point,
       R"({"timestamp":1,"resolution_secs":30,"avg_score":1,"max_score":2,"gauges":[]})",
       "invalid type: sequence, expected a map"},
      {"gauge negative", point,
       R"({"timestamp":1,"resolution_secs":30,"avg_score":1,"max_score":2,"gauges":{"a":null,"b":-1}})",
       "invalid value: integer `-1`, expected u64"},
      // CPU and sessions
      {"processes beyond u32", with(read_app_cpu), R"({"name":"a","cores":1,"processes":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"sessions as a map", with(read_session_usage),
       R"({"since":1,"until":2,"covered_secs":0,"sessions":{}})",
       "invalid type: map, expected a sequence"},
      {"breakdown null", with(read_cpu_breakdown), "null",
       "invalid type: null, expected struct CpuBreakdown"},
  };
  for (const auto& c : cases) {
    // All cases run through the same lines, so the trace is what tells a failure's case and input.
    SCOPED_TRACE(c.what + ": " + c.input);
    EXPECT_EQ(c.read(doc(c.input)), c.expected);
  }
}

TEST(Readers, AbsentKeysTakeTheirDefaults) {
  // The interval is given as the integer 5 and must arrive as 5.0: fields of floating type accept
  // whole numbers, although integer fields refuse floats.
  const auto s = read_process_sample(doc(sample_with(R"("interval_secs":5)")));
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->gpu_time_delta, 0u);
  EXPECT_FALSE(s->cores);
  EXPECT_FALSE(s->identity);
  EXPECT_FALSE(s->slowed);
  EXPECT_EQ(s->interval_secs, 5.0);
  // The default status is not uniform: the first two are Measured, the others Unsupported and
  // Estimated. A sample without the key must not claim that everything was measured.
  EXPECT_EQ(s->status, (MetricStatuses{MetricStatus::Measured, MetricStatus::Measured,
                                       MetricStatus::Unsupported, MetricStatus::Estimated}));
  const auto from_array = read_process_sample(doc(R"([1,"n","Background",0,0,0,0,0,7,0,1,0,"c",0,0,0,0,0])"));
  ASSERT_TRUE(from_array.ok());
  // The array form and the object form hold the same values, so both must give the same record,
  // compared through its written JSON.
  EXPECT_EQ(to_json_value(*from_array), to_json_value(*read_process_sample(doc(sample_with()))));

  const auto sp = read_scored_process(doc(R"({"sample":)" + sample_with() + R"(,"score":)" + kScore + "}"));
  ASSERT_TRUE(sp.ok());
  // A row without a severity gets a default-constructed one, not an error or an empty optional.
  EXPECT_EQ(to_json_value(sp->severity), to_json_value(Severity{}));

  const auto sys = read_system_state(doc(system_with()));
  ASSERT_TRUE(sys.ok());
  EXPECT_EQ(sys->load_avg, (std::array<double, 3>{1.0, 2.0, 3.0}));
  EXPECT_EQ(sys->host, HostState{});
  EXPECT_FALSE(sys->cpu_temp_celsius);
  const auto host = read_system_state(doc(system_with(R"("logical_cores":8,"disk_free":null)")));
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host->host.logical_cores, 8u);
  // For a host field, null reads as no value, the same as when the key is absent.
  EXPECT_FALSE(host->host.disk_free);

  const auto level = read_enum<ThermalState>(doc(R"({"Fair":null})"));
  ASSERT_TRUE(level.ok());
  EXPECT_EQ(*level, ThermalState::Fair);

  const auto p = read_history_point(doc(
      R"({"timestamp":1,"resolution_secs":30,"avg_score":1,"max_score":2,"gauges":{"b":3,"a":null},)"
      R"("counters":{"z":{"total":1},"a":{"per_sec":2}}})"));
  ASSERT_TRUE(p.ok());
  // A gauge with a null stays in the map without a value. It is not dropped, so "seen but unknown"
  // differs from "not there".
  EXPECT_EQ(p->gauges, (GaugeMaxima{{"a", std::nullopt}, {"b", 3}}));
  ASSERT_EQ(p->counters.size(), 2u);
  EXPECT_EQ(p->counters.begin()->first, "a");
  EXPECT_EQ(p->counters.at("a").per_sec, 2.0);
}

TEST(Readers, RecordsReadBackWhatTheirWritersWrite) {
  ScoredProcess sp;
  sp.sample.pid = -3;
  // The two escaped bytes are one UTF-8 character, so the name also checks that text beyond ASCII
  // comes back unchanged.
  sp.sample.name = "na\xC3\xAFve";
  sp.sample.command = "/bin/x --y";
  // The largest 64-bit value cannot pass through a double, which has 53 bits of precision, without
  // changing. It comes back equal only if integers stay integers all the way.
  sp.sample.start_time = std::numeric_limits<std::uint64_t>::max();
  sp.sample.cores = CoreSplit{1, 2};
  sp.sample.identity = CodeIdentity{501, Signing::AdHoc, std::nullopt};
  sp.sample.interval_secs = 2.5;
  sp.sample.status.cores = MetricStatus::Estimated;
  sp.score.total = 42;
  // 0.1 has no exact binary form, so this fails if the writer shortens the number too much to
  // recover the same float.
  sp.score.cpu_component = 0.1f;
  sp.severity.level = Level::Warning;
  sp.severity.dominant = Resource::Disk;
  sp.severity.readings = {{Resource::Disk, 12.5, Level::Warning}};
  Json written = to_json_value(sp);
  written["rates"] = Json::object();  // the daemon's process rows carry their rates too
  const auto sp_back = read_scored_process(written);
  ASSERT_TRUE(sp_back.ok()) << sp_back.error().text;
  EXPECT_EQ(to_json_value(*sp_back), to_json_value(sp));
  // These two fields are also compared directly, because the JSON comparison above passes both
  // sides through the same writer and would not show a loss the writer makes in both.
  EXPECT_EQ(sp_back->score.cpu_component, 0.1f);
  EXPECT_EQ(sp_back->sample.start_time, sp.sample.start_time);

  SystemState sys;
  sys.total_ram = 16;
  sys.load_avg = {0.5, 1, 1.5};
  sys.thermal_state = ThermalState::Serious;
  sys.cpu_temp_celsius = 55.5;
  sys.gpu_utilization = 0.25f;
  sys.cpu = cpu::MachineLoad{1.0, 2, 0.5, {0.25, 0.25}};
  sys.host.logical_cores = 2;
  sys.host.net_in_per_sec = 10.0;
  const auto sys_back = read_system_state(to_json_value(sys));
  ASSERT_TRUE(sys_back.ok()) << sys_back.error().text;
  EXPECT_EQ(*sys_back, sys);

  HistoryPoint point;
  point.timestamp = 60;
  point.resolution_secs = 30;
  point.avg_score = 3.25;
  point.cpu_ns = 5;
  // The second counter has neither a total nor a rate. It must come back as an entry with two
  // empty values and not vanish.
  point.counters = {{"cpu_time", {10, 0.5}}, {"disk", {std::nullopt, std::nullopt}}};
  point.gauges = {{"threads", 4}, {"fds", std::nullopt}};
  // Both shapes of a history are tried: grouped by name without an instance, and grouped by
  // instance with one.
  for (const bool by_run : {false, true}) {
    ProcessHistory h;
    h.name = "yes";
    h.points = {point, point};
    if (by_run) {
      h.grouping = HistoryGrouping::ByInstance;
      h.instance = ProcessInstance{"boot", 7, 99};
    }
    const auto back = read_process_history(to_json_value(h));
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(*back, h);
  }

  cpu::CpuBreakdown breakdown{1, 1.0, 8, 2.5, {{"a", 1.5, 3}}, 0.5, 2, 0.5};
  const auto breakdown_back = read_cpu_breakdown(to_json_value(breakdown));
  ASSERT_TRUE(breakdown_back.ok()) << breakdown_back.error().text;
  EXPECT_EQ(*breakdown_back, breakdown);

  // The one empty optional among plain numbers checks that a missing value comes back missing and
  // does not turn into 0.
  cpu::CpuHistory cpu_history{10, 20, 10.0, 8, 1.0, 2.0, std::nullopt, {{"a", 1.0, 2.0, 15}}, 0.0, 0.0};
  const auto cpu_back = read_cpu_history(to_json_value(cpu_history));
  ASSERT_TRUE(cpu_back.ok()) << cpu_back.error().text;
  EXPECT_EQ(*cpu_back, cpu_history);

  // The first session has no agent and one process, the second an agent and no processes, so an
  // empty optional and an empty list both make the trip.
  sessions::SessionUsage usage{1, 2, 0.0, {{"claude", "/w", std::nullopt, "bash", 1.5, 1e9, 0.0, {{"node", 1.0, 5e8, 0.0}}},
                                           {"make", "/s", "Claude Code", "zsh", 0.5, 1.0, 0.0, {}}}};
  const auto usage_back = read_session_usage(to_json_value(usage));
  ASSERT_TRUE(usage_back.ok()) << usage_back.error().text;
  EXPECT_EQ(*usage_back, usage);
  // The session writer writes what the reader reads, with every key and agent null when none.
  const Json rewritten = write_session_usage(usage);
  EXPECT_EQ(*read_session_usage(rewritten), usage);
  EXPECT_TRUE(rewritten["sessions"][0]["agent"].is_null());
  std::vector<std::string> keys;
  for (const auto& [k, v] : rewritten["sessions"][0].items()) keys.push_back(k);
  // Iteration gives the keys in alphabetical order, so this comparison fixes the exact set: a key
  // added, renamed or left out fails the test.
  EXPECT_EQ(keys, (std::vector<std::string>{"agent", "cores", "energy_watts", "memory_bytes",
                                            "processes", "project", "session", "started_by"}));
  sessions::SessionUsage odd = usage;
  // JSON has no form for NaN or infinity, so the writer puts null in their place and the output
  // stays parseable. The second value sits inside a session, so nested numbers are covered as
  // well.
  odd.covered_secs = std::nan("");
  odd.sessions[0].cores = std::numeric_limits<double>::infinity();
  const Json odd_written = write_session_usage(odd);
  EXPECT_TRUE(odd_written["covered_secs"].is_null());
  EXPECT_TRUE(odd_written["sessions"][0]["cores"].is_null());
  EXPECT_EQ(write_window(TimeWindow::Last6Hours), Json("Last6Hours"));
}

}  // namespace
}  // namespace ondac::cli::readers
