/*
 * Carries out the sampling, restart, watch and record subcommands by calling the daemon and
 * shaping its replies. Each command builds its parameters, hands a failed call's error back as it
 * is, and otherwise returns an Output with text to read, JSON data and the command's name. A full
 * recording is simply a watch whose target kind is "all", so record starts, finds and stops it
 * through the same watch calls as the other commands. Numbers whose type matters are read through
 * watch_unsigned and watch_signed, which answer none instead of throwing on a value of another
 * type.
 */
#include "ondac/watch_commands.hpp"

#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ondac/record.hpp"

namespace ondac::cli::commands {
namespace {

// Used by `record --all` when no duration was given: one hour.
constexpr std::uint64_t kRecordDefaultSecs = 3600;

// A non-negative integer may be stored as signed or unsigned, and both are accepted; negative
// numbers, fractions and other types give none. The unsigned test comes first because
// is_number_integer also holds for unsigned values, and one above 2^63 - 1 would not survive being
// read as signed.
std::optional<std::uint64_t> watch_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

// The counterpart of watch_unsigned: an unsigned value above 2^63 - 1 gives none rather than
// wrapping to a negative number.
std::optional<std::int64_t> watch_signed(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

Output watch_output(std::string text, Json data, std::string command) {
  Output out;
  out.text = std::move(text);
  out.data = std::move(data);
  out.command = std::move(command);
  return out;
}

std::string watch_trim_end(std::string s) {
  const auto end = s.find_last_not_of(" \t\n\r\f\v");
  // A string of nothing but blanks has no last character to keep and becomes empty.
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

// A kind other than "all" and "group" is described as a single run, by pid and start time.
std::string watch_target_text(const Json& target) {
  const Json& kind = member(target, "kind");
  if (kind == "all") return "every process";
  if (kind == "group") return fmt::format("name {}", json_text(member(target, "name")));
  return fmt::format("pid {} start_time {}", json_text(member(target, "pid")),
                     json_text(member(target, "start_time")));
}

// The first watch of the list whose target kind is "all".
const Json* watch_full_recording(const Json& list) {
  // The result points into `list`, so the list must outlive it. A reply that is not an array
  // counts as having no recording.
  if (!list.is_array()) return nullptr;
  for (const auto& w : list) {
    if (member(member(w, "target"), "kind") == "all") return &w;
  }
  return nullptr;
}

}  // namespace

// SetSampling answers with the periods themselves, while GetStatus holds them under "sampling";
// both end up in `view`, so one check serves reading and changing.
Result<Output, CliError> sampling(Client& client, const SamplingCmd& cmd) {
  Json view;
  if (cmd.process || cmd.system) {
    Json params = Json::object();
    if (cmd.process) params["process_secs"] = *cmd.process;
    if (cmd.system) params["system_secs"] = *cmd.system;
    auto reply = client.call("SetSampling", params);
    if (!reply.ok()) return Failure{reply.error()};
    view = std::move(reply).value();
  } else {
    auto reply = client.call("GetStatus", Json::object());
    if (!reply.ok()) return Failure{reply.error()};
    // A copy, because `reply` ends with this branch.
    view = member(reply.value(), "sampling");
  }
  std::uint64_t values[3] = {0, 0, 0};
  const char* keys[3] = {"process_secs", "system_secs", "diagnostic_secs"};
  for (int i = 0; i < 3; ++i) {
    const auto v = watch_unsigned(member(view, keys[i]));
    // All three periods are required, even when only one was to be changed.
    if (!v)
      return Failure{internal(fmt::format("the daemon's sampling reply has no '{}'", keys[i]))};
    values[i] = *v;
  }
  const auto [process, system, diagnostic] = values;
  // Only the periods that were given are compared. If 5 was asked for and the daemon answers 10,
  // the command fails instead of printing a period the user did not choose.
  if ((cmd.process && *cmd.process != process) || (cmd.system && *cmd.system != system)) {
    return Failure{internal(fmt::format(
        "the daemon answered processes every {} s and system every {} s, not what was requested",
        process, system))};
  }
  Json data = Json::object();
  data["process_secs"] = process;
  data["system_secs"] = system;
  data["diagnostic_secs"] = diagnostic;
  return watch_output(
      fmt::format("sampling: processes every {} s ({} s while a window is open or the CLI "
                  "investigates), system state every {} s",
                  process, diagnostic, system),
      std::move(data), "sampling");
}

Result<Output, CliError> restart(Client& client) {
  auto reply = client.call("Restart", Json::object());
  if (!reply.ok()) return Failure{reply.error()};
  // Only the boolean true confirms; an absent key, a string or a number does not.
  if (member(reply.value(), "restarting") != Json(true)) {
    return Failure{internal("the daemon's restart reply does not confirm a restart")};
  }
  Json data = Json::object();
  data["restarting"] = true;
  return watch_output("daemon restarting", std::move(data), "restart");
}

// Options that were not given are left out of the parameters rather than sent as null, so the
// daemon can tell them from given ones.
Result<Output, CliError> watch_add(Client& client, const WatchAdd& cmd) {
  Json params = Json::object();
  if (cmd.name) params["name"] = *cmd.name;
  if (cmd.pid) params["pid"] = *cmd.pid;
  if (cmd.start_time) params["start_time"] = *cmd.start_time;
  if (cmd.ttl) params["ttl_secs"] = *cmd.ttl;
  auto reply = client.call("AddWatch", params);
  if (!reply.ok()) return Failure{reply.error()};
  const Json& watch = reply.value();
  std::string text = fmt::format("watch {} until {}", json_text(member(watch, "id")),
                                 json_text(member(watch, "expires_at")));
  return watch_output(std::move(text), watch, "watch add");
}

Result<Output, CliError> watch_remove(Client& client, std::int64_t id) {
  Json params = Json::object();
  params["id"] = id;
  auto reply = client.call("RemoveWatch", params);
  if (!reply.ok()) return Failure{reply.error()};
  // The text names the id that was asked for; the reply itself is passed on as data.
  return watch_output(fmt::format("removed watch {}", id), std::move(reply).value(),
                      "watch remove");
}

Result<Output, CliError> watch_list(Client& client) {
  auto reply = client.call("ListWatches", Json::object());
  if (!reply.ok()) return Failure{reply.error()};
  const Json& list = reply.value();
  std::string text;
  if (list.is_array()) {
    for (const auto& w : list) {
      // The line feed goes before each line but the first, so the text ends without one.
      if (!text.empty()) text += '\n';
      text += watch_trim_end(fmt::format(
          "{}  {}  expires {}  samples {}  last {}", pad_left(json_text(member(w, "id")), 3),
          watch_target_text(member(w, "target")), json_text(member(w, "expires_at")),
          json_text(member(w, "samples")), or_dash(member(w, "last_sample_at"))));
    }
  }
  if (text.empty()) text = "no active watches";
  Json data = Json::object();
  data["watches"] = list;
  return watch_output(std::move(text), std::move(data), "watch list");
}

// `all` is looked at first, then `stop`; with neither, the command only reports and changes
// nothing.
Result<Output, CliError> record(Client& client, const RecordCmd& cmd) {
  if (cmd.all) {
    // The cost is asked for before the watch is added, so a failure here leaves no recording
    // running.
    auto cost = client.call("GetRecordingCost", Json::object());
    if (!cost.ok()) return Failure{cost.error()};
    Json params = Json::object();
    params["all"] = true;
    params["ttl_secs"] = cmd.duration.value_or(kRecordDefaultSecs);
    auto watch = client.call("AddWatch", params);
    if (!watch.ok()) return Failure{watch.error()};
    // The text must be built before the two replies are moved into `data` below.
    std::string text = fmt::format("full recording until {}, cost {}",
                                   json_text(member(watch.value(), "expires_at")),
                                   record::render_cost(cost.value()));
    Json data = Json::object();
    data["watch"] = std::move(watch).value();
    data["cost"] = std::move(cost).value();
    return watch_output(std::move(text), std::move(data), "record");
  }

  auto listed = client.call("ListWatches", Json::object());
  if (!listed.ok()) return Failure{listed.error()};
  // Points into `listed`, which therefore has to stay unmoved until the end of the function.
  const Json* running = watch_full_recording(listed.value());

  if (cmd.stop) {
    // Having nothing to stop is a successful answer, with "running" false and no "stopped" key.
    const auto id = running ? watch_signed(member(*running, "id")) : std::nullopt;
    if (!id) {
      Json data = Json::object();
      data["running"] = false;
      return watch_output("no full recording is running", std::move(data), "record");
    }
    Json params = Json::object();
    params["id"] = *id;
    auto removed = client.call("RemoveWatch", params);
    if (!removed.ok()) return Failure{removed.error()};
    Json data = Json::object();
    data["running"] = false;
    data["stopped"] = *id;
    return watch_output("full recording stopped", std::move(data), "record");
  }

  if (running) {
    const std::uint64_t until = watch_unsigned(member(*running, "expires_at")).value_or(0);
    const std::uint64_t now = now_epoch();
    // The comparison keeps the unsigned subtraction from wrapping once the expiry has passed. With
    // until 1000 and now 940, 60 seconds are left, shown as "1m 00s"; with now 1010 it is 0.
    std::string text = fmt::format("full recording until {} ({} left), {} rows", until,
                                   record::left_text(until > now ? until - now : 0),
                                   json_text(member(*running, "samples")));
    // The size is added only when the watch carries a readable byte count.
    if (const auto bytes = watch_unsigned(member(*running, "bytes"))) {
      text += fmt::format(", about {}", record::size_text(*bytes));
    }
    Json data = Json::object();
    data["running"] = true;
    data["watch"] = *running;
    return watch_output(std::move(text), std::move(data), "record");
  }
  // Nothing is running, so the report gives what a recording would cost, without starting one.
  auto cost = client.call("GetRecordingCost", Json::object());
  if (!cost.ok()) return Failure{cost.error()};
  std::string text = fmt::format("no full recording is running; one would cost {}",
                                 record::render_cost(cost.value()));
  Json data = Json::object();
  data["running"] = false;
  data["cost"] = std::move(cost).value();
  return watch_output(std::move(text), std::move(data), "record");
}

// The first watch that covers the process decides. A caller without a pid, start time or boot
// session can still match a full recording or a group, but not an instance watch.
bool is_watched(const Json& watches, const std::string& name, std::optional<std::int32_t> pid,
                std::optional<std::uint64_t> start_time,
                const std::optional<std::string>& boot_session) {
  if (!watches.is_array()) return false;
  for (const auto& w : watches) {
    const Json& target = member(w, "target");
    const Json& kind = member(target, "kind");
    if (!kind.is_string()) continue;
    if (kind == "all") return true;
    if (kind == "group") {
      const Json& n = member(target, "name");
      if (n.is_string() && n.get_ref<const std::string&>() == name) return true;
      continue;
    }
    if (kind == "instance") {
      // The boot session is compared first, since a pid and start time identify a run only within
      // one boot.
      const Json& boot = member(target, "boot_session");
      if (!boot_session || !boot.is_string() ||
          boot.get_ref<const std::string&>() != *boot_session) {
        continue;
      }
      // Read as 64 bits and compared with the wider type, so a target pid beyond 32 bits cannot
      // match by truncation.
      const auto target_pid = watch_signed(member(target, "pid"));
      if (!pid || !target_pid || *target_pid != *pid) continue;
      const auto target_start = watch_unsigned(member(target, "start_time"));
      if (!start_time || !target_start || *target_start != *start_time) continue;
      return true;
    }
  }
  return false;
}

}  // namespace ondac::cli::commands
