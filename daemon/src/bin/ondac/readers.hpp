#pragma once
// Typed records read from the parsed JSON of a daemon reply. Every reader takes one node and
// yields the whole record or one line of error text; a failed read leaves nothing behind.
//
// One table-driven engine serves every record: an object is read key by key in ascending byte
// order (keys the record does not name are skipped, the first bad value ends the read, then the
// first missing required key is reported), an array field by field in declaration order. The
// error texts are those the client shows: "missing field `pid`", "invalid type: null, expected a
// string", "invalid value: integer `256`, expected u8", "invalid length 2, expected struct
// ProcessInstance with 3 elements", "unknown variant `normal`, expected one of `Normal`, ...".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cpu/cpu.hpp"
#include "lib/enum_names.hpp"
#include "lib/json_value.hpp"
#include "lib/process.hpp"
#include "lib/result.hpp"
#include "lib/system.hpp"
#include "sessions/sessions.hpp"

namespace ondac::cli::readers {

struct ReadError {
  std::string text;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using Read = Result<T, ReadError>;

// How a node shows in an error: "null", "boolean `true`", "integer `-5`", "floating point `5.0`",
// "string \"x\"", "sequence", "map".
std::string found_text(const Json& node);
// The shortest decimal that reads back as `value`, never in exponent form; a whole value ends
// in ".0".
std::string float_text(double value);

ReadError invalid_type(const Json& node, std::string_view expected);
ReadError invalid_value(const Json& node, std::string_view expected);

// ---- scalars --------------------------------------------------------------------------------

Read<std::uint64_t> read_u64(const Json& node);
Read<std::uint32_t> read_u32(const Json& node);
Read<std::int32_t> read_i32(const Json& node);
Read<std::uint8_t> read_u8(const Json& node);
Read<double> read_f64(const Json& node);
Read<float> read_f32(const Json& node);
Read<bool> read_bool(const Json& node);
Read<std::string> read_string(const Json& node);

// "one of `A`, `B`, `C`", or "`A` or `B`" for two names.
std::string variant_list(const std::string_view* names, std::size_t count);

// A name, or an object with one key (the name) whose value is null.
template <class E>
Read<E> read_enum(const Json& node) {
  constexpr const auto& names = EnumNames<E>::names;
  const auto by_name = [&](const std::string& text) -> Read<E> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return static_cast<E>(i);
    }
    return Failure{ReadError{fmt::format("unknown variant `{}`, expected {}", text,
                                         variant_list(names.data(), names.size()))}};
  };
  if (node.is_string()) return by_name(node.get_ref<const std::string&>());
  if (node.is_object()) {
    if (node.size() != 1) return Failure{invalid_value(node, "map with a single key")};
    const auto it = node.begin();
    auto e = by_name(it.key());
    if (!e.ok()) return e;
    if (!it.value().is_null()) return Failure{invalid_type(it.value(), "unit")};
    return e;
  }
  return Failure{invalid_type(node, "string or map")};
}

// An array read element by element; the first failing element ends the read.
template <class T, class F>
Read<std::vector<T>> read_list(const Json& node, F element) {
  if (!node.is_array()) return Failure{invalid_type(node, "a sequence")};
  std::vector<T> out;
  out.reserve(node.size());
  for (const auto& item : node) {
    auto r = element(item);
    if (!r.ok()) return Failure{std::move(r).error()};
    out.push_back(std::move(r).value());
  }
  return out;
}

// An object of counter totals, by name.
Read<CounterTotals> read_counter_totals(const Json& node);
// An object of optional unsigned integers, by name.
Read<GaugeMaxima> read_gauges(const Json& node);
// An array of exactly three numbers.
Read<std::array<double, 3>> read_three_floats(const Json& node);

// ---- process records ------------------------------------------------------------------------

Read<QosCpuTimes> read_qos(const Json& node);
Read<CoreSplit> read_core_split(const Json& node);
Read<Wakeups> read_wakeups(const Json& node);
Read<ChildUsage> read_child_usage(const Json& node);
Read<TaskCounters> read_task_counters(const Json& node);
Read<MetricStatuses> read_metric_statuses(const Json& node);
Read<CodeIdentity> read_code_identity(const Json& node);
Read<ProcessSample> read_process_sample(const Json& node);
Read<EnergyScore> read_energy_score(const Json& node);
Read<ResourceReading> read_resource_reading(const Json& node);
Read<std::vector<ResourceReading>> read_readings(const Json& node);
Read<Severity> read_severity(const Json& node);
Read<ScoredProcess> read_scored_process(const Json& node);
Read<CounterTotal> read_counter_total(const Json& node);

// ---- system, history, CPU and session records -----------------------------------------------

// Object form only; members it does not name supply the host fields.
Read<SystemState> read_system_state(const Json& node);
Read<cpu::MachineLoad> read_machine_load(const Json& node);
Read<ProcessInstance> read_process_instance(const Json& node);
Read<HistoryPoint> read_history_point(const Json& node);
Read<ProcessHistory> read_process_history(const Json& node);
Read<cpu::AppCpu> read_app_cpu(const Json& node);
Read<cpu::CpuBreakdown> read_cpu_breakdown(const Json& node);
Read<cpu::AppCpuHistory> read_app_cpu_history(const Json& node);
Read<cpu::CpuHistory> read_cpu_history(const Json& node);
Read<sessions::SessionProcess> read_session_process(const Json& node);
Read<sessions::SessionRow> read_session_row(const Json& node);
Read<sessions::SessionUsage> read_session_usage(const Json& node);

// ---- writers --------------------------------------------------------------------------------

// The window's name as a string node.
Json write_window(TimeWindow window);
// Every key written; `agent` null when none; a number that is not finite becomes null.
Json write_session_usage(const sessions::SessionUsage& usage);

}  // namespace ondac::cli::readers
