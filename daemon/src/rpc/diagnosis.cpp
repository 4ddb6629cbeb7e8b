/*
 * Turns the latest process list and system state into a ranked set of causes, written as JSON.
 * Process readings that are not normal are first sorted into one list per resource. Those lists,
 * together with the thermal state, the kernel memory pressure and the GPU load, then become Cause
 * values. The causes are ordered by level and kind, cut to five and written out beside notes on
 * what could not be read. Nothing is stored between calls.
 */
#include "rpc/diagnosis.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/json_value.hpp"
#include "lib/jsonrpc.hpp"
#include "monitor/agents.hpp"
#include "rpc/context.hpp"
#include "rpc/params.hpp"
#include "rpc/process_view.hpp"
#include "spine/state.hpp"

namespace ondac::daemon::rpc {
namespace diagnosis {
namespace {

// The kinds of cause, in their tie-break order.
enum class Kind : std::uint8_t { Thermal, Memory, Cpu, Gpu, Disk, Energy, Wakeups, Network };
// Indexed by the numeric value of Kind, so the names must stay in the enum's order; a kind added
// to only one of the two would mislabel causes.
constexpr std::array<std::string_view, 8> kKindNames{"thermal", "memory", "cpu",     "gpu",
                                                     "disk",    "energy", "wakeups", "network"};

// One process in a cause's list. The group is a view, not a copy, so a Consumer must not outlive
// the text its agent name points to.
struct Consumer {
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string name;
  double value = 0;
  Level level = Level::Normal;
  std::optional<std::string_view> group;
};

struct Cause {
  Kind kind = Kind::Cpu;
  Level level = Level::Warning;
  std::string summary;
  std::string unit;
  std::vector<Consumer> consumers;
  Json evidence = Json::object();
};

// Higher level first, then the higher value (total order), then the lower pid.
bool worse(const Consumer& a, const Consumer& b) {
  if (a.level != b.level) return a.level > b.level;
  // Plain comparison of doubles gives no consistent order once a NaN is present, and sorting
  // requires one, so the values are compared through their keys.
  const auto va = process_view::total_order_key(a.value);
  const auto vb = process_view::total_order_key(b.value);
  if (va != vb) return va > vb;
  return a.pid < b.pid;
}

// A value written with no decimal places (halves to even).
std::string whole(double value) { return fmt::format("{:.0f}", value); }

std::string_view plural(std::size_t n) { return n == 1 ? "" : "es"; }

Json consumer_json(const Consumer& c) {
  Json out = Json::object();
  out["pid"] = c.pid;
  out["start_time"] = c.start_time;
  out["name"] = c.name;
  out["value"] = c.value;
  out["level"] = name_of(c.level);
  out["group"] = c.group ? Json(std::string(*c.group)) : Json(nullptr);
  return out;
}

std::vector<Consumer> first_three(std::vector<Consumer> list) {
  if (list.size() > 3) list.resize(3);
  return list;
}

struct ThresholdText {
  Resource resource;
  Kind kind;
  std::string_view label;
  std::string_view unit;
};

// Memory has no row because its processes are joined with the kernel pressure in a cause of their
// own. Row order does not show in the answer, since the causes are sorted later and no kind
// appears twice.
constexpr std::array<ThresholdText, 5> kThresholdTexts{{
    {Resource::Cpu, Kind::Cpu, "CPU", "% of one core"},
    {Resource::Disk, Kind::Disk, "disk", "bytes/s"},
    {Resource::Energy, Kind::Energy, "energy", "W"},
    {Resource::Wakeups, Kind::Wakeups, "wakeup", "wakeups/s"},
    {Resource::Network, Kind::Network, "network", "bytes/s"},
}};

}  // namespace

Json diagnosis(const DaemonState& state) {
  const auto& processes = state.processes.list();
  const SystemState& system = state.system;

  // The agent whose session holds each pid; a later session wins.
  std::unordered_map<std::int32_t, std::string_view> groups;
  // Kept in a local until the function ends: the views in groups, and later in the consumers, may
  // point into these sessions.
  const auto sessions = monitor::agents::sessions(processes);
  for (const auto& session : sessions) {
    // A session without an agent name must not overwrite the name an earlier one gave to the same
    // pid.
    if (session.agent.empty()) continue;
    for (const auto pid : session.members) groups[pid] = session.agent;
  }
  auto group_of = [&](std::int32_t pid) -> std::optional<std::string_view> {
    const auto found = groups.find(pid);
    if (found == groups.end()) return std::nullopt;
    return found->second;
  };

  // The processes past a threshold, per resource, worst first.
  std::array<std::vector<Consumer>, 6> by_resource;
  for (const auto& p : processes) {
    for (const auto& reading : p.severity.readings) {
      if (reading.level == Level::Normal) continue;
      const auto r = static_cast<std::size_t>(reading.resource);
      if (r >= by_resource.size()) continue;
      by_resource[r].push_back(
          {p.sample.pid, p.sample.start_time, p.sample.name, reading.value, reading.level, group_of(p.sample.pid)});
    }
  }
  // Later code takes front() as the worst reading and the first three as the ones to show, so this
  // must come before the causes are built.
  for (auto& list : by_resource) std::stable_sort(list.begin(), list.end(), worse);

  std::vector<Cause> causes;

  // Other thermal states, Unknown included, give no cause. Serious counts as a warning. No process
  // is blamed for heat, so consumers and unit stay empty.
  if (system.thermal_state == ThermalState::Serious || system.thermal_state == ThermalState::Critical) {
    Cause cause;
    cause.kind = Kind::Thermal;
    cause.level = system.thermal_state == ThermalState::Critical ? Level::Critical : Level::Warning;
    cause.summary = fmt::format("thermal state {}: Linux slows the CPU down", name_of(system.thermal_state));
    cause.evidence["thermal_state"] = name_of(system.thermal_state);
    cause.evidence["cpu_temp_celsius"] =
        system.cpu_temp_celsius ? Json(*system.cpu_temp_celsius) : Json(nullptr);
    causes.push_back(std::move(cause));
  }

  {
    auto& memory = by_resource[static_cast<std::size_t>(Resource::Memory)];
    const std::size_t n = memory.size();
    std::optional<std::pair<Level, std::string_view>> pressure;
    // Values other than 2 and 4, or a missing one, leave the pressure unset; processes past the
    // threshold can still make the cause alone.
    if (system.memory_pressure_level == 2) pressure.emplace(Level::Warning, "warning");
    if (system.memory_pressure_level == 4) pressure.emplace(Level::Critical, "critical");
    Level level = Level::Normal;
    if (pressure) level = pressure->first;
    // The worse of the two signals wins: pressure 2 with a critical process at the front gives a
    // critical cause.
    if (!memory.empty()) level = std::max(level, memory.front().level);
    if (level != Level::Normal) {
      Cause cause;
      cause.kind = Kind::Memory;
      cause.level = level;
      std::vector<std::string> parts;
      if (pressure) parts.push_back(fmt::format("kernel memory pressure {}", pressure->second));
      if (n > 0) parts.push_back(fmt::format("{} process{} past the memory threshold", n, plural(n)));
      for (const auto& part : parts) {
        if (!cause.summary.empty()) cause.summary += "; ";
        cause.summary += part;
      }
      cause.unit = "bytes";
      cause.consumers = first_three(memory);
      cause.evidence["memory_pressure_level"] =
          system.memory_pressure_level ? Json(*system.memory_pressure_level) : Json(nullptr);
      cause.evidence["swap_used_bytes"] = system.swap_used;
      cause.evidence["compressed_bytes"] = system.compressed_ram;
      cause.evidence["processes_past_threshold"] = n;
      causes.push_back(std::move(cause));
    }
  }

  // The utilization is a fraction: 0.95 is past the 0.9 limit and is shown as "GPU 95% busy". A
  // missing value gives no cause.
  if (system.gpu_utilization && *system.gpu_utilization >= 0.9f) {
    const float utilization = *system.gpu_utilization;
    Cause cause;
    cause.kind = Kind::Gpu;
    cause.level = Level::Warning;
    cause.summary = fmt::format("GPU {}% busy", whole(static_cast<double>(utilization * 100.0f)));
    cause.unit = "% GPU time";
    std::vector<Consumer> gpu;
    for (const auto& p : processes) {
      const auto& s = p.sample;
      // The negated test skips a NaN interval along with zero and negative ones, before the
      // division below.
      if (s.status.gpu != MetricStatus::Measured || !(s.interval_secs > 0)) continue;
      // GPU nanoseconds per second of interval, as a percentage: 500,000,000 ns over 2 s is 0.25 s
      // per second, so 25.
      const double percent = static_cast<double>(s.gpu_time_delta) / s.interval_secs / 1e9 * 100.0;
      if (!(percent > 0)) continue;
      // No threshold per process applies here: any positive share is listed, at the same level, so
      // the order rests on value and pid.
      gpu.push_back({s.pid, s.start_time, s.name, percent, Level::Warning, group_of(s.pid)});
    }
    std::stable_sort(gpu.begin(), gpu.end(), worse);
    cause.consumers = first_three(std::move(gpu));
    cause.evidence["gpu_utilization"] = static_cast<double>(utilization);
    causes.push_back(std::move(cause));
  }

  for (const auto& text : kThresholdTexts) {
    const auto& list = by_resource[static_cast<std::size_t>(text.resource)];
    if (list.empty()) continue;
    const Consumer& worst = list.front();
    Cause cause;
    cause.kind = text.kind;
    cause.level = worst.level;
    cause.summary = fmt::format("{} process{} past the {} threshold; highest: {} at {} {}", list.size(),
                                plural(list.size()), text.label, worst.name, whole(worst.value), text.unit);
    cause.unit = text.unit;
    cause.consumers = first_three(list);
    cause.evidence["processes_past_threshold"] = list.size();
    causes.push_back(std::move(cause));
  }

  // At most one cause exists per kind, so level and kind settle the order: a critical disk cause
  // precedes a thermal warning, while at equal level the thermal one comes first.
  std::stable_sort(causes.begin(), causes.end(), [](const Cause& a, const Cause& b) {
    if (a.level != b.level) return a.level > b.level;
    return a.kind < b.kind;
  });
  // Up to eight can arise, one per kind; the least severe fall off here, last kinds first.
  if (causes.size() > 5) causes.resize(5);

  Json limitations = Json::array();
  limitations.push_back("A cause is a reading past its threshold: evidence, not proof of why the machine is slow.");
  limitations.push_back("Process readings are smoothed over about a minute.");
  if (!state.privileged) {
    limitations.push_back(
        "Limited mode: other users' processes have no disk, network or wake-up readings, so those never "
        "make them a cause.");
  }
  if (system.timestamp == 0) limitations.push_back("No system reading yet: memory, thermal and GPU are unknown.");
  if (system.thermal_state == ThermalState::Unknown) limitations.push_back("The thermal state could not be read.");
  if (!system.memory_pressure_level) {
    limitations.push_back("The kernel memory pressure level could not be read.");
  }
  if (!system.gpu_utilization) limitations.push_back("System GPU utilization is unavailable.");

  Json out = Json::object();
  out["observed_at"] = system.timestamp;
  Json cause_list = Json::array();
  for (const auto& cause : causes) {
    Json c = Json::object();
    c["kind"] = kKindNames[static_cast<std::size_t>(cause.kind)];
    c["level"] = name_of(cause.level);
    c["summary"] = cause.summary;
    c["unit"] = cause.unit;
    Json consumers = Json::array();
    for (const auto& consumer : cause.consumers) consumers.push_back(consumer_json(consumer));
    c["consumers"] = std::move(consumers);
    c["evidence"] = cause.evidence;
    cause_list.push_back(std::move(c));
  }
  out["causes"] = std::move(cause_list);
  out["limitations"] = std::move(limitations);
  return out;
}

}  // namespace diagnosis

asio::awaitable<JsonRpcResponse> get_diagnosis(ConnectionContext& context, const JsonRpcRequest& request) {
  auto& shared = *context.services->state;
  // The lock is held until the reply has been built, so the process list cannot change while the
  // causes are drawn from it.
  auto guard = co_await shared.lock.read();
  co_return serialize_ok(diagnosis::diagnosis(shared.state), request.id);
}

}  // namespace ondac::daemon::rpc
