#pragma once
// The process inspector over a scripted daemon and a fixed machine: 40 processes with a critical
// `yes`, its inspect record (45 open paths, truncated), an hour of history and 20 traffic rows.

#include <memory>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> inspector_shot_names();
// Null for a name that is not an inspector shot.
std::unique_ptr<ShellShot> make_inspector_shot(std::string_view name);

}  // namespace ondara::shots
