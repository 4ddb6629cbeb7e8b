/*
 * Shows how many cores are in use and by what: right now, averaged over a window, or by session. A
 * CPU command with a window asks for the stored history and one without asks for the live
 * breakdown. Each path makes one call and decodes the reply through a reader, and a reply that
 * cannot be decoded becomes an internal error. The text is built from the decoded values; the CPU
 * commands pass on the daemon's JSON as it came, while sessions writes its data anew from what was
 * decoded.
 */
#include "ondac/cpu.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ondac/readers.hpp"
#include "ondac/values.hpp"

namespace ondac::cli::cpu_usage {
namespace {

void cpu_trim_end(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
}

// A time later than `until` gives "0 s ago", since the unsigned subtraction would otherwise wrap
// to a huge age.
std::string cpu_ago(std::uint64_t until, std::uint64_t at) { return span(at > until ? 0 : until - at) + " ago"; }

std::string cpu_column(double value, int decimals, std::size_t width) { return pad_left(fixed(value, decimals), width); }

Result<Output, CliError> cpu_now(Client& client) {
  auto result = client.call("GetCpuBreakdown", Json::object());
  if (!result.ok()) return Failure{std::move(result).error()};
  Output out;
  out.command = "cpu";
  // Null is a valid answer, not a broken one, so it is handled before the reader sees it and the
  // command still succeeds.
  if (result->is_null()) {
    out.text = "no breakdown yet: the daemon needs two observations with readable kernel CPU ticks";
    out.data = nullptr;
    return out;
  }
  auto read = readers::read_cpu_breakdown(*result);
  if (!read.ok()) return Failure{internal(fmt::format("GetCpuBreakdown reply unreadable: {}", read.error().text))};
  const auto& b = read.value();
  // At least one core is assumed, so a count of 0 cannot divide by zero. With 2 of 8 cores busy
  // this is 25.
  const double percent = b.busy_cores / static_cast<double>(std::max<std::uint32_t>(b.cores, 1)) * 100.0;
  std::string text = fmt::format("{} of {} cores busy ({}%) over {} s\n", fixed(b.busy_cores, 1), b.cores,
                                 fixed(percent, 0), fixed(b.interval_secs, 1));
  for (const auto& app : b.apps) {
    text += fmt::format("{}  {}{}\n", cpu_column(app.cores, 2, 6), commands::escape_controls(app.name),
                        app.processes == 1 ? std::string() : fmt::format(" ({} processes)", app.processes));
  }
  text += fmt::format("{}  {} other apps\n", cpu_column(b.other_cores, 2, 6), b.other_apps);
  text += fmt::format("{}  no process: exited between two looks, or kernel work\n", cpu_column(b.no_row_cores, 2, 6));
  cpu_trim_end(text);
  out.text = std::move(text);
  out.data = std::move(*result);
  return out;
}

Result<Output, CliError> cpu_window(Client& client, WindowArg window) {
  Json params = Json::object();
  params["window"] = std::string(time_window_name(window));
  auto result = client.call("GetCpuHistory", params);
  if (!result.ok()) return Failure{std::move(result).error()};
  auto read = readers::read_cpu_history(*result);
  if (!read.ok()) return Failure{internal(fmt::format("GetCpuHistory reply unreadable: {}", read.error().text))};
  const auto& h = read.value();
  const std::string w = span(span_secs(window));
  std::string text;
  // With no observed time there is nothing to average, so a sentence takes the place of the table.
  // The negated test would also catch a NaN.
  if (!(h.covered_secs > 0)) {
    text = fmt::format("no CPU history over the last {}: the daemon stores one row per minute while it runs", w);
  } else {
    // Drops the fraction for `span`. The observed time is shown beside the window because it can
    // be shorter, for instance when the daemon was not running throughout.
    const auto covered = static_cast<std::uint64_t>(h.covered_secs);
    text = fmt::format("{} of {} cores busy on average over the last {} (observed {}); peak {}{}\n",
                       fixed(h.busy_cores, 1), h.cores, w, span(covered), fixed(h.peak_busy_cores, 1),
                       h.peak_busy_at ? ", " + cpu_ago(h.until, *h.peak_busy_at) : std::string());
    for (const auto& app : h.apps) {
      text += fmt::format("{}  {} (peak {}, {})\n", cpu_column(app.cores, 2, 6), commands::escape_controls(app.name),
                          fixed(app.peak_cores, 2), cpu_ago(h.until, app.peak_at));
    }
    text += fmt::format("{}  other apps\n", cpu_column(h.other_cores, 2, 6));
    text += fmt::format("{}  no process: exited between two looks, or kernel work\n", cpu_column(h.no_row_cores, 2, 6));
    cpu_trim_end(text);
  }
  Output out;
  out.text = std::move(text);
  out.data = std::move(*result);
  out.command = "cpu";
  return out;
}

}  // namespace

// Each unit starts at two of its own, so a converted count is never 1: 119 gives "119 s", 120 "2
// min", 7200 "2 h" and 172800 "2 d". Division drops the rest, so 179 is still "2 min".
std::string span(std::uint64_t seconds) {
  if (seconds < 120) return fmt::format("{} s", seconds);
  if (seconds < 7200) return fmt::format("{} min", seconds / 60);
  if (seconds < 172800) return fmt::format("{} h", seconds / 3600);
  return fmt::format("{} d", seconds / 86400);
}

Result<Output, CliError> cpu(Client& client, const CpuCmd& command) {
  return command.window ? cpu_window(client, *command.window) : cpu_now(client);
}

Result<Output, CliError> sessions(Client& client, const SessionsCmd& command) {
  Json params = Json::object();
  params["window_secs"] = command.window_secs;
  params["agent_only"] = command.ai;
  // A fixed cap on the sessions asked for; the command line has no option for it.
  params["limit"] = 200;
  auto result = client.call("GetSessionUsage", params);
  if (!result.ok()) return Failure{std::move(result).error()};
  auto read = readers::read_session_usage(*result);
  if (!read.ok()) return Failure{internal(fmt::format("GetSessionUsage reply unreadable: {}", read.error().text))};
  const auto& usage = read.value();
  // Reversed bounds count as 0 s, so they fail the comparison below for any window other than 0
  // and do not wrap.
  const std::uint64_t answered = usage.since > usage.until ? 0 : usage.until - usage.since;
  // The span must match exactly, or figures for one window would be printed as if they belonged to
  // another.
  if (answered != command.window_secs) {
    return Failure{unavailable_data(fmt::format(
        "the daemon answered {} s instead of the {} s asked: it is older than this ondac; update Ondara", answered,
        command.window_secs))};
  }
  Json data;
  try {
    // Writing can throw, so the exception is caught here and becomes an ordinary error result.
    data = readers::write_session_usage(usage);
  } catch (const std::exception& e) {
    return Failure{internal(e.what())};
  }
  std::string text;
  if (usage.sessions.empty()) {
    text = fmt::format(
        "no sessions over the last {} min: a session is stored while one of its processes scores above zero or is "
        "recorded",
        command.window_secs / 60);
  }
  for (const auto& row : usage.sessions) {
    // An empty project and the root directory tell the reader nothing, so both show as "-".
    const std::string project =
        row.project.empty() || row.project == "/" ? std::string("-") : commands::escape_controls(row.project);
    text += fmt::format("{} cores  {} MiB  {} W  {}{}{}  {}\n", cpu_column(row.cores, 2, 6),
                        cpu_column(row.memory_bytes * std::ldexp(1.0, -20), 0, 6), cpu_column(row.energy_watts, 1, 5),
                        commands::escape_controls(row.session),
                        row.agent ? fmt::format(" [AI: {}]", commands::escape_controls(*row.agent)) : std::string(),
                        row.started_by.empty() ? std::string()
                                               : fmt::format(" (by {})", commands::escape_controls(row.started_by)),
                        project);
    std::size_t shown = 0;
    for (const auto& p : row.processes) {
      // The text stops after five processes, in the order of the reply; `data` was written from
      // the full list and is not cut.
      if (shown++ == 5) break;
      text += fmt::format("{}  {}\n", cpu_column(p.cores, 2, 10), commands::escape_controls(p.name));
    }
  }
  cpu_trim_end(text);
  Output out;
  out.text = std::move(text);
  out.data = std::move(data);
  out.command = "sessions";
  return out;
}

}  // namespace ondac::cli::cpu_usage
