/*
 * Derives a process's menu, the confirmation texts and the pieces of a sample run from plain
 * values, without touching the process itself. Menu items follow from one state struct, so the
 * same state gives the same list. For a sample run, ondac_executable picks the client,
 * sample_command makes the command line, and sample_outcome turns the child's exit and output into
 * a report or a message. The caller runs the child between the last two steps.
 */
#include "ondara/model/inspector/process_menu.hpp"

#include <fmt/format.h>

#include "ondara/model/advice/advice.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/model/kit/shown_text.hpp"

namespace ondara::model {

std::string process_menu_name(std::int32_t pid, const std::optional<ScoredProcess>& live,
                              const std::optional<std::string>& fallback_name) {
  if (live) {
    if (auto app = app_name(live->sample)) return *app;
    return live->sample.name;
  }
  if (fallback_name) return *fallback_name;
  return "pid " + std::to_string(pid);
}

std::optional<std::string> executable_path(const std::optional<ScoredProcess>& live) {
  // A missing row, a missing command and a command without a leading "/" all give none, and the
  // menu then leaves out the whole path section.
  if (!live || !live->sample.command || !live->sample.command->starts_with('/'))
    return std::nullopt;
  return *live->sample.command;
}

bool revealable(std::string_view path) { return !path.ends_with(" (deleted)"); }

std::vector<ProcessMenuItem> process_menu_items(const ProcessMenuState& state) {
  using Kind = ProcessMenuItem::Kind;
  std::vector<ProcessMenuItem> items;
  if (state.may_act) {
    items.push_back({Kind::Sample, fmt::format("Sample for {} s", kSampleSeconds), true, {}});
  } else if (!state.untrusted.empty()) {
    // Where the actions would be: a line that says why there are none.
    items.push_back({Kind::Note, state.untrusted, false, {}});
  }
  if (state.live && (state.can_quit || !state.actions.empty())) {
    items.push_back({Kind::Divider, {}, true, {}});
    if (state.can_quit) items.push_back({Kind::Quit, "Quit " + state.name + "\u2026", true, {}});
    // A refusal greys the daemon actions but not Quit, which is added before this and stays
    // enabled. The note after the actions gives the reason once for all of them.
    const bool refused = !state.refused.empty();
    for (const auto a : state.actions) {
      items.push_back({Kind::Action, std::string(title(a)) + "\u2026", !refused, a});
    }
    if (refused && !state.actions.empty()) {
      items.push_back({Kind::Note, refusal_note(state.refused), false, {}});
    }
  }
  const auto path = executable_path(state.live);
  if (path) {
    items.push_back({Kind::Divider, {}, true, {}});
    // A path ending in " (deleted)" loses only this item; it can still be copied.
    if (state.readable && revealable(*path)) {
      items.push_back({Kind::Reveal, "Reveal in File Manager", true, {}});
    }
    items.push_back({Kind::CopyPath, "Copy path", true, {}});
    // While the digest is being read, one disabled line stands in for both items that need it.
    if (state.readable && state.computing) {
      items.push_back({Kind::ComputingSha, "Computing SHA-256\u2026", false, {}});
    } else if (state.readable) {
      items.push_back({Kind::CopySha, "Copy SHA-256", true, {}});
      items.push_back({Kind::CheckReputation, "Check on VirusTotal", true, {}});
    }
  }
  return items;
}

std::string refusal_note(std::string_view refusal) { return "Not allowed: " + std::string(refusal); }

ConfirmTexts confirm_texts(const std::optional<RemedyAction>& action, std::string_view name) {
  const std::string n(name);
  // No action means a quit request, which is not marked destructive; among the daemon actions only
  // Terminate is.
  if (!action) return {"Quit " + n + "?", RemedyOffer::quit_consequence(name), "Quit " + n, false};
  const std::string t(title(*action));
  return {t + ": " + n + "?", consequence(*action, name), t, *action == RemedyAction::Terminate};
}

std::string no_longer_running(std::string_view name) {
  return std::string(name) + " is no longer running";
}

std::vector<std::string> sample_arguments(std::int32_t pid, std::string_view socket) {
  return {"sample",
          "--pid",
          std::to_string(pid),
          "--seconds",
          std::to_string(kSampleSeconds),
          "--socket",
          std::string(socket),
          "--inline",
          "--max-output-bytes",
          "4194304"};
}

SampleCommand sample_command(std::string_view executable, std::int32_t pid,
                             std::string_view socket) {
  auto arguments = sample_arguments(pid, socket);
  // Any slash counts, so "./ondac" runs directly. A bare "ondac" becomes the first argument of
  // env, ahead of "sample" and the rest.
  if (executable.find('/') != std::string_view::npos) return {std::string(executable), arguments};
  arguments.insert(arguments.begin(), std::string(executable));
  return {"/usr/bin/env", arguments};
}

std::string ondac_executable(std::string_view app_dir, std::string_view configured,
                             const std::function<bool(const std::string&)>& is_executable) {
  // Without this test an empty directory would turn into "/ondac", a path at the root of the file
  // system.
  if (!app_dir.empty()) {
    std::string beside(app_dir);
    if (!beside.ends_with('/')) beside += '/';
    beside += "ondac";
    if (is_executable(beside)) return beside;
  }
  if (!configured.empty() && is_executable(std::string(configured))) return std::string(configured);
  // The bare name is not checked with is_executable; sample_command leaves finding it to env.
  return "ondac";
}

namespace {

std::string_view trimmed_sample_text(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

}  // namespace

SampleOutcome sample_outcome(const SampleExit& exit, std::string_view executable,
                             std::string_view out, std::string_view err) {
  using Kind = SampleOutcome::Kind;
  switch (exit.how) {
    case SampleExit::How::NotStarted:
      return {Kind::Failed, "Cannot run " + std::string(executable) + ": " + exit.launch_error};
    case SampleExit::How::TooMuchOutput:
      // The size is written out here, so a change to kSampleMaxOutputBytes needs this text changed
      // too.
      return {Kind::Failed, "ondac sample printed more than 8 MiB"};
    case SampleExit::How::Exited:
      // Status 0 returns standard output as the report even if something was written to standard
      // error. Other statuses and signals leave the switch and share the message building below.
      if (exit.code == 0) return {Kind::Report, std::string(out)};
      break;
    case SampleExit::How::Signalled:
      break;
  }
  const auto message = trimmed_sample_text(err);
  if (!message.empty()) return {Kind::Failed, std::string(message)};
  if (exit.how == SampleExit::How::Signalled) {
    return {Kind::Failed, fmt::format("ondac sample was stopped by signal {}", exit.code)};
  }
  return {Kind::Failed, fmt::format("ondac sample ended with status {}", exit.code)};
}

std::string sample_window_title(std::string_view name, std::int32_t pid) {
  return fmt::format("Sample of {} (pid {})", name, pid);
}

std::string sample_progress_text(std::string_view name) {
  return fmt::format("Sampling {} for {} s\u2026", name, kSampleSeconds);
}

std::string sample_file_name(std::string_view name, std::int32_t pid) {
  std::string safe;
  safe.reserve(name.size());
  for (const char c : name) {
    // The cast matters where char is signed: bytes of 0x80 and above would be negative, pass the
    // "< 0x20" test and turn every UTF-8 letter beyond ASCII into underscores. "a/b" with pid 42
    // gives "a_b-42-sample.txt".
    const auto u = static_cast<unsigned char>(c);
    safe += (c == '/' || u < 0x20 || u == 0x7f) ? '_' : c;
  }
  return fmt::format("{}-{}-sample.txt", safe, pid);
}

std::string shown_report(std::string_view report) {
  std::string out;
  out.reserve(report.size());
  std::size_t start = 0;
  // The report is cut at each line feed and tab, which are copied as they are and so never pass
  // through shown_text. After a final line feed start equals the size; that last pass handles an
  // empty piece, finds no separator and ends the loop.
  while (start <= report.size()) {
    const auto end = report.find_first_of("\n\t", start);
    const auto piece =
        report.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += shown_text(piece);
    if (end == std::string_view::npos) break;
    out += report[end];
    start = end + 1;
  }
  return out;
}

}  // namespace ondara::model
