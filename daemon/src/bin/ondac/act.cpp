/*
 * Turns three daemon calls, ApplyAction, GetActionLog and GetActionSettings, into text for the
 * command line. Each function sends its request through the Client, hands a failure back
 * unchanged, and otherwise picks the display fields out of the JSON reply with member, string_or
 * and json_text. The whole reply then travels in the Output beside the text, moved there once the
 * text no longer needs it.
 */
#include "ondac/act.hpp"

#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace ondac::cli::act {
namespace {

std::string act_trim_end(std::string text) {
  // With nothing but white space the search gives npos and the whole string goes; otherwise "ab\n"
  // finds b at 1 and erases from 2.
  const auto end = text.find_last_not_of(" \t\n\r\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

Output act_output(std::string text, Json data, std::string command) {
  Output out;
  out.text = std::move(text);
  out.data = std::move(data);
  out.command = std::move(command);
  return out;
}

}  // namespace

Result<Output, CliError> act(Client& client, std::string_view action, std::optional<std::int32_t> pid,
                             std::optional<std::uint64_t> start_time) {
  Json params = Json::object();
  params["action"] = action;
  // The pid and start time travel as a pair, since a pid can be reused and the start time tells
  // the two processes apart. If either is absent, neither is sent.
  if (pid && start_time) {
    params["pid"] = *pid;
    params["start_time"] = *start_time;
  }
  auto result = client.call("ApplyAction", params);
  if (!result.ok()) return Failure{std::move(result).error()};
  const Json& name = member(*result, "name");
  const std::string shown = name.is_string() ? commands::escape_controls(name.get<std::string>()) : "";
  const std::string outcome = string_or(member(*result, "outcome"), "?");
  const Json& detail = member(*result, "detail");
  std::string detail_part;
  if (detail.is_string() && !detail.get<std::string>().empty()) detail_part = " (" + detail.get<std::string>() + ")";
  // shown, outcome and detail_part are strings of their own, because arguments may be evaluated in
  // any order and the reply may already be moved from when the text is formatted.
  return act_output(fmt::format("{} {}: {}{}", action, shown, outcome, detail_part), std::move(*result), "act");
}

Result<Output, CliError> log(Client& client, std::uint32_t limit) {
  Json params = Json::object();
  params["limit"] = limit;
  auto result = client.call("GetActionLog", params);
  if (!result.ok()) return Failure{std::move(result).error()};
  std::string text;
  if (result->is_array()) {
    for (const Json& entry : *result) {
      const Json& at = member(entry, "at");
      const Json& name = member(entry, "name");
      const Json& pid = member(entry, "pid");
      std::string target;
      // nlohmann counts unsigned values as integers too, so one above the int64 maximum needs its
      // own test; such an entry is listed without name and pid.
      const bool pid_fits = pid.is_number_integer() &&
                            !(pid.is_number_unsigned() &&
                              pid.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
      if (name.is_string() && pid_fits) {
        target = fmt::format(" {} (pid {})", commands::escape_controls(name.get<std::string>()), json_text(pid));
      }
      const Json& detail = member(entry, "detail");
      // A burst of the same refusal is one entry that counts its attempts.
      const Json& attempts = member(entry, "attempts");
      std::string outcome = string_or(member(entry, "outcome"), "?");
      // A count of 3 adds " (3 attempts)"; a count of 1, or none, leaves the outcome bare.
      if (attempts.is_number_unsigned() && attempts.get<std::uint64_t>() > 1) {
        outcome += fmt::format(" ({} attempts)", attempts.get<std::uint64_t>());
      }
      text += fmt::format("{}  {}{}  by {} (uid {})  {}  {}\n", json_text(at), string_or(member(entry, "action"), "?"),
                          target, string_or(member(entry, "caller"), "?"), json_text(member(entry, "caller_uid")),
                          outcome,
                          detail.is_string() ? commands::escape_controls(detail.get<std::string>()) : "");
    }
  }
  return act_output(act_trim_end(std::move(text)), std::move(*result), "actions log");
}

Result<Output, CliError> settings(Client& client) {
  auto result = client.call("GetActionSettings", Json::object());
  if (!result.ok()) return Failure{std::move(result).error()};
  std::string text = fmt::format("this caller: {}\n", string_or(member(*result, "caller"), "?"));
  const Json& kinds = member(*result, "settings");
  if (kinds.is_object()) {
    // nlohmann's objects iterate in ascending byte order of their keys.
    for (const auto& [key, setting] : kinds.items()) {
      // Comparing with Json(true) makes a null or non-boolean field count as off, where get<bool>
      // would throw.
      const bool on = member(setting, "enabled") == Json(true);
      const bool cli = member(setting, "cli") == Json(true);
      text += fmt::format("{:<12} {}  {}\n", key, on ? "on " : "off", cli ? "CLI allowed" : "app only");
    }
  }
  return act_output(act_trim_end(std::move(text)), std::move(*result), "actions settings");
}

}  // namespace ondac::cli::act
