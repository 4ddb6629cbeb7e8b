/*
 * Turns an action's text name into an Action and settles whether it may run, without touching any
 * process. parse_action yields the Action, and kind_of folds it into the ActionKind whose name
 * appears in the refusal texts. authorize judges the caller and the settings, while
 * protected_reason judges the target process. Both return nullopt for consent and a text for
 * refusal, so a set optional means no.
 */
#include "actions/action.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace ondac::actions {
namespace {

constexpr std::string_view kSettingsPlace = "(Settings \u203a Actions)";

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool action_prefixed(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A path ending in a slash gives an empty name, which protected_reason skips.
std::string_view action_basename(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<Action> parse_action(std::string_view text) { return enum_from_name<Action>(text); }

std::string_view action_name(Action action) {
  return EnumNames<Action>::names[static_cast<std::size_t>(action)];
}

ActionKind kind_of(Action action) {
  switch (action) {
    case Action::Background:
    case Action::Foreground: return ActionKind::Background;
    case Action::Terminate: return ActionKind::Terminate;
    case Action::Pause:
    case Action::Resume: return ActionKind::Pause;
    case Action::StopBackup: return ActionKind::StopBackup;
    case Action::Purge: return ActionKind::Purge;
  }
  // Reached only by a value outside the enum; the switch has no default.
  return ActionKind::Background;
}

std::string_view display_name(ActionKind kind) {
  // Indexed by the enum's numeric value, so the order here must follow ActionKind.
  static constexpr std::array<std::string_view, 5> names{"Background", "Terminate", "Pause", "StopBackup",
                                                         "Purge"};
  return names[static_cast<std::size_t>(kind)];
}

bool needs_target(Action action) { return action != Action::StopBackup && action != Action::Purge; }

std::optional<std::string> authorize(Action action, const Caller& caller, bool enabled, bool cli) {
  if (caller.kind == CallerKind::Other) {
    return fmt::format("only Ondara's installed app and CLI may run actions ({})",
                       caller.why_other.value_or("not identified"));
  }
  const auto kind = display_name(kind_of(action));
  // Tested before the switch: a CLI caller with both settings off gets the CLI refusal.
  if (caller.kind == CallerKind::Cli && !cli) return fmt::format("{} is not allowed from the CLI {}", kind, kSettingsPlace);
  if (!enabled) return fmt::format("{} is switched off {}", kind, kSettingsPlace);
  return std::nullopt;
}

const std::vector<std::string_view>& core_process_names() {
  static const std::vector<std::string_view> names{
      "WindowServer", "kernel_task",  "loginwindow",  "launchd",     "ondacd",
      "systemd",      "sshd",         "Xorg",         "Xwayland",    "gnome-shell",
      "kwin_wayland", "kwin_x11",     "plasmashell",  "gnome-session-binary",
      "dbus-daemon",  "dbus-broker"};
  return names;
}

std::optional<std::string> protected_reason(const Target& target, const ProtectionContext& context) {
  // Below 2 also covers zero and negative pids, which kill() would take as process groups.
  if (target.pid < 2 || target.kernel_thread || target.pid == context.daemon_pid) {
    return "the kernel, init or Ondara itself";
  }
  if (target.name.empty()) return "its name could not be read";
  const auto& core = core_process_names();
  const auto base = action_basename(target.path);
  // Either the name or the file name is enough: a process named "worker" run from /usr/sbin/sshd
  // still matches "sshd". Matches are exact and case-sensitive.
  if (std::find(core.begin(), core.end(), target.name) != core.end() ||
      (!base.empty() && std::find(core.begin(), core.end(), base) != core.end())) {
    return "a core Linux process";
  }
  // A deleted executable is no longer the installed file, whatever its old path.
  if (!target.path.empty() && !target.path.ends_with(" (deleted)") &&
      std::find(context.installed.begin(), context.installed.end(), target.path) != context.installed.end()) {
    return "part of Ondara";
  }
  for (const std::string_view prefix : {"wdavdaemon", "epsext", "com.microsoft.wdav"}) {
    if (action_prefixed(target.name, prefix)) return "a security agent managed for this machine";
  }
  // Unknown ownership refuses, and this must stay ahead of the dereference below.
  if (!target.identity || !target.identity->uid) return "its owner could not be read";
  const auto owner = *target.identity->uid;
  // With uid_min 1000, owner 999 is refused and 1000 goes on. This comes before the caller check,
  // so root is refused here too.
  if (owner < context.uid_min) return "a system service (run by root or a service account)";
  if (context.caller_uid != 0 && context.caller_uid != owner) return "it belongs to another user";
  return std::nullopt;
}

}  // namespace ondac::actions
