/*
 * Collects the daemon's answers about one process into a single DigestInputs, has digest::build
 * turn them into JSON, and renders the text from that JSON, so text and data rest on the same
 * facts. The calls run one after another, and the first failure ends the command, except that a
 * missing live process is tolerated. Replies about the process and the system pass through the
 * readers, which reject an unexpected shape; the few fields taken from the status are read
 * leniently instead.
 */
#include "ondac/why.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ondac/commands.hpp"
#include "ondac/digest.hpp"
#include "ondac/readers.hpp"
#include "ondac/watch_commands.hpp"

namespace ondac::cli::commands {
namespace {

// Keeps the reader's own text, which tells what did not fit.
CliError why_unexpected_shape(const readers::ReadError& error) {
  return internal("the daemon's answer has an unexpected shape: " + error.text);
}

std::string why_string_or_question(const Json& value) { return string_or(value, "?"); }

std::string why_string_or_empty(const Json& value) { return string_or(value, ""); }

// Returns a reference obtained through `v`, so `v` must outlive its use.
const Json& why_at(const Json& v, std::string_view a, std::string_view b) {
  return member(member(v, a), b);
}

}  // namespace

Result<Output, CliError> why(Client& client, const Selector& selector, WindowArg window) {
  digest::DigestInputs inputs;
  inputs.window = window;

  Json detail_params = Json::object();
  detail_params["name"] = selector.name;
  // The pid is sent here even without a start time; the run it names is checked against the
  // selector once the reply is in.
  if (selector.pid) detail_params["pid"] = *selector.pid;
  auto detail = client.call("GetProcessDetail", detail_params);
  if (!detail.ok()) {
    // Only UnavailableData means that there is no live process to show. It leaves inputs.live
    // unset, while other errors, such as a failed connection, must not pass for a process that has
    // ended.
    if (detail.error().kind != CliErrorKind::UnavailableData) return Failure{detail.error()};
  } else {
    const Json& process = member(*detail, "process");
    // A sample of another run is dropped without an error, so its figures do not mix with the
    // history of the run asked for.
    if (check_run(member(process, "sample"), selector.start_time).ok()) {
      auto live = readers::read_scored_process(process);
      if (!live.ok()) return Failure{why_unexpected_shape(live.error())};
      inputs.live = std::move(live).value();
    }
  }

  Json history_params = Json::object();
  history_params["name"] = selector.name;
  history_params["window"] = std::string(time_window_name(window));
  // A pid can be reused within the window, so it narrows the history only together with its start
  // time. Otherwise the request goes by name and window alone.
  if (selector.pid && selector.start_time) {
    history_params["pid"] = *selector.pid;
    history_params["start_time"] = *selector.start_time;
  }
  auto history_reply = client.call("GetProcessHistory", history_params);
  if (!history_reply.ok()) return Failure{history_reply.error()};
  auto history = readers::read_process_history(*history_reply);
  if (!history.ok()) return Failure{why_unexpected_shape(history.error())};
  inputs.history = std::move(history).value();

  auto system_reply = client.call("GetSystemState", Json::object());
  if (!system_reply.ok()) return Failure{system_reply.error()};
  auto system = readers::read_system_state(*system_reply);
  if (!system.ok()) return Failure{why_unexpected_shape(system.error())};
  inputs.system = std::move(system).value();

  auto status = client.call("GetStatus", Json::object());
  if (!status.ok()) return Failure{status.error()};
  auto watches = client.call("ListWatches", Json::object());
  if (!watches.ok()) return Failure{watches.error()};

  // Read once, after the last reply, and handed over as an input.
  inputs.now = now_epoch();
  const Json& boot = member(*status, "boot_session");
  // Without a boot session, is_watched matches no instance watch, but a full recording or a group
  // still counts.
  const std::optional<std::string> boot_session =
      boot.is_string() ? std::optional<std::string>(boot.get<std::string>()) : std::nullopt;
  inputs.watched =
      is_watched(*watches, selector.name, selector.pid, selector.start_time, boot_session);
  const Json& stale = why_at(*status, "collector", "stale");
  // An absent or non-boolean value counts as not stale.
  inputs.stale = stale.is_boolean() && stale.get<bool>();

  Output out;
  out.data = digest::build(inputs);
  // Rendered from out.data, which must therefore be set first.
  out.text = render_digest(out.data);
  out.command = "why";
  return out;
}

std::string render_digest(const Json& d) {
  std::string text;
  // The name is chosen by whoever runs the process and may hold line feeds or terminal sequences,
  // hence escape_controls before it is printed.
  text += fmt::format("{} ({}), window {} ({} points, resolution {}s)\n",
                      escape_controls(why_string_or_question(why_at(d, "target", "name"))),
                      why_string_or_question(why_at(d, "target", "grouping")),
                      why_string_or_question(why_at(d, "window", "name")),
                      json_text(why_at(d, "coverage", "points")),
                      or_dash(why_at(d, "coverage", "resolution_secs")));
  const Json& observed = member(d, "observed");
  const Json& cpu = member(observed, "cpu");
  // The cpu and memory lines appear even when nothing was observed, with or_dash standing in for
  // the figures.
  text += fmt::format("cpu: peak {} ns/s at {}, mean {} ns/s\n",
                      or_dash(member(cpu, "peak_ns_per_sec")), or_dash(member(cpu, "peak_at")),
                      or_dash(member(cpu, "mean_ns_per_sec")));
  const Json& memory = member(observed, "memory");
  text += fmt::format("memory: mean resident {} -> {}, peak {}; footprint peak {} at {}\n",
                      or_dash(member(memory, "first_mean_resident")),
                      or_dash(member(memory, "last_mean_resident")),
                      or_dash(member(memory, "peak_mean_resident")),
                      or_dash(member(memory, "peak_phys_footprint")),
                      or_dash(member(memory, "peak_phys_footprint_at")));
  // Anything but an array adds no lines. The fixed prefix keeps each statement from being read as
  // a cause.
  if (const Json& correlations = member(d, "correlations"); correlations.is_array()) {
    for (const Json& c : correlations) {
      text += fmt::format("co-occurrence (not causal): {}\n",
                          why_string_or_empty(member(c, "statement")));
    }
  }
  // Printed whatever the digest holds.
  text += "not available: power and thermal transitions (story 010)\n";
  if (const Json& limitations = member(d, "limitations"); limitations.is_array()) {
    for (const Json& l : limitations) text += fmt::format("limit: {}\n", why_string_or_empty(l));
  }
  // Each line above ends in a line feed, so the last one is cut here. Trailing blanks go too: a
  // final empty limitation leaves "limit:".
  const auto end = text.find_last_not_of(" \t\n\r\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace ondac::cli::commands
