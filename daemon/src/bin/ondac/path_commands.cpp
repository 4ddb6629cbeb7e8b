/*
 * Sends path requests to the daemon and turns its replies into lines of text, keeping the raw JSON
 * as the data. dns and vpn make one call and format one reply. trace starts a run and then reads
 * notifications from the same connection until the run ends. Each builds its text with a line feed
 * after every line and trims the end before returning, because the entry adds the last one.
 */
#include "ondac/path_commands.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ondac::cli::path {

namespace {

// Text of nothing but whitespace has no last character to keep and is erased from position 0.
std::string path_trimmed(std::string text) {
  const auto end = text.find_last_not_of(" \t\n\r\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Writes the member as JSON, so a string keeps its quotes and a missing member prints as null.
std::string path_text(const Json& value, std::string_view key) { return json_text(member(value, key)); }

// Prints a string without quotes; numbers and other types become "?", as a missing member does.
std::string path_string_or_question(const Json& value, std::string_view key) {
  return string_or(member(value, key), "?");
}

}  // namespace

// 12.34 gives "12.3 ms". The star stands for a missing time, so an absent answer cannot be taken
// for 0.0 ms.
std::string ms(const Json& value) {
  const auto number = number_of(value);
  if (!number) return "*";
  return fixed(*number, 1) + " ms";
}

Result<Output, CliError> dns(Client& client, const std::optional<std::string>& name) {
  Json params = Json::object();
  // The key is sent even without a name, with null as its value.
  params["name"] = name ? Json(*name) : Json(nullptr);
  auto reply = client.call("CompareDns", params);
  if (!reply.ok()) return Failure{std::move(reply).error()};
  const Json& result = reply.value();
  std::string text = fmt::format("query: {}\n", path_text(result, "name"));
  const Json& results = member(result, "results");
  if (results.is_array()) {
    for (const Json& r : results) {
      // The widths are minimums: a longer address pushes the rest of its line to the right and is
      // not cut. A missing detail leaves a trailing space on the line.
      text += fmt::format("{} {} {} via {} {} {} {}\n", pad_right(path_string_or_question(r, "address"), 17),
                          pad_right(path_string_or_question(r, "label"), 12),
                          pad_right(path_string_or_question(r, "scope"), 12),
                          pad_right(path_string_or_question(r, "interface"), 8),
                          pad_right(path_string_or_question(r, "outcome"), 9), ms(member(r, "ms")),
                          string_or(member(r, "detail"), ""));
    }
  }
  Output out;
  out.text = path_trimmed(std::move(text));
  out.data = result;
  out.command = "dns";
  return out;
}

Result<Output, CliError> vpn(Client& client, const std::optional<std::string>& target) {
  Json params = Json::object();
  params["target"] = target ? Json(*target) : Json(nullptr);
  auto reply = client.call("GetNetworkPaths", params);
  if (!reply.ok()) return Failure{std::move(reply).error()};
  const Json& result = reply.value();
  std::string text = fmt::format("default route: {}\n", path_text(result, "default_interface"));
  const Json& tunnels = member(result, "tunnels");
  if (tunnels.is_array()) {
    for (const Json& t : tunnels) {
      text += fmt::format("{} {} {} tunnel {}\n", path_text(t, "interface"), path_text(t, "service"),
                          path_text(t, "mode"), path_text(t, "networks"));
    }
  }
  const Json& to = member(result, "target");
  // The target line appears only when the reply carries a target; a missing member and an explicit
  // null are treated alike.
  if (!to.is_null()) {
    text += fmt::format("{} ({}) via {} gateway {}\n", path_text(to, "target"), path_text(to, "ip"),
                        path_text(to, "interface"), path_text(to, "gateway"));
  }
  Output out;
  out.text = path_trimmed(std::move(text));
  out.data = result;
  out.command = "vpn";
  return out;
}

Result<Output, CliError> trace(Client& client, const std::string& target, std::chrono::milliseconds silence) {
  Json params = Json::object();
  params["target"] = target;
  params["run"] = 1;
  auto started = client.call("StartDiagnose", params);
  if (!started.ok()) return Failure{std::move(started).error()};
  // The new limit is set after StartDiagnose has been answered, so it governs the notifications
  // and not that first call. It bounds the silence between messages, not the length of the run.
  auto timeout = client.set_read_timeout(silence);
  if (!timeout.ok()) return Failure{std::move(timeout).error()};
  Json events = Json::array();
  std::string text;
  // Left by an error from the connection or by the closing event. A failure anywhere in the loop
  // discards the lines and events gathered so far.
  for (;;) {
    auto message = client.read_message();
    if (!message.ok()) return Failure{std::move(message).error()};
    const Json& m = message.value();
    const Json& method = member(m, "method");
    // Other messages on the connection are skipped and do not enter the data.
    if (!method.is_string() || method.get<std::string>() != "DiagnoseEvent") continue;
    const Json& params_of = member(m, "params");
    const Json& event = member(params_of, "event");
    // A missing or non-string event becomes an empty kind and so falls into the last branch.
    const std::string kind = event.is_string() ? event.get<std::string>() : std::string();
    if (kind == "resolved") {
      text += fmt::format("{} ({}) via {}\n", path_text(params_of, "target"), path_text(params_of, "ip"),
                          path_text(params_of, "interface"));
    } else if (kind == "ping") {
      text += fmt::format("ping {} {}\n", pad_left(path_text(params_of, "seq"), 2), ms(member(params_of, "rtt_ms")));
    } else if (kind == "hop") {
      const Json& reply = member(params_of, "reply");
      text += fmt::format("hop {}.{} {} {} type {} code {}\n", pad_left(path_text(params_of, "ttl"), 2),
                          path_text(params_of, "probe"), path_text(reply, "from"), ms(member(reply, "rtt_ms")),
                          path_text(reply, "icmp_type"), path_text(reply, "icmp_code"));
    } else {
      // Every kind not named above is taken as the end of the run. A new progress event therefore
      // needs its own branch, or it would end the trace here, with an internal error if it carries
      // no known reason.
      text += fmt::format("done: {} {}\n", path_text(params_of, "reason"), path_text(params_of, "error"));
      // Stored here because the break below skips the push at the end of the loop; the closing
      // event is thus listed once.
      events.push_back(params_of);
      const Json& reason = member(params_of, "reason");
      const std::string why = reason.is_string() ? reason.get<std::string>() : std::string();
      // The three reasons part into three outcomes: "failed" means the daemon has no result to
      // give, "stopped" that the run was cut off, and "finished" leads on to the output.
      if (why == "failed") {
        const Json& error = member(params_of, "error");
        return Failure{unavailable_data(fmt::format("trace to {} failed: {}", target,
                                               error.is_string() ? error.get<std::string>() : json_text(error)))};
      }
      if (why == "stopped") return Failure{transport("the daemon stopped the trace run")};
      if (why != "finished") {
        return Failure{internal(fmt::format("the trace run ended without a known reason: {}", json_text(reason)))};
      }
      break;
    }
    events.push_back(params_of);
  }
  Output out;
  out.text = path_trimmed(std::move(text));
  out.data = std::move(events);
  out.command = "trace";
  return out;
}

}  // namespace ondac::cli::path
