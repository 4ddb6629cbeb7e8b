// platform: the readings of this machine, one command per provider operation, as JSON.

#include <array>
#include <charconv>
#include <chrono>
#include <thread>
#include <cstring>
#include <iostream>
#include <string>

#include "commands.hpp"
#include "lib/json_sink.hpp"
#include "lib/json_value.hpp"
#include "lib/system.hpp"
#include "macos/battery.hpp"
#include "macos/args.hpp"
#include "macos/connection.hpp"
#include "macos/cwd.hpp"
#include "macos/files.hpp"
#include "macos/process.hpp"
#include "macos/system.hpp"
#include "sys/sensors.hpp"
#include "traits.hpp"

namespace ondac::dev {
namespace {

using platform::MacOSProcessProvider;
using platform::PlatformError;

// Handlers here ask a platform library for one kind of reading and print it to stdout, mostly as
// JSON, while diagnostics go to stderr. The exit status is 0 for a reading, 1 when it could not be
// taken and 2 for bad arguments. A handler builds its own provider, so no measurement state
// carries over from one command to another. The table at the end ties command names to handlers,
// and a static Registrar copies it into the shared registry before main looks anything up.
int fail(const PlatformError& e) {
  std::cerr << "ondac-dev platform: " << e.text() << '\n';
  return 1;
}

// Accepts exactly one argument that is a decimal number from its first character to its last. For
// "12x" from_chars stops at the x, so ptr differs from the end and the text is refused; an empty
// string or a number too large for 32 bits sets ec instead. The message is already printed when
// this returns false, so callers just return 2.
bool pid_argument(std::span<char* const> args, std::int32_t& pid) {
  if (args.size() != 1) {
    std::cerr << "ondac-dev platform: expected one PID\n";
    return false;
  }
  const char* text = args[0];
  const auto len = std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, text + len, pid);
  if (ec != std::errc() || ptr != text + len) {
    std::cerr << "ondac-dev platform: not a pid: " << text << '\n';
    return false;
  }
  return true;
}

void print(const Json& value) { std::cout << write_json_value(value) << '\n'; }

// Plain counters are copied as they are, while the nested values (qos, wakeups, child, task) go
// through the library's to_json_value. A field added to RUsageInfo does not show up in the output
// until it gets a line here.
Json rusage_json(const RUsageInfo& r) {
  Json j = Json::object();
  j["path"] = r.path;
  j["name"] = r.name;
  j["user_time_ns"] = r.user_time_ns;
  j["system_time_ns"] = r.system_time_ns;
  j["disk_read_bytes"] = r.disk_read_bytes;
  j["disk_write_bytes"] = r.disk_write_bytes;
  j["net_bytes"] = r.net_bytes;
  j["mem_resident"] = r.mem_resident;
  j["start_abstime"] = r.start_abstime;
  // The start time is optional; writing null keeps the key present, so a reader can tell an
  // unknown start from a renamed field.
  j["unix_start_time"] = r.unix_start_time ? Json(*r.unix_start_time) : Json(nullptr);
  j["virtual_mem"] = r.virtual_mem;
  j["phys_footprint"] = r.phys_footprint;
  j["peak_footprint"] = r.peak_footprint;
  j["instructions"] = r.instructions;
  j["cycles"] = r.cycles;
  j["energy_nj"] = r.energy_nj;
  j["gpu_time_ns"] = r.gpu_time_ns;
  j["qos"] = to_json_value(r.qos);
  j["wakeups"] = to_json_value(r.wakeups);
  j["child"] = to_json_value(r.child);
  j["pageins"] = r.pageins;
  j["logical_writes"] = r.logical_writes;
  j["interval_max_phys_footprint"] = r.interval_max_phys_footprint;
  j["task"] = to_json_value(r.task);
  j["thread_count"] = r.thread_count;
  j["ppid"] = r.ppid;
  j["running_threads"] = r.running_threads;
  j["priority"] = r.priority;
  j["task_unavailable"] = r.task_unavailable;
  j["gpu_unavailable"] = r.gpu_unavailable;
  j["net_unavailable"] = r.net_unavailable;
  j["slowed"] = r.slowed;
  j["paused"] = r.paused;
  return j;
}

int pids(std::span<char* const>) {
  MacOSProcessProvider provider;
  auto list = provider.list_pids();
  if (!list) return fail(list.error());
  print(Json(*list));
  return 0;
}

// The handlers that take a PID share this shape: status 2 before any provider is built if the
// argument is bad, status 1 through fail if the provider reports an error, otherwise JSON and 0.
int rusage(std::span<char* const> args) {
  std::int32_t pid = 0;
  if (!pid_argument(args, pid)) return 2;
  MacOSProcessProvider provider;
  auto r = provider.process_rusage(pid);
  if (!r) return fail(r.error());
  print(rusage_json(*r));
  return 0;
}

int threads(std::span<char* const> args) {
  std::int32_t pid = 0;
  if (!pid_argument(args, pid)) return 2;
  MacOSProcessProvider provider;
  auto list = provider.process_threads(pid);
  if (!list) return fail(list.error());
  print(to_json_value(*list));
  return 0;
}

int files(std::span<char* const> args) {
  std::int32_t pid = 0;
  if (!pid_argument(args, pid)) return 2;
  MacOSProcessProvider provider;
  // The listing is asked for with a descriptor limit, whereas the fds command passes none, so the
  // length of this list and that count need not agree.
  auto list = provider.open_files(pid, platform::files::kDescriptorLimit);
  if (!list) return fail(list.error());
  print(to_json_value(*list));
  return 0;
}

int fds(std::span<char* const> args) {
  std::int32_t pid = 0;
  if (!pid_argument(args, pid)) return 2;
  MacOSProcessProvider provider;
  auto count = provider.open_fd_count(pid);
  if (!count) return fail(count.error());
  print(Json{{"pid", pid}, {"open_fd_count", *count}});
  return 0;
}

// Builds the objects by hand so that protocol and state appear as words from name_of, not as enum
// numbers. A process without connections gives an empty array and status 0.
int connections(std::span<char* const> args) {
  std::int32_t pid = 0;
  if (!pid_argument(args, pid)) return 2;
  platform::MacOSConnectionProvider provider;
  auto list = provider.process_connections(pid);
  if (!list) return fail(list.error());
  Json out = Json::array();
  for (const auto& c : *list) {
    out.push_back(Json{{"remote_ip", c.remote_ip},
                       {"remote_port", c.remote_port},
                       {"local_port", c.local_port},
                       {"protocol", std::string(name_of(c.protocol))},
                       {"state", std::string(name_of(c.state))}});
  }
  print(out);
  return 0;
}

int identity(std::span<char* const> args) {
  std::int32_t pid = 0;
  if (!pid_argument(args, pid)) return 2;
  MacOSProcessProvider provider;
  auto id = provider.code_identity(pid);
  if (!id) return fail(id.error());
  print(to_json_value(*id));
  return 0;
}

// process_args reports no reason when it has no result, so there is nothing to hand to fail. The
// command prints null and still returns 0; a script has to look at the output, not the status.
int arguments(std::span<char* const> args) {
  std::int32_t pid = 0;
  if (!pid_argument(args, pid)) return 2;
  auto list = platform::args::process_args(pid);
  print(list ? Json(*list) : Json(nullptr));
  return 0;
}

// Follows the same convention as the args command: null with status 0 when the directory is not
// available.
int working_directory(std::span<char* const> args) {
  std::int32_t pid = 0;
  if (!pid_argument(args, pid)) return 2;
  auto dir = platform::cwd::process_cwd(pid);
  print(dir ? Json(*dir) : Json(nullptr));
  return 0;
}

// Shared by the machine total and the per-processor entries, so both have the same keys and can be
// compared field by field.
Json ticks_json(const platform::CpuTicks& t) {
  return Json{{"user", t.user}, {"system", t.system}, {"idle", t.idle}, {"nice", t.nice}, {"cpus", t.cpus}};
}

// The total and the per-processor counters come from two calls, one after the other. The counters
// keep running in between, so the sum over the processors can be slightly ahead of the total.
int ticks(std::span<char* const>) {
  MacOSProcessProvider provider;
  auto total = provider.host_cpu_ticks();
  if (!total) return fail(total.error());
  auto cores = provider.host_core_ticks();
  if (!cores) return fail(cores.error());
  Json per_core = Json::array();
  for (const auto& c : *cores) per_core.push_back(ticks_json(c));
  print(Json{{"host_cpu_ticks", ticks_json(*total)},
             {"host_core_ticks", per_core},
             {"now_abstime", provider.now_abstime() ? Json(*provider.now_abstime()) : Json(nullptr)}});
  return 0;
}

int gpu(std::span<char* const>) {
  MacOSProcessProvider provider;
  auto map = provider.gpu_time_by_pid();
  if (!map) return fail(map.error());
  Json out = Json::object();
  // JSON object keys are strings, so pid 42 becomes the key "42".
  for (const auto& [pid, ns] : *map) out[std::to_string(pid)] = ns;
  print(out);
  return 0;
}

// Has no failing path: it reports what is missing as data and returns 0 even if the traffic feed
// is in trouble. The health is read right after the provider is built, without the wait that
// net-health makes, so a first query may still be under way.
int capabilities(std::span<char* const>) {
  MacOSProcessProvider provider;
  const auto caps = provider.capabilities();
  const auto health = provider.net_health();
  Json missing = Json::array();
  for (auto name : platform::not_measured(caps)) missing.push_back(std::string(name));
  print(Json{{"capabilities", to_json_value(caps)},
             {"not_measured", missing},
             {"net_health", Json{{"state", std::string(health.word())}, {"reason", health.reason}}}});
  return 0;
}

// Reads the sensors, then the state twice a second apart: the first reading has no network rates
// by design, the second shows them.
int system_state(std::span<char* const>) {
  // One provider serves both readings, because rates need the earlier reading to compare with. A
  // new provider for the second call would make that one a first reading again.
  platform::MacOSSystemProvider provider;
  provider.read_sensors();
  auto first = provider.get_system_state();
  // The first state is checked only for failure and never printed; the output is the second state
  // alone.
  if (!first) return fail(first.error());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  provider.read_sensors();
  auto second = provider.get_system_state();
  if (!second) return fail(second.error());
  std::cout << to_json_text(*second) << '\n';
  return 0;
}

// The chosen temperature sensors with their readings, and what read_sensors keeps.
int sensors(std::span<char* const>) {
  const auto roots = sys::Roots::live();
  Json clusters = Json::array();
  // Goes through the candidate clusters in the order the library returns them and prints one entry
  // for each, so the position in the output matches the position in the candidate list.
  for (const auto& cluster : sys::cpu_sensor_candidates(roots)) {
    std::vector<platform::SmcReading> readings;
    for (const auto& key : cluster) {
      // A sensor that gives no value is skipped, so a cluster can be described with fewer readings
      // than it has keys, or with none at all.
      if (auto t = sys::read_sensor(key, false)) readings.push_back({key.key, *t});
    }
    clusters.push_back(platform::describe_smc_readings(readings));
  }
  const auto zone = sys::cpu_thermal_zone(roots);
  // The kept values come from a separate provider that does its own sensor pass. Printed beside
  // the raw clusters, they show what the provider made of the sensors, though the two passes
  // happen at slightly different moments.
  platform::MacOSSystemProvider provider;
  provider.read_sensors();
  auto state = provider.get_system_state();
  if (!state) return fail(state.error());
  print(Json{{"clusters", clusters},
             {"thermal_zone", zone ? Json(zone->key) : Json(nullptr)},
             {"cpu_temp_celsius", state->cpu_temp_celsius ? Json(*state->cpu_temp_celsius) : Json(nullptr)},
             {"gpu_utilization",
              state->gpu_utilization ? Json(static_cast<double>(*state->gpu_utilization)) : Json(nullptr)}});
  return 0;
}

// [--root DIR]: the battery of this machine, or of a tree laid out as /sys below DIR.
int battery(std::span<char* const> args) {
  sys::Roots roots = sys::Roots::live();
  // The option counts only as exactly two arguments. A lone --root, or anything after DIR, falls
  // through to the usage message and status 2.
  if (args.size() == 2 && std::string_view(args[0]) == "--root") {
    roots = sys::Roots::fixture(args[1]);
  } else if (!args.empty()) {
    std::cerr << "ondac-dev platform: expected nothing or --root DIR\n";
    return 2;
  }
  platform::MacOSBatteryProvider provider(roots);
  auto state = provider.get_battery_state();
  if (!state) return fail(state.error());
  std::cout << to_json_text(*state) << '\n';
  return 0;
}

// [--every S --count N]: cumulative traffic bytes per process, read N times S seconds apart (1 and 1
// when not given). Each reading answers the query made after the one before, as the sampler does;
// connections that existed when the command started count only their later bytes.
int netstat(std::span<char* const> args) {
  double every = 1;
  std::uint32_t count = 1;
  // Arguments are taken in pairs of flag and value. With `--every 5 --count` the second pair has
  // no value, so value is null and the usage message follows. A repeated flag overwrites the
  // earlier one.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string_view flag = args[i];
    const char* value = i + 1 < args.size() ? args[i + 1] : nullptr;
    const auto len = value ? std::strlen(value) : 0;
    bool ok = value != nullptr;
    if (ok && flag == "--every") {
      auto [ptr, ec] = std::from_chars(value, value + len, every);
      // from_chars also reads "nan" and "inf" as doubles; the range test refuses both, since
      // comparisons with NaN are false and infinity exceeds 3600. That keeps the sleep below
      // finite.
      ok = ec == std::errc() && ptr == value + len && every >= 0 && every <= 3600;
    } else if (ok && flag == "--count") {
      auto [ptr, ec] = std::from_chars(value, value + len, count);
      // Zero is refused because the loop would then take no reading. A minus sign is not accepted
      // when parsing into an unsigned type, so "-1" fails as well.
      ok = ec == std::errc() && ptr == value + len && count > 0;
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "ondac-dev platform: expected [--every SECONDS] [--count N]\n";
      return 2;
    }
  }
  MacOSProcessProvider provider;  // starts the measurement and its first query
  // Checked before the first sleep, so a measurement that cannot run ends the command at once and
  // not after a long interval.
  if (provider.net_health().kind == platform::NetHealth::Kind::Unavailable) {
    std::cerr << "ondac-dev platform: traffic measurement unavailable: " << provider.net_health().reason << '\n';
    return 1;
  }
  bool any = false;
  for (std::uint32_t i = 1; i <= count; ++i) {
    // The sleep comes before the reading to give the pending query time to finish. With --every 5
    // --count 3 the readings come about 5, 10 and 15 seconds after the start.
    std::this_thread::sleep_for(std::chrono::duration<double>(every));
    auto bytes = provider.net_bytes_by_pid();
    // Must follow the read above: this starts the query whose answer the next round collects. It
    // runs before the error check, so a failed reading still leaves a query for the next round.
    provider.net_prefetch();
    if (!bytes) {
      // A failed reading becomes a numbered line on stdout and the loop goes on, so the sequence
      // of readings has no gaps.
      print(Json{{"reading", i}, {"error", bytes.error().text()}});
      continue;
    }
    any = true;
    Json by_pid = Json::object();
    for (const auto& [pid, total] : *bytes) by_pid[std::to_string(pid)] = total;
    print(Json{{"reading", i}, {"bytes_by_pid", by_pid}});
  }
  // One good reading is enough for success: with three readings of which two fail the status is 0,
  // and it is 1 only if all fail.
  return any ? 0 : 1;
}

// The traffic measurement's health after its first query had a second to complete.
int net_health(std::span<char* const>) {
  MacOSProcessProvider provider;
  // Waits only if there is something to wait for; an unavailable measurement is reported
  // immediately.
  if (provider.net_health().kind != platform::NetHealth::Kind::Unavailable) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Read again after the wait, since the value tested above predates the first query's result.
  const auto health = provider.net_health();
  print(Json{{"state", std::string(health.word())}, {"reason", health.reason}});
  // The JSON is printed in every case, but only Ok gives status 0, so a script can test the status
  // alone.
  return health.kind == platform::NetHealth::Kind::Ok ? 0 : 1;
}

// Prints the bare identifier, not JSON, so a shell can capture it directly.
int boot_session(std::span<char* const>) {
  auto id = platform::boot_session_uuid();
  if (!id) {
    std::cerr << "ondac-dev platform: the boot session cannot be read\n";
    return 1;
  }
  std::cout << *id << '\n';
  return 0;
}

// The string views point at literals, which live as long as the program, so the copies in the
// registry stay valid. The second field is what the user types and may differ from the function's
// name, as with "cwd" and working_directory.
constexpr std::array kPlatform{
    Command{"platform", "pids", "list the pids of all processes (kernel threads left out)", pids},
    Command{"platform", "rusage", "PID: one counter reading of a process", rusage},
    Command{"platform", "threads", "PID: the threads of a process", threads},
    Command{"platform", "files", "PID: the open descriptors of a process, one line each", files},
    Command{"platform", "fds", "PID: the number of open descriptors", fds},
    Command{"platform", "connections", "PID: the connected sockets of a process", connections},
    Command{"platform", "identity", "PID: the owner (and code signature) of a process", identity},
    Command{"platform", "args", "PID: the argument vector of a process", arguments},
    Command{"platform", "cwd", "PID: the working directory of a process", working_directory},
    Command{"platform", "ticks", "processor tick counters, machine total and per processor", ticks},
    Command{"platform", "gpu", "cumulative GPU time per process", gpu},
    Command{"platform", "system", "machine state, read twice a second apart after the sensors", system_state},
    Command{"platform", "sensors", "the temperature sensors chosen, their readings and the kept values", sensors},
    Command{"platform", "battery", "[--root DIR]: the battery state", battery},
    Command{"platform", "netstat", "[--every S --count N]: traffic bytes per process, read N times", netstat},
    Command{"platform", "net-health", "the state of the per-process traffic measurement", net_health},
    Command{"platform", "boot-session", "the kernel's identifier of this boot", boot_session},
    Command{"platform", "capabilities", "what this platform does not measure, and the traffic feed's state", capabilities},
};

// Constructing this object is what makes the group known to main; nothing else refers to it.
const Registrar kPlatformRegistered{kPlatform};

}  // namespace
}  // namespace ondac::dev
