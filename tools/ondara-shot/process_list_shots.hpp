#pragma once
// The Monitor tab's process list over a scripted daemon that answers the process-view request with
// 40 processes: a critical compiler, three in warning, one paused, one slowed, one named "<u>x",
// 412 matching in all.

#include <memory>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> process_list_shot_names();
// Null for a name that is not a process-list shot.
std::unique_ptr<ShellShot> make_process_list_shot(std::string_view name);

}  // namespace ondara::shots
