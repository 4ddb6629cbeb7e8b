/*
 * Turns JSON text, or a value already parsed, into typed records, or into a failure that says
 * where in the document the trouble lies and what it is. The templates at the end parse if needed
 * and start a descent through the read overloads, one per field type and one per record; C++
 * overload resolution picks the next reader from the type of the field being filled. A reader that
 * meets a bad value throws, and the throw is turned into a returned DecodeError at the single
 * place where the descent began. The chain of places is kept in linked stack objects, so a
 * successful decode builds no location text. A new record needs its read overload, and also a line
 * in the closing list if callers are to decode it directly.
 */
#include "ondara/model/wire/decode.hpp"

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "lib/json_reader.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/json_records.hpp"
#include "ondara/model/wire/service_records.hpp"
#include "ondara/model/wire/tool_records.hpp"

namespace ondara::model {
namespace {

using ondac::Json;

// Where a value sits in the record, as a chain of keys and indexes rendered only on failure.
struct Path {
  // Borrowed, not owned: the parent is a Path in a caller's stack frame, so a child must not
  // outlive the reader that made it.
  const Path* parent = nullptr;
  // A view into a key literal or into a key of the JSON object being walked, valid while that
  // object lives.
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;

  // The result points back at this object, so calling it on a temporary is sound only within the
  // same full expression.
  Path child(std::string_view k) const { return Path{this, k, 0, false}; }
  Path item(std::size_t i) const { return Path{this, {}, i, true}; }

  // Renders from the root down by asking the parent first. The chain root, "sessions", item 2,
  // "cores" gives "sessions[2].cores"; the root has neither key nor index and adds nothing.
  std::string text() const {
    std::string out = parent != nullptr ? parent->text() : std::string();
    if (is_index) {
      out += fmt::format("[{}]", index);
    } else if (!key.empty()) {
      // The dot only separates, so a path that starts with a key has none in front, and an index
      // is joined without one: "[0].pid" for a list at the root.
      if (!out.empty()) out += '.';
      out += key;
    }
    return out;
  }
};

// Carries the finished message out of any depth of nested readers. It stays inside this file:
// decode_node catches it, so callers get a returned failure and not this exception.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn lets value-returning readers end a branch with this call. The path is rendered
// here, while the stack frames that hold its links still exist.
[[noreturn]] void fail(const Path& path, std::string_view what) {
  const std::string where = path.text();
  // A failure at the root has no place to name, so the reason stands alone, as in "expected an
  // object, got null".
  throw Failed(where.empty() ? std::string(what) : where + ": " + std::string(what));
}

// The three number forms share one wording, because how the parser stored a number says nothing
// useful to the reader of the message.
std::string_view kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    default: return "an unreadable value";
  }
}

[[noreturn]] void wrong_type(const Json& v, const Path& path, std::string_view expected) {
  fail(path, fmt::format("expected {}, got {}", expected, kind_of(v)));
}

// Gives the width as it appears in failure texts. The 64-bit signed type reads "Int", without its
// width. A field of another integer type needs its own branch here.
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::int32_t>) return "Int32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "Int";
  if constexpr (std::is_same_v<I, std::uint8_t>) return "UInt8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "UInt16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "UInt32";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "UInt64";
}

// The parser stores a number in one of three forms, and each needs its own range check before the
// cast. A whole number written with a fraction or exponent is accepted: 1e3 and 1000.0 both read
// as 1000. Nothing is clamped or wrapped, so 256 for a UInt8 fails with "256 does not fit UInt8".
template <class I>
I read_int(const Json& v, const Path& path) {
  using L = std::numeric_limits<I>;
  const auto out_of_width = [&]() -> I {
    fail(path, fmt::format("{} does not fit {}", ondac::write_json_value(v), int_name<I>()));
  };
  switch (v.type()) {
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(L::max())) return out_of_width();
      return static_cast<I>(u);
    }
    case Json::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      // Signed and unsigned targets are checked apart because comparing a negative number with an
      // unsigned limit would convert it to a huge positive one.
      if constexpr (std::is_signed_v<I>) {
        if (i < static_cast<std::int64_t>(L::min()) || i > static_cast<std::int64_t>(L::max())) {
          return out_of_width();
        }
      } else {
        // The sign is tested first, so the cast to unsigned on the right sees only zero and above.
        // For a UInt32, -1 stops at the first test.
        if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(L::max())) {
          return out_of_width();
        }
      }
      return static_cast<I>(i);
    }
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // The finite test is needed beside the floor test, since infinity equals its own floor and
      // would pass as whole. 2.5 fails here, as its floor is 2.
      if (!std::isfinite(d) || std::floor(d) != d) {
        fail(path, fmt::format("{} is not a whole number", ondac::write_json_value(v)));
      }
      // Bounds as doubles: the largest 64-bit values are not exact, so compare with 2^63, 2^64.
      const double lo = static_cast<double>(L::min());
      // An exclusive upper limit, one above the largest value. For UInt8 it is 256, so 255.0
      // passes and 256.0 does not. The largest UInt64 as a double rounds up to 2^64, so an
      // inclusive test against it would let 2^64 through.
      const double hi = std::is_same_v<I, std::uint64_t>  ? 18446744073709551616.0
                        : std::is_same_v<I, std::int64_t> ? 9223372036854775808.0
                                                          : static_cast<double>(L::max()) + 1.0;
      // Must come before the cast: converting a double outside the target's range to an integer is
      // undefined behaviour in C++.
      if (d < lo || d >= hi) return out_of_width();
      return static_cast<I>(d);
    }
    default:
      wrong_type(v, path, "an integer");
  }
}

// Takes integer forms too, so 3 and 3.0 read alike. Integers beyond 2^53 may be rounded to the
// nearest double.
double read_double(const Json& v, const Path& path) {
  if (!v.is_number()) wrong_type(v, path, "a number");
  return v.get<double>();
}

float read_float(const Json& v, const Path& path) {
  const double d = read_double(v, path);
  // Only the magnitude is checked, as a double beyond the float range has no defined conversion:
  // 1e39 fails. A value inside the range is rounded to a nearby float without complaint, so 0.1
  // loses digits.
  if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
    fail(path, fmt::format("{} does not fit Float", ondac::write_json_value(v)));
  }
  return static_cast<float>(d);
}

// ---- the generic reader: one overload per field type ----

template <class T>
struct Tag {};

void read(const Json& v, const Path& p, std::string& out) {
  if (!v.is_string()) wrong_type(v, p, "a string");
  out = v.get_ref<const std::string&>();
}
// Strict on purpose of type: 0, 1 and "true" are all rejected, not converted.
void read(const Json& v, const Path& p, bool& out) {
  if (!v.is_boolean()) wrong_type(v, p, "true or false");
  out = v.get<bool>();
}
void read(const Json& v, const Path& p, double& out) { out = read_double(v, p); }
void read(const Json& v, const Path& p, float& out) { out = read_float(v, p); }
// C++ counts bool as an integral type, so it is excluded here and stays with its own overload,
// which refuses numbers.
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
void read(const Json& v, const Path& p, I& out) {
  out = read_int<I>(v, p);
}
template <ondac::NamedEnum E>
void read(const Json& v, const Path& p, E& out) {
  if (!v.is_string()) wrong_type(v, p, "a string");
  const auto& text = v.get_ref<const std::string&>();
  // The word is looked up among the names of E. There is no fallback value, so one unknown word
  // fails the whole record that holds it, even where the field is optional.
  const auto e = ondac::enum_from_name<E>(text);
  if (!e) fail(p, fmt::format("\"{}\" is not one of the known words", text));
  out = *e;
}

// Container and record readers call each other, so these are declared before Fields uses them. The
// record overloads further down need no such declaration: Path belongs to this namespace, so
// argument-dependent lookup finds them when the templates are instantiated.
template <class T>
void read(const Json& v, const Path& p, std::vector<T>& out);
template <class T>
void read(const Json& v, const Path& p, std::map<std::string, T>& out);

// Records: each lists its keys once.
class Fields {
 public:
  // Holds references only, so it must stay a local of the read call whose arguments it was given.
  // The object check comes first, so req and opt can look keys up without testing again. Keys that
  // no reader asks for are ignored.
  Fields(const Json& v, const Path& p) : v_(v), p_(p) {
    if (!v.is_object()) wrong_type(v, p, "an object");
  }
  // Missing and null are told apart only in the message; both fail. The key "pid" absent from the
  // third element of a root list gives "[2].pid: required key is missing".
  template <class T>
  void req(std::string_view key, T& out) {
    const Path p = p_.child(key);
    const auto it = v_.find(key);
    if (it == v_.end()) fail(p, "required key is missing");
    if (it->is_null()) fail(p, "required key is null");
    read(*it, p, out);
  }
  template <class T>
  void opt(std::string_view key, std::optional<T>& out) {
    const auto it = v_.find(key);
    // Missing and null both mean "no value" here. The reset keeps a record that already held
    // something from showing an old value.
    if (it == v_.end() || it->is_null()) {
      out.reset();
      return;
    }
    // Optional covers absence, not bad content: a present value of the wrong type still fails. The
    // child path is a temporary that lives until this call ends, which is as long as the reader
    // needs it.
    read(*it, p_.child(key), out.emplace());
  }
  const Json& value() const { return v_; }
  const Path& path() const { return p_; }

 private:
  const Json& v_;
  const Path& p_;
};

// Keeps the order of the array, and replaces whatever the vector held. An empty array gives an
// empty vector and is not a failure.
template <class T>
void read(const Json& v, const Path& p, std::vector<T>& out) {
  if (!v.is_array()) wrong_type(v, p, "an array");
  out.clear();
  out.reserve(v.size());
  std::size_t i = 0;
  for (const auto& e : v) {
    const Path ep = p.item(i++);
    // Tested before the element's own reader so that a hole in a list gets this message and its
    // index, whatever the element type.
    if (e.is_null()) fail(ep, "null where a value is required");
    // The element is built in place and then filled by reference; the reference stays valid
    // because nothing else is appended while it is being read.
    read(e, ep, out.emplace_back());
  }
}

// For objects whose keys are data, not fixed field names. The std::map sorts by key, so the order
// of the JSON object is not kept.
template <class T>
void read(const Json& v, const Path& p, std::map<std::string, T>& out) {
  if (!v.is_object()) wrong_type(v, p, "an object");
  out.clear();
  for (const auto& [key, e] : v.items()) {
    // Borrows the key for this round of the loop only, which covers the read of its value.
    const Path ep = p.child(key);
    if (e.is_null()) fail(ep, "null where a value is required");
    read(e, ep, out[key]);
  }
}

// ---- the records ----

void read(const Json& v, const Path& p, CodeIdentity& r) {
  // Record readers share this shape: check for an object, then fill the fields one by one. The
  // first line that fails ends the decode, so where several keys are bad the order of these lines
  // decides which one is reported.
  Fields f(v, p);
  f.opt("uid", r.uid);
  f.opt("signing", r.signing);
  f.opt("team_id", r.team_id);
}
void read(const Json& v, const Path& p, SampleStatus& r) {
  Fields f(v, p);
  f.opt("task", r.task);
  f.opt("network", r.network);
}
void read(const Json& v, const Path& p, ProcessLifecycle& r) {
  Fields f(v, p);
  f.req("first_seen", r.first_seen);
  f.req("last_seen", r.last_seen);
  f.req("peak_rss", r.peak_rss);
  f.opt("peak_phys_footprint", r.peak_phys_footprint);
  f.req("alive", r.alive);
  f.req("last_pid", r.last_pid);
}
void read(const Json& v, const Path& p, WakeupCounts& r) {
  Fields f(v, p);
  f.req("interrupt", r.interrupt);
  f.req("pkg_idle", r.pkg_idle);
}
void read(const Json& v, const Path& p, ProcessSample& r) {
  Fields f(v, p);
  f.req("pid", r.pid);
  f.req("name", r.name);
  // "class" is a reserved word in C++, so the field bears another name than its key.
  f.req("class", r.process_class);
  f.opt("ppid", r.ppid);
  f.opt("command", r.command);
  f.req("cpu_time_delta", r.cpu_time_delta);
  f.opt("exited_child_cpu_delta", r.exited_child_cpu_delta);
  f.req("disk_read_delta", r.disk_read_delta);
  f.req("disk_write_delta", r.disk_write_delta);
  f.req("net_io_delta", r.net_io_delta);
  f.req("mem_resident", r.mem_resident);
  f.opt("phys_footprint", r.phys_footprint);
  f.opt("peak_footprint", r.peak_footprint);
  f.opt("instructions", r.instructions);
  f.opt("cycles", r.cycles);
  f.opt("energy_nj", r.energy_nj);
  f.req("start_time", r.start_time);
  f.req("virtual_mem", r.virtual_mem);
  f.req("thread_count", r.thread_count);
  // The group may be absent, but once present its required keys count: a "lifecycle" without
  // "alive" fails the whole sample as "lifecycle.alive: required key is missing".
  f.opt("lifecycle", r.lifecycle);
  f.opt("interval_secs", r.interval_secs);
  f.opt("pageins_delta", r.pageins_delta);
  f.opt("wakeups", r.wakeups);
  f.opt("status", r.status);
  f.opt("identity", r.identity);
  f.opt("slowed", r.slowed);
  f.opt("paused", r.paused);
}
void read(const Json& v, const Path& p, EnergyScore& r) {
  Fields f(v, p);
  f.req("total", r.total);
  f.req("cpu_component", r.cpu_component);
  f.req("gpu_component", r.gpu_component);
  f.req("io_component", r.io_component);
  f.req("net_component", r.net_component);
  f.req("mem_component", r.mem_component);
  f.opt("energy_component", r.energy_component);
}
void read(const Json& v, const Path& p, ResourceReading& r) {
  Fields f(v, p);
  f.req("resource", r.resource);
  f.req("value", r.value);
  f.req("level", r.level);
}
void read(const Json& v, const Path& p, ProcessSeverity& r) {
  Fields f(v, p);
  f.req("level", r.level);
  f.opt("dominant", r.dominant);
  f.req("readings", r.readings);
}
void read(const Json& v, const Path& p, ScoredProcess& r) {
  Fields f(v, p);
  f.req("sample", r.sample);
  f.req("score", r.score);
  f.opt("severity", r.severity);
}
void read(const Json& v, const Path& p, ProcessView::Counts& r) {
  Fields f(v, p);
  f.req("total", r.total);
  f.req("normal", r.normal);
  f.req("warning", r.warning);
  f.req("critical", r.critical);
  f.req("apple", r.apple);
  f.req("third_party", r.third_party);
  f.req("ad_hoc", r.ad_hoc);
  // "unsigned" is a C++ keyword, hence the underscore in the field's name; the key has none.
  f.req("unsigned", r.unsigned_);
}
void read(const Json& v, const Path& p, ProcessView::Sums& r) {
  Fields f(v, p);
  f.req("disk_bytes_per_sec", r.disk_bytes_per_sec);
  f.req("net_bytes_per_sec", r.net_bytes_per_sec);
  f.req("watts", r.watts);
}
void read(const Json& v, const Path& p, ProcessView::DisplayName& r) {
  Fields f(v, p);
  f.req("name", r.name);
  f.req("display", r.display);
}
void read(const Json& v, const Path& p, ProcessView& r) {
  Fields f(v, p);
  f.req("observed_at", r.observed_at);
  f.req("total", r.total);
  f.req("matching", r.matching);
  // A nested object is read through its own Fields with a longer path, so a bad number inside it
  // is reported as "counts.apple" and not as "apple".
  f.req("counts", r.counts);
  f.req("sums", r.sums);
  f.req("rows", r.rows);
  f.req("extra", r.extra);
  f.req("names", r.names);
}
void read(const Json& v, const Path& p, MachineLoad& r) {
  Fields f(v, p);
  f.req("interval_secs", r.interval_secs);
  f.req("cores", r.cores);
  f.req("busy_cores", r.busy_cores);
  f.req("core_loads", r.core_loads);
}
void read(const Json& v, const Path& p, SystemState& r) {
  Fields f(v, p);
  f.req("total_ram", r.total_ram);
  f.req("available_ram", r.available_ram);
  f.opt("active_ram", r.active_ram);
  f.opt("wired_ram", r.wired_ram);
  f.opt("compressed_ram", r.compressed_ram);
  f.opt("purgeable_ram", r.purgeable_ram);
  f.req("swap_used", r.swap_used);
  f.req("swap_total", r.swap_total);
  f.req("load_avg", r.load_avg);
  f.req("thermal_state", r.thermal_state);
  f.opt("cpu_temp_celsius", r.cpu_temp_celsius);
  f.opt("gpu_utilization", r.gpu_utilization);
  f.opt("memory_pressure_level", r.memory_pressure_level);
  f.opt("logical_cores", r.logical_cores);
  f.opt("boot_time", r.boot_time);
  f.opt("disk_free", r.disk_free);
  f.opt("disk_total", r.disk_total);
  f.opt("net_in_per_sec", r.net_in_per_sec);
  f.opt("net_out_per_sec", r.net_out_per_sec);
  f.opt("cpu", r.cpu);
  f.req("timestamp", r.timestamp);
}
void read(const Json& v, const Path& p, BatteryState& r) {
  Fields f(v, p);
  f.req("current_capacity", r.current_capacity);
  f.req("max_capacity", r.max_capacity);
  f.req("voltage", r.voltage);
  f.req("amperage", r.amperage);
  f.req("is_charging", r.is_charging);
  f.req("external_connected", r.external_connected);
  f.opt("temperature", r.temperature);
  f.req("cycle_count", r.cycle_count);
  f.req("timestamp", r.timestamp);
}
void read(const Json& v, const Path& p, CpuBreakdown::App& r) {
  Fields f(v, p);
  f.req("name", r.name);
  f.req("cores", r.cores);
  f.req("processes", r.processes);
}
void read(const Json& v, const Path& p, CpuBreakdown& r) {
  Fields f(v, p);
  f.req("observed_at", r.observed_at);
  f.req("interval_secs", r.interval_secs);
  f.req("cores", r.cores);
  f.req("busy_cores", r.busy_cores);
  f.req("apps", r.apps);
  f.req("other_cores", r.other_cores);
  f.req("other_apps", r.other_apps);
  f.req("no_row_cores", r.no_row_cores);
}
void read(const Json& v, const Path& p, ConnectionSnapshot& r) {
  Fields f(v, p);
  f.req("pid", r.pid);
  f.req("process_name", r.process_name);
  f.req("remote_ip", r.remote_ip);
  f.req("remote_port", r.remote_port);
  f.req("local_port", r.local_port);
  f.req("protocol", r.protocol);
  f.req("state", r.state);
}
void read(const Json& v, const Path& p, ConnectionScan& r) {
  Fields f(v, p);
  f.opt("observed_at", r.observed_at);
  f.opt("pids_scanned", r.pids_scanned);
  f.opt("pids_failed", r.pids_failed);
  f.req("connections", r.connections);
}
void read(const Json& v, const Path& p, NewNetworkAlert& r) {
  Fields f(v, p);
  f.req("at", r.at);
  f.req("process", r.process);
  f.req("asn", r.asn);
  f.opt("org", r.org);
}
// Takes the caller's Fields instead of a value and path of its own, so the place is read from the
// same JSON object as the row around it. A bad "asn" is therefore reported as "asn", with no
// "place" step in the path.
void read_place(Fields& f, GeoPlace& r) {
  f.opt("scope", r.scope);
  f.opt("country", r.country);
  f.opt("asn", r.asn);
  f.opt("org", r.org);
  // The field is a plain bool, which opt cannot fill, so the value goes through a local optional.
  // Missing and null become false, while a value that is not a boolean still fails.
  std::optional<bool> cdn;
  f.opt("cdn", cdn);
  r.cdn = cdn.value_or(false);
}
void read(const Json& v, const Path& p, GeoPlace& r) {
  Fields f(v, p);
  read_place(f, r);
}
void read(const Json& v, const Path& p, HostTraffic& r) {
  Fields f(v, p);
  f.req("process", r.process);
  f.req("remote_ip", r.remote_ip);
  f.req("bytes_in", r.bytes_in);
  f.req("bytes_out", r.bytes_out);
  read_place(f, r.place);  // the place's keys stand beside the row's own
}
void read(const Json& v, const Path& p, EchoReply& r) {
  Fields f(v, p);
  f.req("from", r.from);
  f.req("rtt_ms", r.rtt_ms);
  f.req("icmp_type", r.icmp_type);
  f.req("icmp_code", r.icmp_code);
}
void read(const Json& v, const Path& p, DiagnoseEvent& r) {
  Fields f(v, p);
  // Only "event" and "run" are demanded. Whether the other keys suit the kind of event is not
  // checked here, so a caller must test each optional before using it.
  f.req("event", r.event);
  f.req("run", r.run);
  f.opt("target", r.target);
  f.opt("ip", r.ip);
  f.opt("interface", r.interface);
  f.opt("ttl", r.ttl);
  f.opt("probe", r.probe);
  f.opt("reply", r.reply);
  f.opt("seq", r.seq);
  f.opt("rtt_ms", r.rtt_ms);
  f.opt("reason", r.reason);
  f.opt("error", r.error);
}
void read(const Json& v, const Path& p, LeftBehindProcess& r) {
  Fields f(v, p);
  f.req("pid", r.pid);
  f.req("start_time", r.start_time);
  f.req("name", r.name);
  f.req("command", r.command);
  f.req("agent", r.agent);
  f.req("agent_pid", r.agent_pid);
  f.req("cpu_pct_of_core", r.cpu_pct_of_core);
  f.req("footprint_bytes", r.footprint_bytes);
}
void read(const Json& v, const Path& p, ParallelBuild& r) {
  Fields f(v, p);
  f.req("pid", r.pid);
  f.req("name", r.name);
  f.opt("cwd", r.cwd);
  f.req("compilers", r.compilers);
  f.req("active_secs", r.active_secs);
}
void read(const Json& v, const Path& p, ParallelBuildsWarning& r) {
  Fields f(v, p);
  f.req("since", r.since);
  f.req("builds", r.builds);
}
void read(const Json& v, const Path& p, NetworkHealth& r) {
  Fields f(v, p);
  // The daemon writes "status"; "state" is read where it is missing.
  if (const auto it = v.find("status"); it != v.end() && !it->is_null()) {
    // Chosen by presence alone: a "status" with an unaccepted value fails, even when a good
    // "state" stands beside it.
    f.req("status", r.state);
  } else {
    // Also the path taken when neither key has a value, so the failure then names "state", not
    // "status".
    f.req("state", r.state);
  }
  f.opt("reason", r.reason);
  f.opt("since", r.since);
}
void read(const Json& v, const Path& p, ProcessAlert& r) {
  Fields f(v, p);
  f.req("name", r.name);
  f.req("level", r.level);
  f.opt("dominant", r.dominant);
}
void read(const Json& v, const Path& p, Sampling& r) {
  Fields f(v, p);
  f.req("process_secs", r.process_secs);
  f.req("system_secs", r.system_secs);
  f.req("diagnostic_secs", r.diagnostic_secs);
}
void read(const Json& v, const Path& p, DamagedStore& r) {
  Fields f(v, p);
  f.req("reason", r.reason);
  f.req("kept_as", r.kept_as);
  f.req("at", r.at);
}
void read(const Json& v, const Path& p, StatusResponse::Collector& r) {
  Fields f(v, p);
  f.opt("network", r.network);
}
void read(const Json& v, const Path& p, StatusResponse& r) {
  Fields f(v, p);
  f.opt("version", r.version);
  f.opt("battery", r.battery);
  // This count and the uptime are the only required keys; a reply with just these two decodes. A
  // malformed optional part, such as a bad "sampling", still fails the whole status.
  f.req("process_count", r.process_count);
  f.req("uptime_secs", r.uptime_secs);
  f.opt("privileged", r.privileged);
  f.opt("severity_factors", r.severity_factors);
  f.opt("collector", r.collector);
  f.opt("last_new_network", r.last_new_network);
  f.opt("parallel_builds", r.parallel_builds);
  f.opt("process_alerts", r.process_alerts);
  f.opt("disk_io_bytes_per_sec", r.disk_io_bytes_per_sec);
  f.opt("sampling", r.sampling);
  f.opt("damaged_store", r.damaged_store);
}

// The readers of the history, path, recording and inspection records.
void read(const Json& v, const Path& p, HistoryPoint& r) {
  Fields f(v, p);
  f.req("timestamp", r.timestamp);
  f.req("avg_score", r.avg_score);
  f.req("max_score", r.max_score);
  f.req("resolution_secs", r.resolution_secs);
  f.opt("cpu_ns_per_sec", r.cpu_ns_per_sec);
  f.opt("io_bytes_per_sec", r.io_bytes_per_sec);
  f.opt("mem_resident", r.mem_resident);
  // A gauge may map to null: kept as a metric without a value.
  if (const auto it = v.find("gauges"); it != v.end() && !it->is_null()) {
    // Named, not a temporary, because the path of each gauge below links back to it. The general
    // map reader cannot serve here, as it refuses null values.
    const Path gp = p.child("gauges");
    if (!it->is_object()) wrong_type(*it, gp, "an object");
    // Made before the loop, so an empty "gauges" object gives an empty map, which stays distinct
    // from no map at all.
    auto& gauges = r.gauges.emplace();
    for (const auto& [key, e] : it->items()) {
      // The entry is created before the null test, so the metric's name survives without a number:
      // {"a": 5, "b": null} gives "a" with 5 and "b" with nothing.
      auto& value = gauges[key];
      if (!e.is_null()) value = read_int<std::uint64_t>(e, gp.child(key));
    }
  } else {
    // Missing and null both clear the map, as opt does for other fields.
    r.gauges.reset();
  }
}
void read(const Json& v, const Path& p, ProcessHistory& r) {
  Fields f(v, p);
  f.req("name", r.name);
  f.req("grouping", r.grouping);
  f.req("points", r.points);
}
void read(const Json& v, const Path& p, BatteryHistoryPoint& r) {
  Fields f(v, p);
  f.req("timestamp", r.timestamp);
  f.req("capacity_pct", r.capacity_pct);
  f.req("amperage", r.amperage);
  f.req("is_charging", r.is_charging);
}
void read(const Json& v, const Path& p, TopConsumerSeries& r) {
  Fields f(v, p);
  f.req("name", r.name);
  f.req("points", r.points);
  f.req("cores", r.cores);
  f.req("memory_bytes", r.memory_bytes);
}
void read(const Json& v, const Path& p, ClassBreakdown& r) {
  Fields f(v, p);
  f.req("class", r.class_label);
  f.req("total_score", r.total_score);
  f.req("process_count", r.process_count);
  f.opt("energy_watts", r.energy_watts);
}
void read(const Json& v, const Path& p, SystemResourcePoint& r) {
  Fields f(v, p);
  f.req("timestamp", r.timestamp);
  f.req("total_cpu_ns", r.total_cpu_ns);
  f.req("total_disk_read", r.total_disk_read);
  f.req("total_disk_write", r.total_disk_write);
  f.req("total_net_io", r.total_net_io);
  f.req("monitored_mem_avg", r.monitored_mem_avg);
  f.req("monitored_score_avg", r.monitored_score_avg);
  f.req("resolution_secs", r.resolution_secs);
}
void read(const Json& v, const Path& p, TopAtEntry& r) {
  Fields f(v, p);
  f.req("name", r.name);
  f.req("value", r.value);
}
void read(const Json& v, const Path& p, GeoLookupRow& r) {
  Fields f(v, p);
  f.req("ip", r.ip);
  read_place(f, r.place);  // the place's keys stand beside "ip"
}
void read(const Json& v, const Path& p, NetPaths::Tunnel& r) {
  Fields f(v, p);
  f.req("interface", r.interface);
  f.opt("service", r.service);
  f.req("addresses", r.addresses);
  f.req("mode", r.mode);
  f.req("networks", r.networks);
}
void read(const Json& v, const Path& p, NetPaths::TargetRoute& r) {
  Fields f(v, p);
  f.req("target", r.target);
  f.req("ip", r.ip);
  f.opt("interface", r.interface);
  f.opt("gateway", r.gateway);
  // Must be stated even when the optional interface and gateway are absent.
  f.req("tunnel", r.tunnel);
}
void read(const Json& v, const Path& p, NetPaths& r) {
  Fields f(v, p);
  f.req("tunnels", r.tunnels);
  f.opt("default_interface", r.default_interface);
  f.opt("target", r.target);
}
void read(const Json& v, const Path& p, DnsComparison::Result& r) {
  Fields f(v, p);
  f.req("address", r.address);
  f.req("label", r.label);
  f.req("scope", r.scope);
  f.req("domains", r.domains);
  f.opt("interface", r.interface);
  f.opt("gateway", r.gateway);
  f.req("tunnel", r.tunnel);
  f.req("outcome", r.outcome);
  // Absent and null are accepted whatever the outcome says; the two are not checked against each
  // other.
  f.opt("ms", r.ms);
  f.opt("detail", r.detail);
}
void read(const Json& v, const Path& p, DnsComparison& r) {
  Fields f(v, p);
  f.req("name", r.name);
  f.req("results", r.results);
}
void read(const Json& v, const Path& p, FullRecording& r) {
  Fields f(v, p);
  f.req("id", r.id);
  f.req("expires_at", r.expires_at);
  f.req("samples", r.samples);
  f.opt("bytes", r.bytes);
}
void read(const Json& v, const Path& p, RecordingCost& r) {
  Fields f(v, p);
  f.req("processes", r.processes);
  f.req("rows_per_hour", r.rows_per_hour);
  f.opt("bytes_per_row", r.bytes_per_row);
  f.opt("bytes_per_hour", r.bytes_per_hour);
}
void read(const Json& v, const Path& p, BuildWarningSettings& r) {
  Fields f(v, p);
  f.req("min_builds", r.min_builds);
  f.req("min_minutes", r.min_minutes);
}
void read(const Json& v, const Path& p, ProcessInspect::TaskCounters& r) {
  Fields f(v, p);
  f.req("context_switches", r.context_switches);
  f.req("faults", r.faults);
  f.req("cow_faults", r.cow_faults);
  f.req("syscalls_mach", r.syscalls_mach);
  f.req("syscalls_unix", r.syscalls_unix);
  f.req("messages_sent", r.messages_sent);
  f.req("messages_received", r.messages_received);
}
void read(const Json& v, const Path& p, ProcessInspect::Usage& r) {
  Fields f(v, p);
  f.req("user_time_ns", r.user_time_ns);
  f.req("system_time_ns", r.system_time_ns);
  f.req("phys_footprint", r.phys_footprint);
  f.req("lifetime_max_phys_footprint", r.lifetime_max_phys_footprint);
  f.req("mem_resident_bytes", r.mem_resident_bytes);
  f.req("virtual_mem_bytes", r.virtual_mem_bytes);
  f.req("thread_count", r.thread_count);
  f.req("running_threads", r.running_threads);
  f.req("open_fds", r.open_fds);
  f.req("ppid", r.ppid);
  f.req("pageins", r.pageins);
  // Required whatever "task_read_failed" says, so the sender must write the counters even when it
  // sets that flag; a null here fails the record.
  f.req("task", r.task);
  f.req("task_read_failed", r.task_read_failed);
}
void read(const Json& v, const Path& p, ProcessInspect::OpenFile& r) {
  Fields f(v, p);
  f.req("fd", r.fd);
  f.req("kind", r.kind);
  f.req("description", r.description);
}
void read(const Json& v, const Path& p, ProcessInspect& r) {
  Fields f(v, p);
  f.req("pid", r.pid);
  f.req("start_time", r.start_time);
  f.opt("started_at", r.started_at);
  f.req("usage", r.usage);
  f.req("files", r.files);
  f.req("files_truncated", r.files_truncated);
}
// The readers of the remedy, scan-correlation and session records.
void read(const Json& v, const Path& p, RemedySetting& r) {
  Fields f(v, p);
  f.req("enabled", r.enabled);
  f.req("cli", r.cli);
}
void read(const Json& v, const Path& p, RemedySettings& r) {
  Fields f(v, p);
  f.req("settings", r.settings);
  f.req("caller", r.caller);
}
void read(const Json& v, const Path& p, ScanCorrelation::Suspect& r) {
  Fields f(v, p);
  f.req("name", r.name);
  f.req("correlation", r.correlation);
  f.req("mean_disk_bytes_per_sec", r.mean_disk_bytes_per_sec);
}
void read(const Json& v, const Path& p, ScanCorrelation& r) {
  Fields f(v, p);
  f.req("bucket_secs", r.bucket_secs);
  f.req("scanners", r.scanners);
  f.req("scanner_cpu", r.scanner_cpu);
  f.req("suspects", r.suspects);
  f.req("note", r.note);
  f.opt("no_answer", r.no_answer);
}
void read(const Json& v, const Path& p, SessionProcess& r) {
  Fields f(v, p);
  f.req("name", r.name);
  f.req("cores", r.cores);
  f.req("memory_bytes", r.memory_bytes);
  // Required here, unlike the energy_watts of ClassBreakdown, so a missing or null figure fails
  // the whole reply and does not read as unmeasured.
  f.req("energy_watts", r.energy_watts);
}
void read(const Json& v, const Path& p, SessionRow& r) {
  Fields f(v, p);
  f.req("session", r.session);
  f.req("project", r.project);
  f.opt("agent", r.agent);
  f.req("started_by", r.started_by);
  f.req("cores", r.cores);
  f.req("memory_bytes", r.memory_bytes);
  f.req("energy_watts", r.energy_watts);
  f.req("processes", r.processes);
}
void read(const Json& v, const Path& p, SessionUsageReply& r) {
  Fields f(v, p);
  f.req("since", r.since);
  f.req("until", r.until);
  f.req("sessions", r.sessions);
}

// The one place where a thrown Failed becomes a returned failure. Other exceptions, such as
// running out of memory, pass through to the caller.
template <class T>
Decoded<T> decode_node(const Json& value) {
  try {
    // Value-initialised, so plain numbers start at zero. On failure this half-filled record is
    // dropped; callers get either a complete record or an error.
    T out{};
    // The root path is a temporary that lives until read returns, long enough for every child that
    // links to it.
    read(value, Path{}, out);
    return out;
  } catch (const Failed& e) {
    return ondac::Failure{DecodeError{e.what()}};
  }
}

template <class T>
Decoded<T> decode_text(std::string_view json) {
  auto parsed = ondac::read_json(json);
  // The prefix tells broken syntax apart from well-formed JSON of the wrong shape, whose message
  // starts with a path or an expectation.
  if (!parsed.ok()) return ondac::Failure{DecodeError{"not JSON: " + parsed.error().message}};
  // The parsed tree must live through this call, since paths and string references point into it.
  // The record copies its strings, so it may outlive both the tree and the text.
  return decode_node<T>(*parsed);
}

}  // namespace

// For a value that has already been parsed; it skips the parsing step and so cannot give the "not
// JSON" failure.
template <class T>
Decoded<T> decode_value(const Json& value) {
  return decode_node<T>(value);
}

template <class T>
Decoded<T> decode(std::string_view json) {
  return decode_text<T>(json);
}

// The root must be an array, and one bad element fails the whole list: no partial result is
// returned.
template <class T>
Decoded<std::vector<T>> decode_list(std::string_view json) {
  return decode_text<std::vector<T>>(json);
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here. For each type the macro emits its name, spelled as written in the list, and
// the three decoders.
#define ONDARA_RECORD(T)                                                \
  template <>                                                           \
  std::string_view record_name<T>() {                                   \
    return #T;                                                          \
  }                                                                     \
  template Decoded<T> decode<T>(std::string_view);                      \
  template Decoded<T> decode_value<T>(const Json&);                     \
  template Decoded<std::vector<T>> decode_list<T>(std::string_view);

// Each type may stand here once, as a second line would define its record_name again. Types met
// only inside other records, such as WakeupCounts, need a read overload but no line here.
ONDARA_RECORD(CodeIdentity)
ONDARA_RECORD(ProcessSample)
ONDARA_RECORD(EnergyScore)
ONDARA_RECORD(ResourceReading)
ONDARA_RECORD(ProcessSeverity)
ONDARA_RECORD(ScoredProcess)
ONDARA_RECORD(ProcessView)
ONDARA_RECORD(MachineLoad)
ONDARA_RECORD(SystemState)
ONDARA_RECORD(BatteryState)
ONDARA_RECORD(CpuBreakdown)
ONDARA_RECORD(ConnectionSnapshot)
ONDARA_RECORD(ConnectionScan)
ONDARA_RECORD(NewNetworkAlert)
ONDARA_RECORD(GeoPlace)
ONDARA_RECORD(HostTraffic)
ONDARA_RECORD(EchoReply)
ONDARA_RECORD(DiagnoseEvent)
ONDARA_RECORD(LeftBehindProcess)
ONDARA_RECORD(ParallelBuild)
ONDARA_RECORD(ParallelBuildsWarning)
ONDARA_RECORD(NetworkHealth)
ONDARA_RECORD(ProcessAlert)
ONDARA_RECORD(Sampling)
ONDARA_RECORD(DamagedStore)
ONDARA_RECORD(StatusResponse)
// The history, path, recording and inspection records.
ONDARA_RECORD(HistoryPoint)
ONDARA_RECORD(ProcessHistory)
ONDARA_RECORD(BatteryHistoryPoint)
ONDARA_RECORD(TopConsumerSeries)
ONDARA_RECORD(ClassBreakdown)
ONDARA_RECORD(SystemResourcePoint)
ONDARA_RECORD(TopAtEntry)
ONDARA_RECORD(GeoLookupRow)
ONDARA_RECORD(NetPaths)
ONDARA_RECORD(DnsComparison)
ONDARA_RECORD(FullRecording)
ONDARA_RECORD(RecordingCost)
ONDARA_RECORD(BuildWarningSettings)
ONDARA_RECORD(ProcessInspect)
// The remedy, scan-correlation and session records.
ONDARA_RECORD(RemedySetting)
ONDARA_RECORD(RemedySettings)
ONDARA_RECORD(ScanCorrelation)
ONDARA_RECORD(SessionProcess)
ONDARA_RECORD(SessionRow)
ONDARA_RECORD(SessionUsageReply)

#undef ONDARA_RECORD

}  // namespace ondara::model
