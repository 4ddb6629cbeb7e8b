/*
 * Converts the daemon's JSON into typed records and reports the first mismatch as text. Each
 * record's reader holds a Spec, a list of fields with key, target member, value reader and rule
 * for absence, and passes it to read_record, which does the work for both the object and the array
 * form. Readers nest: a field's reader may itself be the reader of another record. The specs are
 * function-local statics, built on first use, so no reader depends on the initialisation order of
 * another. The order of fields in a spec is the order of elements in the array form and must not
 * change lightly. The writers at the end go the other way.
 */
#include "ondac/readers.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/json_text.hpp"

namespace ondac::cli::readers {
namespace {

// What an object without the key yields, and whether an array may stop before the field.
enum class Absent {
  Required,         // missing field; the array form needs the element
  Default,          // the field's default; an array may stop before it
  Optional,         // none; an array may stop before it
  OptionalInArray,  // none; the array form needs the element (null for none)
};

// One field of the record T. `read` stores a converted value in the record and returns none on
// success, or returns the error; the member's type is hidden inside it, so fields of different
// types fit in one list.
template <class T>
struct Field {
  std::string_view key;
  Absent absent;
  std::function<std::optional<ReadError>(const Json&, T&)> read;
  std::function<void(T&)> fill;  // the default of an absent Default field, when T{} does not hold it
};

// The fields in array order. The name appears in error messages, and the number of fields is the
// longest array accepted.
template <class T>
struct Spec {
  std::string_view name;  // "struct X" in errors
  std::vector<Field<T>> fields;
};

// Tells whether an array that stops before this field is too short. OptionalInArray differs from
// Optional just here; in the object form both may be left out.
bool needs_element(Absent a) { return a == Absent::Required || a == Absent::OptionalInArray; }

// Does nothing for optional fields or for a default without `fill`: the record starts as T{},
// which already holds their value.
template <class T>
void fill_absent(const Field<T>& field, T& out) {
  if (field.absent == Absent::Default && field.fill) field.fill(out);
}

// Reads a record from an object by key or from an array by position. The two forms differ in the
// order of checks, and so in which error is reported when there are several. Any other JSON type
// is an invalid type error.
template <class T>
Read<T> read_record(const Json& node, const Spec<T>& spec) {
  const std::string expected = fmt::format("struct {}", spec.name);
  T out{};
  if (node.is_object()) {
    // Marks fields by their index in the spec, so that the second loop can find the absent ones.
    std::vector<bool> present(spec.fields.size(), false);
    // nlohmann's object map keeps its keys in ascending byte order.
    for (auto it = node.begin(); it != node.end(); ++it) {
      // A key that no field claims runs through this loop without effect, so unknown members are
      // ignored and a newer daemon may add some.
      for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if (spec.fields[i].key != it.key()) continue;
        // Values are checked before absences. For {"interrupt": "x"} read as Wakeups the error is
        // the string's type, not the missing pkg_idle.
        if (auto e = spec.fields[i].read(it.value(), out)) return Failure{std::move(*e)};
        present[i] = true;
        break;
      }
    }
    // Absences are found in spec order, so the first required field of the spec that is missing
    // gives the message.
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (present[i]) continue;
      if (spec.fields[i].absent == Absent::Required) {
        return Failure{ReadError{fmt::format("missing field `{}`", spec.fields[i].key)}};
      }
      fill_absent(spec.fields[i], out);
    }
    return out;
  }
  if (node.is_array()) {
    const std::size_t n = node.size();
    // Position i belongs to field i. An array [5] read as Wakeups sets interrupt to 5, then stops
    // at pkg_idle with "invalid length 1, expected struct Wakeups with 2 elements".
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      const auto& field = spec.fields[i];
      if (i < n) {
        if (auto e = field.read(node[i], out)) return Failure{std::move(*e)};
        continue;
      }
      if (needs_element(field.absent)) {
        return Failure{ReadError{fmt::format("invalid length {}, expected struct {} with {} elements",
                                             n, spec.name, spec.fields.size())}};
      }
      fill_absent(field, out);
    }
    // Checked last, so a wrong type among the known elements is reported before the surplus.
    // [5,6,7] read as Wakeups gives "invalid length 3, expected fewer elements in array".
    if (n > spec.fields.size()) {
      return Failure{ReadError{fmt::format("invalid length {}, expected fewer elements in array", n)}};
    }
    return out;
  }
  return Failure{invalid_type(node, expected)};
}

// ---- field makers ---------------------------------------------------------------------------

template <class T, class M, class R>
Field<T> field(std::string_view key, Absent absent, M T::*member, R reader,
               std::type_identity_t<std::function<void(T&)>> fill = {}) {
  // The lambda keeps the member pointer and a copy of the reader, and assigns only after a
  // successful read. `fill` has a type_identity_t type so that the compiler takes T from the
  // member pointer alone; a lambda passed as `fill` would otherwise make deduction fail.
  return {key, absent,
          [member, reader](const Json& v, T& out) -> std::optional<ReadError> {
            auto r = reader(v);
            if (!r.ok()) return std::move(r).error();
            out.*member = std::move(r).value();
            return std::nullopt;
          },
          std::move(fill)};
}

// The key must be present, and null is passed to the reader like any other value, so it fails with
// the scalar and record readers here.
template <class T, class M, class R>
Field<T> required(std::string_view key, M T::*member, R reader) {
  return field(key, Absent::Required, member, reader);
}

// The default stands in for an absent field only. A present null still goes to the reader: "qos":
// null is an error, while no "qos" at all is accepted.
template <class T, class M, class R>
Field<T> defaulted(std::string_view key, M T::*member, R reader,
                   std::type_identity_t<std::function<void(T&)>> fill = {}) {
  return field(key, Absent::Default, member, reader, std::move(fill));
}

// A member std::optional<M>: null is none, anything else is read by `reader`.
template <class T, class M, class R>
Field<T> optional(std::string_view key, std::optional<M> T::*member, R reader,
                  Absent absent = Absent::Optional) {
  // Needs no `fill`, because an absent field leaves the std::optional empty as T{} made it.
  return {key, absent,
          [member, reader](const Json& v, T& out) -> std::optional<ReadError> {
            // Null is handled before the reader, which would reject it.
            if (v.is_null()) {
              out.*member = std::nullopt;
              return std::nullopt;
            }
            auto r = reader(v);
            if (!r.ok()) return std::move(r).error();
            out.*member = std::move(r).value();
            return std::nullopt;
          },
          {}};
}

// Adapts the reader of one element into a reader of a list, so that it can be given to a field
// maker: list_of(read_f64) reads a vector of doubles.
template <class T>
auto list_of(Read<T> (*element)(const Json&)) {
  return [element](const Json& v) { return read_list<T>(v, element); };
}

// Converts a JSON integer to T and refuses what does not fit instead of wrapping it. An integer
// out of range is an invalid value, whereas any other type, including a float with a whole value
// such as 1.0, is an invalid type.
template <class T, class I>
Read<T> read_integer(const Json& node, std::string_view expected) {
  // Must be tested first: is_number_integer is also true for unsigned numbers, and reading one
  // above the int64 range as signed would turn it negative.
  if (node.is_number_unsigned()) {
    const auto u = node.get<std::uint64_t>();
    // For u8 the limit is 255, so 300 gives "invalid value: integer `300`, expected u8".
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return Failure{invalid_value(node, expected)};
    }
    return static_cast<T>(u);
  }
  if (node.is_number_integer()) {
    const auto i = node.get<std::int64_t>();
    // The upper bound is compared as unsigned, because the maximum of u64 does not fit in int64.
    // The test i > 0 keeps negative numbers out of that cast, where they would look huge: -5
    // passes for i32, while for u64 it already fails the lower bound of 0.
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return Failure{invalid_value(node, expected)};
    }
    return static_cast<T>(i);
  }
  return Failure{invalid_type(node, expected)};
}

}  // namespace

// ---- errors and scalars ---------------------------------------------------------------------

std::string float_text(double value) {
  // NaN is the one value unequal to itself, which separates it from the two infinities.
  if (!std::isfinite(value)) return value != value ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buf[512];
  // Writes the shortest digits that read back as the same double, without an exponent. Even the
  // smallest doubles need fewer than 330 characters in this form, so the buffer is large enough
  // and the result needs no error check.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  // Keeps a whole float apart from an integer in messages: 3.0 is written as "3" by to_chars and
  // becomes "3.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// Describes what was found for the error texts. Scalars carry their value, while arrays and
// objects are named by form only, which keeps the message short whatever they contain.
std::string found_text(const Json& node) {
  switch (node.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", node.get<bool>());
    // Both integer forms are described alike, as the difference is one of storage and means
    // nothing to the reader.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", node.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", node.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(node.get<double>()));
    case Json::value_t::string: {
      std::string out = "string ";
      json::append_string(out, node.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

// For a node of the wrong JSON type: a null read as u64 gives "invalid type: null, expected u64".
ReadError invalid_type(const Json& node, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", found_text(node), expected)};
}

// For a node of the right type whose value cannot be accepted, as when read_integer meets a number
// out of range.
ReadError invalid_value(const Json& node, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", found_text(node), expected)};
}

Read<std::uint64_t> read_u64(const Json& node) {
  return read_integer<std::uint64_t, std::uint64_t>(node, "u64");
}
Read<std::uint32_t> read_u32(const Json& node) {
  return read_integer<std::uint32_t, std::uint64_t>(node, "u32");
}
Read<std::int32_t> read_i32(const Json& node) {
  return read_integer<std::int32_t, std::int64_t>(node, "i32");
}
Read<std::uint8_t> read_u8(const Json& node) {
  return read_integer<std::uint8_t, std::uint64_t>(node, "u8");
}

// Accepts integers as well as floats, so a whole number sent without a decimal point is fine;
// beyond 2^53 it may be rounded. Null is refused, and a field that may be null has to be declared
// with optional().
Read<double> read_f64(const Json& node) {
  if (!node.is_number()) return Failure{invalid_type(node, "f64")};
  return node.get<double>();
}

// Reads through double and then narrows, so the result keeps about seven significant digits.
Read<float> read_f32(const Json& node) {
  if (!node.is_number()) return Failure{invalid_type(node, "f32")};
  return static_cast<float>(node.get<double>());
}

// Only true and false are accepted; 0 and 1 are not converted.
Read<bool> read_bool(const Json& node) {
  if (!node.is_boolean()) return Failure{invalid_type(node, "a boolean")};
  return node.get<bool>();
}

Read<std::string> read_string(const Json& node) {
  if (!node.is_string()) return Failure{invalid_type(node, "a string")};
  return node.get<std::string>();
}

// Lists the accepted names for an error message; `names` must hold `count` entries. Two names give
// "`a` or `b`", three give "one of `a`, `b`, `c`", and a single name also takes the "one of" form.
std::string variant_list(const std::string_view* names, std::size_t count) {
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// The keys are data here, not fields: any name is taken over as it stands. There is no array form,
// and one bad entry fails the whole map.
Read<CounterTotals> read_counter_totals(const Json& node) {
  if (!node.is_object()) return Failure{invalid_type(node, "a map")};
  CounterTotals out;
  for (auto it = node.begin(); it != node.end(); ++it) {
    auto r = read_counter_total(it.value());
    if (!r.ok()) return Failure{std::move(r).error()};
    out.emplace(it.key(), std::move(r).value());
  }
  return out;
}

// Differs from the counter map in its values, which are plain integers or null.
Read<GaugeMaxima> read_gauges(const Json& node) {
  if (!node.is_object()) return Failure{invalid_type(node, "a map")};
  GaugeMaxima out;
  for (auto it = node.begin(); it != node.end(); ++it) {
    if (it.value().is_null()) {
      // Keeps the name with an empty value, so a gauge known without a reading stays distinct from
      // one that was not sent.
      out.emplace(it.key(), std::nullopt);
      continue;
    }
    auto r = read_u64(it.value());
    if (!r.ok()) return Failure{std::move(r).error()};
    out.emplace(it.key(), r.value());
  }
  return out;
}

Read<std::array<double, 3>> read_three_floats(const Json& node) {
  if (!node.is_array()) return Failure{invalid_type(node, "an array of length 3")};
  std::array<double, 3> out{};
  const std::size_t n = node.size();
  // Elements are read before the length is judged, as in read_record: [1,"x"] reports the string,
  // while [1,2] reports "invalid length 2, expected an array of length 3".
  for (std::size_t i = 0; i < 3 && i < n; ++i) {
    auto r = read_f64(node[i]);
    if (!r.ok()) return Failure{std::move(r).error()};
    out[i] = r.value();
  }
  // Needed because the loop above stops quietly at a short array, leaving zeros in the remaining
  // places.
  if (n < 3) return Failure{ReadError{fmt::format("invalid length {}, expected an array of length 3", n)}};
  if (n > 3) {
    return Failure{ReadError{fmt::format("invalid length {}, expected fewer elements in array", n)}};
  }
  return out;
}

// ---- process records ------------------------------------------------------------------------

Read<QosCpuTimes> read_qos(const Json& node) {
  using T = QosCpuTimes;
  // All seven members have the same type, so exchanging two entries would still read arrays
  // without an error but put the times in the wrong members.
  static const Spec<T> spec{"QosCpuTimes",
                            {required("default_ns", &T::default_ns, read_u64),
                             required("maintenance_ns", &T::maintenance_ns, read_u64),
                             required("background_ns", &T::background_ns, read_u64),
                             required("utility_ns", &T::utility_ns, read_u64),
                             required("legacy_ns", &T::legacy_ns, read_u64),
                             required("user_initiated_ns", &T::user_initiated_ns, read_u64),
                             required("user_interactive_ns", &T::user_interactive_ns, read_u64)}};
  return read_record(node, spec);
}

Read<CoreSplit> read_core_split(const Json& node) {
  using T = CoreSplit;
  // Both times are needed once the record is present. A sample without the split leaves out
  // "cores" or sends null, which its optional field turns into none.
  static const Spec<T> spec{"CoreSplit",
                            {required("performance_ns", &T::performance_ns, read_u64),
                             required("efficiency_ns", &T::efficiency_ns, read_u64)}};
  return read_record(node, spec);
}

Read<Wakeups> read_wakeups(const Json& node) {
  using T = Wakeups;
  // {"interrupt": 5, "pkg_idle": 6} and [5, 6] read as the same record.
  static const Spec<T> spec{"Wakeups", {required("interrupt", &T::interrupt, read_u64),
                                        required("pkg_idle", &T::pkg_idle, read_u64)}};
  return read_record(node, spec);
}

Read<ChildUsage> read_child_usage(const Json& node) {
  using T = ChildUsage;
  // A sample may omit "child" as a whole, but a child record that is present must have all six
  // values.
  static const Spec<T> spec{"ChildUsage",
                            {required("user_time_ns", &T::user_time_ns, read_u64),
                             required("system_time_ns", &T::system_time_ns, read_u64),
                             required("pageins", &T::pageins, read_u64),
                             required("interrupt_wkups", &T::interrupt_wkups, read_u64),
                             required("pkg_idle_wkups", &T::pkg_idle_wkups, read_u64),
                             required("elapsed_ns", &T::elapsed_ns, read_u64)}};
  return read_record(node, spec);
}

Read<TaskCounters> read_task_counters(const Json& node) {
  using T = TaskCounters;
  // The same rule as for the child record: the whole may be absent from a sample, a part may not.
  static const Spec<T> spec{"TaskCounters",
                            {required("context_switches", &T::context_switches, read_u64),
                             required("faults", &T::faults, read_u64),
                             required("cow_faults", &T::cow_faults, read_u64),
                             required("syscalls_mach", &T::syscalls_mach, read_u64),
                             required("syscalls_unix", &T::syscalls_unix, read_u64),
                             required("messages_sent", &T::messages_sent, read_u64),
                             required("messages_received", &T::messages_received, read_u64)}};
  return read_record(node, spec);
}

Read<MetricStatuses> read_metric_statuses(const Json& node) {
  using T = MetricStatuses;
  static const Spec<T> spec{"MetricStatuses",
                            {required("task", &T::task, read_enum<MetricStatus>),
                             required("gpu", &T::gpu, read_enum<MetricStatus>),
                             required("network", &T::network, read_enum<MetricStatus>),
                             required("cores", &T::cores, read_enum<MetricStatus>)}};
  return read_record(node, spec);
}

Read<CodeIdentity> read_code_identity(const Json& node) {
  using T = CodeIdentity;
  // With every field optional, both {} and [] give a record whose members are all none. That is
  // still a present identity; a sample whose "identity" is null or absent has no record at all.
  static const Spec<T> spec{"CodeIdentity",
                            {optional("uid", &T::uid, read_u32),
                             optional("signing", &T::signing, read_enum<Signing>),
                             optional("team_id", &T::team_id, read_string)}};
  return read_record(node, spec);
}

Read<ProcessSample> read_process_sample(const Json& node) {
  using T = ProcessSample;
  // The first 18 fields, through energy_nj, are required; the 19 after them may be left out. An
  // array may therefore have 18 to 37 elements, and 17 give "invalid length 17, expected struct
  // ProcessSample with 37 elements". A new field belongs at the end, as defaulted or optional, so
  // that shorter arrays and older objects still read correctly. The key "class" maps to
  // process_class because the word is reserved in C++.
  static const Spec<T> spec{
      "ProcessSample",
      {required("pid", &T::pid, read_i32),
       required("name", &T::name, read_string),
       required("class", &T::process_class, read_enum<ProcessClass>),
       required("cpu_time_delta", &T::cpu_time_delta, read_u64),
       required("disk_read_delta", &T::disk_read_delta, read_u64),
       required("disk_write_delta", &T::disk_write_delta, read_u64),
       required("net_io_delta", &T::net_io_delta, read_u64),
       required("mem_resident", &T::mem_resident, read_u64),
       required("start_time", &T::start_time, read_u64),
       required("virtual_mem", &T::virtual_mem, read_u64),
       required("thread_count", &T::thread_count, read_u32),
       required("ppid", &T::ppid, read_i32),
       required("command", &T::command, read_string),
       required("phys_footprint", &T::phys_footprint, read_u64),
       required("peak_footprint", &T::peak_footprint, read_u64),
       required("instructions", &T::instructions, read_u64),
       required("cycles", &T::cycles, read_u64),
       required("energy_nj", &T::energy_nj, read_u64),
       defaulted("gpu_time_delta", &T::gpu_time_delta, read_u64),
       defaulted("qos", &T::qos, read_qos),
       optional("cores", &T::cores, read_core_split),
       defaulted("wakeups", &T::wakeups, read_wakeups),
       defaulted("child", &T::child, read_child_usage),
       defaulted("exited_child_cpu_delta", &T::exited_child_cpu_delta, read_u64),
       defaulted("pageins_delta", &T::pageins_delta, read_u64),
       defaulted("logical_writes_delta", &T::logical_writes_delta, read_u64),
       defaulted("interval_max_phys_footprint", &T::interval_max_phys_footprint, read_u64),
       defaulted("task", &T::task, read_task_counters),
       defaulted("running_threads", &T::running_threads, read_u32),
       defaulted("priority", &T::priority, read_i32),
       defaulted("slowed", &T::slowed, read_bool),
       defaulted("paused", &T::paused, read_bool),
       defaulted("status", &T::status, read_metric_statuses,
                 [](T& out) {
                   // Runs only when the sample has no "status". These values differ from those of
                   // a plain MetricStatuses{}, which is why this field needs a `fill` and the
                   // other defaults do not.
                   out.status = MetricStatuses{MetricStatus::Measured, MetricStatus::Measured,
                                               MetricStatus::Unsupported, MetricStatus::Estimated};
                 }),
       defaulted("observed_at", &T::observed_at, read_u64),
       defaulted("interval_secs", &T::interval_secs, read_f64),
       defaulted("read_span_secs", &T::read_span_secs, read_f64),
       optional("identity", &T::identity, read_code_identity)}};
  return read_record(node, spec);
}

Read<EnergyScore> read_energy_score(const Json& node) {
  using T = EnergyScore;
  // The total must be an integer from 0 to 255, while the components may be any numbers. Only
  // energy_component can be missing, so an array has six or seven elements.
  static const Spec<T> spec{"EnergyScore",
                            {required("total", &T::total, read_u8),
                             required("cpu_component", &T::cpu_component, read_f32),
                             required("gpu_component", &T::gpu_component, read_f32),
                             required("io_component", &T::io_component, read_f32),
                             required("net_component", &T::net_component, read_f32),
                             required("mem_component", &T::mem_component, read_f32),
                             defaulted("energy_component", &T::energy_component, read_f32)}};
  return read_record(node, spec);
}

Read<ResourceReading> read_resource_reading(const Json& node) {
  using T = ResourceReading;
  // Resource and level are sent by name, and the value may be an integer or a float.
  static const Spec<T> spec{"ResourceReading",
                            {required("resource", &T::resource, read_enum<Resource>),
                             required("value", &T::value, read_f64),
                             required("level", &T::level, read_enum<Level>)}};
  return read_record(node, spec);
}

// Gives the list reading a name of its own, usable both as a field's reader and directly.
Read<std::vector<ResourceReading>> read_readings(const Json& node) {
  return read_list<ResourceReading>(node, read_resource_reading);
}

Read<Severity> read_severity(const Json& node) {
  using T = Severity;
  // "dominant" may be missing from an object, but an array must hold its place with null, as in
  // [level, null, readings]; otherwise the readings would move into its position.
  static const Spec<T> spec{"Severity",
                            {required("level", &T::level, read_enum<Level>),
                             optional("dominant", &T::dominant, read_enum<Resource>,
                                      Absent::OptionalInArray),
                             required("readings", &T::readings, read_readings)}};
  return read_record(node, spec);
}

Read<ScoredProcess> read_scored_process(const Json& node) {
  using T = ScoredProcess;
  // A missing severity leaves the default record, whereas a null one is refused, because the field
  // is defaulted and not optional.
  static const Spec<T> spec{"ScoredProcess",
                            {required("sample", &T::sample, read_process_sample),
                             required("score", &T::score, read_energy_score),
                             defaulted("severity", &T::severity, read_severity)}};
  return read_record(node, spec);
}

Read<CounterTotal> read_counter_total(const Json& node) {
  using T = CounterTotal;
  // {} gives a counter with neither total nor rate. As an array it needs both places: [5, null] is
  // a total of 5 without a rate, and [5] is too short.
  static const Spec<T> spec{"CounterTotal",
                            {optional("total", &T::total, read_u64, Absent::OptionalInArray),
                             optional("per_sec", &T::per_sec, read_f64, Absent::OptionalInArray)}};
  return read_record(node, spec);
}

// ---- system, history, CPU and session records -----------------------------------------------

Read<cpu::MachineLoad> read_machine_load(const Json& node) {
  using T = cpu::MachineLoad;
  // The number of cores and the list of loads are read independently of each other, so code that
  // walks core_loads must go by the list's own size.
  static const Spec<T> spec{"MachineLoad",
                            {required("interval_secs", &T::interval_secs, read_f64),
                             required("cores", &T::cores, read_u32),
                             required("busy_cores", &T::busy_cores, read_f64),
                             required("core_loads", &T::core_loads, list_of(read_f64))}};
  return read_record(node, spec);
}

Read<SystemState> read_system_state(const Json& node) {
  using T = SystemState;
  // Read through the object form only, since arrays are turned away below. Swap, load, thermal
  // state, RAM totals and timestamp must be present; the later memory figures fall back to
  // defaults, and the measurements that may be unavailable become none.
  static const Spec<T> spec{
      "SystemState",
      {required("total_ram", &T::total_ram, read_u64),
       required("available_ram", &T::available_ram, read_u64),
       required("swap_used", &T::swap_used, read_u64),
       required("swap_total", &T::swap_total, read_u64),
       required("load_avg", &T::load_avg, read_three_floats),
       required("thermal_state", &T::thermal_state, read_enum<ThermalState>),
       required("timestamp", &T::timestamp, read_u64),
       defaulted("active_ram", &T::active_ram, read_u64),
       defaulted("wired_ram", &T::wired_ram, read_u64),
       defaulted("compressed_ram", &T::compressed_ram, read_u64),
       defaulted("purgeable_ram", &T::purgeable_ram, read_u64),
       optional("cpu_temp_celsius", &T::cpu_temp_celsius, read_f64),
       optional("gpu_utilization", &T::gpu_utilization, read_f32),
       optional("memory_pressure_level", &T::memory_pressure_level, read_u8),
       optional("cpu", &T::cpu, read_machine_load)}};
  using H = HostState;
  // These members sit beside the record's own keys in the JSON object but belong to the nested
  // `host` of the result, so they cannot be part of the spec above.
  static const std::vector<Field<H>> host{
      optional("logical_cores", &H::logical_cores, read_u32),
      optional("boot_time", &H::boot_time, read_u64),
      optional("disk_free", &H::disk_free, read_u64),
      optional("disk_total", &H::disk_total, read_u64),
      optional("net_in_per_sec", &H::net_in_per_sec, read_f64),
      optional("net_out_per_sec", &H::net_out_per_sec, read_f64)};

  // Refused before anything is split, because the host values are found by key and an array has
  // none. The wording is the one read_record uses for a wrong type.
  if (!node.is_object()) return Failure{invalid_type(node, "struct SystemState")};
  // The object form over the record's own keys; every other member is set aside.
  Json own = Json::object();
  // Holds pointers to the keys and values inside `node`, which stays unchanged and alive for the
  // whole call, so nothing is copied.
  std::vector<std::pair<const std::string*, const Json*>> aside;
  for (auto it = node.begin(); it != node.end(); ++it) {
    bool named = false;
    for (const auto& f : spec.fields) named = named || f.key == it.key();
    if (named) {
      own[it.key()] = it.value();
    } else {
      aside.emplace_back(&it.key(), &it.value());
    }
  }
  // The record comes first: if both total_ram and net_in_per_sec have a wrong type, the error
  // names the former's. Its missing fields are also reported before any host value is looked at.
  auto state = read_record(own, spec);
  if (!state.ok()) return state;
  // Only members that were sent are visited, so an absent host value is no error and keeps its
  // initial state. A key that neither list knows is dropped here.
  for (const auto& [key, value] : aside) {
    for (const auto& f : host) {
      if (f.key != *key) continue;
      if (auto e = f.read(*value, state.value().host)) return Failure{std::move(*e)};
    }
  }
  return state;
}

Read<ProcessInstance> read_process_instance(const Json& node) {
  using T = ProcessInstance;
  // An array must keep the first place even without a session: [null, 12, 99] is pid 12 with start
  // time 99.
  static const Spec<T> spec{"ProcessInstance",
                            {optional("boot_session", &T::boot_session, read_string,
                                      Absent::OptionalInArray),
                             required("pid", &T::pid, read_i32),
                             required("start_time", &T::start_time, read_u64)}};
  return read_record(node, spec);
}

Read<HistoryPoint> read_history_point(const Json& node) {
  using T = HistoryPoint;
  // The first ten fields need a place in the array form, the six nullable ones among them; only
  // the two maps at the end may be cut off, so 10 to 12 elements are accepted. In the object form
  // a missing figure becomes none, which keeps "not measured" apart from zero.
  static const Spec<T> spec{
      "HistoryPoint",
      {required("timestamp", &T::timestamp, read_u64),
       required("resolution_secs", &T::resolution_secs, read_u64),
       required("avg_score", &T::avg_score, read_f64),
       required("max_score", &T::max_score, read_u64),
       optional("cpu_ns", &T::cpu_ns, read_u64, Absent::OptionalInArray),
       optional("io_bytes", &T::io_bytes, read_u64, Absent::OptionalInArray),
       optional("covered_secs", &T::covered_secs, read_f64, Absent::OptionalInArray),
       optional("cpu_ns_per_sec", &T::cpu_ns_per_sec, read_f64, Absent::OptionalInArray),
       optional("io_bytes_per_sec", &T::io_bytes_per_sec, read_f64, Absent::OptionalInArray),
       optional("mem_resident", &T::mem_resident, read_f64, Absent::OptionalInArray),
       defaulted("counters", &T::counters, read_counter_totals),
       defaulted("gauges", &T::gauges, read_gauges)}};
  return read_record(node, spec);
}

Read<ProcessHistory> read_process_history(const Json& node) {
  using T = ProcessHistory;
  // The points are read one by one by read_history_point, each in object or array form on its own.
  // A null instance means that the history is not tied to a single process instance.
  static const Spec<T> spec{
      "ProcessHistory",
      {required("name", &T::name, read_string),
       required("grouping", &T::grouping, read_enum<HistoryGrouping>),
       optional("instance", &T::instance, read_process_instance, Absent::OptionalInArray),
       required("points", &T::points, list_of(read_history_point))}};
  return read_record(node, spec);
}

Read<cpu::AppCpu> read_app_cpu(const Json& node) {
  using T = cpu::AppCpu;
  // `cores` is a fractional amount read as a double here, unlike the `cores` of the enclosing
  // breakdown, which is an integer count.
  static const Spec<T> spec{"AppCpu", {required("name", &T::name, read_string),
                                       required("cores", &T::cores, read_f64),
                                       required("processes", &T::processes, read_u32)}};
  return read_record(node, spec);
}

Read<cpu::CpuBreakdown> read_cpu_breakdown(const Json& node) {
  using T = cpu::CpuBreakdown;
  // Nothing has a default: null or a missing key in any of the eight fields fails the whole
  // reading. The order of the two remainders around other_apps matters for arrays, where both are
  // plain numbers.
  static const Spec<T> spec{"CpuBreakdown",
                            {required("observed_at", &T::observed_at, read_u64),
                             required("interval_secs", &T::interval_secs, read_f64),
                             required("cores", &T::cores, read_u32),
                             required("busy_cores", &T::busy_cores, read_f64),
                             required("apps", &T::apps, list_of(read_app_cpu)),
                             required("other_cores", &T::other_cores, read_f64),
                             required("other_apps", &T::other_apps, read_u32),
                             required("no_row_cores", &T::no_row_cores, read_f64)}};
  return read_record(node, spec);
}

Read<cpu::AppCpuHistory> read_app_cpu_history(const Json& node) {
  using T = cpu::AppCpuHistory;
  // The peak and its time are both required, so an entry without a peak cannot be expressed and is
  // refused.
  static const Spec<T> spec{"AppCpuHistory", {required("name", &T::name, read_string),
                                              required("cores", &T::cores, read_f64),
                                              required("peak_cores", &T::peak_cores, read_f64),
                                              required("peak_at", &T::peak_at, read_u64)}};
  return read_record(node, spec);
}

Read<cpu::CpuHistory> read_cpu_history(const Json& node) {
  using T = cpu::CpuHistory;
  // peak_busy_at is the one field that may be none. All others must be present, peak_busy_cores
  // included, even when the time of the peak is unknown.
  static const Spec<T> spec{
      "CpuHistory",
      {required("since", &T::since, read_u64),
       required("until", &T::until, read_u64),
       required("covered_secs", &T::covered_secs, read_f64),
       required("cores", &T::cores, read_u32),
       required("busy_cores", &T::busy_cores, read_f64),
       required("peak_busy_cores", &T::peak_busy_cores, read_f64),
       optional("peak_busy_at", &T::peak_busy_at, read_u64, Absent::OptionalInArray),
       required("apps", &T::apps, list_of(read_app_cpu_history)),
       required("other_cores", &T::other_cores, read_f64),
       required("no_row_cores", &T::no_row_cores, read_f64)}};
  return read_record(node, spec);
}

Read<sessions::SessionProcess> read_session_process(const Json& node) {
  using T = sessions::SessionProcess;
  // Memory is read as a double here, unlike mem_resident in ProcessSample, so a fractional byte
  // count is accepted.
  static const Spec<T> spec{"SessionProcess",
                            {required("name", &T::name, read_string),
                             required("cores", &T::cores, read_f64),
                             required("memory_bytes", &T::memory_bytes, read_f64),
                             required("energy_watts", &T::energy_watts, read_f64)}};
  return read_record(node, spec);
}

Read<sessions::SessionRow> read_session_row(const Json& node) {
  using T = sessions::SessionRow;
  // Only the agent may be none, by null or by a missing key; the project and started_by must be
  // strings.
  static const Spec<T> spec{
      "SessionRow",
      {required("session", &T::session, read_string),
       required("project", &T::project, read_string),
       optional("agent", &T::agent, read_string, Absent::OptionalInArray),
       required("started_by", &T::started_by, read_string),
       required("cores", &T::cores, read_f64),
       required("memory_bytes", &T::memory_bytes, read_f64),
       required("energy_watts", &T::energy_watts, read_f64),
       required("processes", &T::processes, list_of(read_session_process))}};
  return read_record(node, spec);
}

Read<sessions::SessionUsage> read_session_usage(const Json& node) {
  using T = sessions::SessionUsage;
  // Reads the same keys that write_session_usage writes, so a change of a key here needs the same
  // change there.
  static const Spec<T> spec{"SessionUsage",
                            {required("since", &T::since, read_u64),
                             required("until", &T::until, read_u64),
                             required("covered_secs", &T::covered_secs, read_f64),
                             required("sessions", &T::sessions, list_of(read_session_row))}};
  return read_record(node, spec);
}

// ---- writers --------------------------------------------------------------------------------

Json write_window(TimeWindow window) { return Json(std::string(name_of(window))); }

// Builds the JSON form of a usage record from the inside out: processes, then rows, then the
// whole. Lists are written even when empty, and rows keep the order they have in the record.
Json write_session_usage(const sessions::SessionUsage& usage) {
  // JSON has no notation for NaN or infinity, so such a figure is written as null and the rest of
  // the document stays valid.
  const auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  Json rows = Json::array();
  for (const auto& row : usage.sessions) {
    Json processes = Json::array();
    for (const auto& p : row.processes) {
      Json o = Json::object();
      o["name"] = p.name;
      o["cores"] = number(p.cores);
      o["memory_bytes"] = number(p.memory_bytes);
      o["energy_watts"] = number(p.energy_watts);
      processes.push_back(std::move(o));
    }
    Json r = Json::object();
    r["session"] = row.session;
    r["project"] = row.project;
    // The key is written even without an agent, so each row has the same set of keys.
    r["agent"] = row.agent ? Json(*row.agent) : Json(nullptr);
    r["started_by"] = row.started_by;
    r["cores"] = number(row.cores);
    r["memory_bytes"] = number(row.memory_bytes);
    r["energy_watts"] = number(row.energy_watts);
    // Moved, not copied; `processes` is built anew for the next row.
    r["processes"] = std::move(processes);
    rows.push_back(std::move(r));
  }
  Json out = Json::object();
  out["since"] = usage.since;
  out["until"] = usage.until;
  out["covered_secs"] = number(usage.covered_secs);
  out["sessions"] = std::move(rows);
  return out;
}

}  // namespace ondac::cli::readers
