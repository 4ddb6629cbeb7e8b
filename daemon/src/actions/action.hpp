#pragma once
// The process actions a client may ask for, the kind each falls under, who may run them
// (`authorize`) and which processes are never acted on (`protected_reason`). Pure functions: the
// settings come from the store, the caller from the connection, the target's facts from the
// process provider.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/enum_names.hpp"
#include "lib/process.hpp"
#include "rpc/caller.hpp"
#include "storage/action_kind.hpp"

namespace ondac::actions {

enum class Action : std::uint8_t { Background, Foreground, Terminate, Pause, Resume, StopBackup, Purge };

}  // namespace ondac::actions

namespace ondac {
template <>
struct EnumNames<actions::Action> {
  static constexpr std::array<std::string_view, 7> names{"background", "foreground", "terminate", "pause",
                                                         "resume",     "stop_backup", "purge"};
};
}  // namespace ondac

namespace ondac::actions {

using daemon::rpc::Caller;
using daemon::rpc::CallerKind;

// The action whose JSON name is exactly `text` (case-sensitive).
std::optional<Action> parse_action(std::string_view text);
std::string_view action_name(Action action);

// The setting that governs an action: a pair of opposite actions shares one kind.
ActionKind kind_of(Action action);
// "Background", "Terminate", "Pause", "StopBackup", "Purge": the kind inside refusal texts.
std::string_view display_name(ActionKind kind);
// Whether the action needs a target process (all but stop_backup and purge).
bool needs_target(Action action);

// None when the caller may run the action now, else the refusal text. The caller kind is checked
// first, then (for the command-line client) the CLI permission, then the on/off switch.
std::optional<std::string> authorize(Action action, const Caller& caller, bool enabled, bool cli);

// What the protection rule looks at for one process.
struct Target {
  std::int32_t pid = 0;
  std::string name;   // empty when it could not be read
  std::string path;   // the executable path of the usage reading; empty when unreadable
  bool kernel_thread = false;
  std::optional<CodeIdentity> identity;  // none when it could not be read
};

// What the rule compares the target with.
struct ProtectionContext {
  std::int32_t daemon_pid = 0;
  std::uint32_t caller_uid = 0;
  std::uint32_t uid_min = 1000;  // below it: system accounts
  std::vector<std::string> installed;  // the app's and the command-line client's paths
};

// None when the process may be acted on, else the reason (a noun phrase for "{} is protected: {}").
// The first rule that matches wins.
std::optional<std::string> protected_reason(const Target& target, const ProtectionContext& context);

// The names of the processes the desktop and the system cannot lose.
const std::vector<std::string_view>& core_process_names();

}  // namespace ondac::actions
