#pragma once
// The menu of one process, as a plain list of items derived from what the app knows at the
// moment the menu is shown (the widget re-derives it whenever that changes while it is open); the
// choice a remedy button or menu item captures; and the rules of a native sample run: the
// command-line client's path and arguments, the outcome of the child, the window's texts and the
// proposed file name.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/wire/records.hpp"
#include "ondara/model/wire/service_records.hpp"

namespace ondara::model {

// ---- the process menu ----

struct ProcessMenuItem {
  enum class Kind {
    Sample,
    Divider,
    Quit,
    Action,
    Reveal,
    CopyPath,
    ComputingSha,
    CopySha,
    CheckReputation,
    Note  // a disabled line that says why something is not offered
  };
  Kind kind = Kind::Divider;
  std::string title;  // empty for a divider
  bool enabled = true;
  std::optional<RemedyAction> action;  // for Kind::Action
  bool operator==(const ProcessMenuItem&) const = default;
};

// What the menu is derived from.
struct ProcessMenuState {
  std::optional<ScoredProcess> live;  // the pid's row among the client's processes, if any
  std::string name;                   // process_menu_name()
  bool may_act = false;               // the daemon reported this app's caller class as "app"
  bool can_quit = false;
  std::vector<RemedyAction> actions;  // RemedyOffer::actions, in offer order
  bool readable = false;              // the running image or the path opens as a regular file
  bool computing = false;             // a digest of the path is being read
  std::string untrusted;              // why there are no actions: the daemon does not trust this copy
  std::string refused;                // why the daemon refuses the actions for this process
                                      // (RemedyOffer::refusal): they show, greyed, with it
};

// The line beside actions the daemon refuses: "Not allowed: owned by root".
std::string refusal_note(std::string_view refusal);

// The shown name: the live row's application name, else its name; without a row the fallback,
// else "pid " and the number.
std::string process_menu_name(std::int32_t pid, const std::optional<ScoredProcess>& live,
                              const std::optional<std::string>& fallback_name);
// The executable's absolute path from the live row's command; none for a bare name.
std::optional<std::string> executable_path(const std::optional<ScoredProcess>& live);
// Whether the file manager can be shown the path (not one the kernel marks " (deleted)").
bool revealable(std::string_view path);

std::vector<ProcessMenuItem> process_menu_items(const ProcessMenuState& state);

// ---- the remedy buttons' choice ----

// One pressed remedy button or menu item: the action (none for a quit request), the sample of the
// moment of the press, and the name the dialog shows.
struct RemedyChoice {
  std::optional<RemedyAction> action;
  ProcessSample sample;
  std::string name;
  // Equal for the same action on the same run (pid and start time), whatever the names.
  bool operator==(const RemedyChoice& other) const {
    return action == other.action && sample.pid == other.sample.pid &&
           sample.start_time == other.sample.start_time;
  }
};

// Confirmation texts: title, message and confirming button of a quit request or a daemon action.
struct ConfirmTexts {
  std::string title;
  std::string message;
  std::string button;
  bool destructive = false;
  bool operator==(const ConfirmTexts&) const = default;
};
ConfirmTexts confirm_texts(const std::optional<RemedyAction>& action, std::string_view name);
// The result line when a quit is not sent because the pid now names another run or none.
std::string no_longer_running(std::string_view name);

// ---- native sample runs ----

inline constexpr int kSampleSeconds = 10;
// Standard output beyond this ends the run; standard error beyond this is not kept.
inline constexpr std::size_t kSampleMaxOutputBytes = 8u * 1024 * 1024;
inline constexpr std::size_t kSampleMaxErrorBytes = 64u * 1024;

// "sample", "--pid", P, "--seconds", "10", "--socket", S, then "--inline", "--max-output-bytes",
// "4194304" (without --inline the client prints only where the report was stored).
std::vector<std::string> sample_arguments(std::int32_t pid, std::string_view socket);

struct SampleCommand {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const SampleCommand&) const = default;
};
// A path runs as is; a bare name runs through "/usr/bin/env", which looks it up on the search path.
SampleCommand sample_command(std::string_view executable, std::int32_t pid,
                             std::string_view socket);

// The client to run: the "ondac" beside the app's program when it is executable, else the build's
// configured path when executable, else the bare name.
std::string ondac_executable(std::string_view app_dir, std::string_view configured,
                             const std::function<bool(const std::string&)>& is_executable);

// How a child run ended.
struct SampleExit {
  enum class How { Exited, Signalled, NotStarted, TooMuchOutput };
  How how = How::Exited;
  int code = 0;              // exit status or signal number
  std::string launch_error;  // for NotStarted
};

struct SampleOutcome {
  enum class Kind { Report, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // the report, or the message for the user
  bool operator==(const SampleOutcome&) const = default;
};

// Status 0: the report is standard output (invalid UTF-8 replaced, untrimmed). Otherwise standard
// error, trimmed, else words for the status or the signal.
SampleOutcome sample_outcome(const SampleExit& exit, std::string_view executable,
                             std::string_view out, std::string_view err);

std::string sample_window_title(std::string_view name, std::int32_t pid);
std::string sample_progress_text(std::string_view name);
// name-pid-sample.txt, with "/" and control characters in the name made "_".
std::string sample_file_name(std::string_view name, std::int32_t pid);
// A report made safe to show: each line as shown_text, line feeds and tabs kept.
std::string shown_report(std::string_view report);

}  // namespace ondara::model
