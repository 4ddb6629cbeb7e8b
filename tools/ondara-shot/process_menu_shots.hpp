#pragma once
// The process menu, its confirmation and the sample window, over a scripted daemon that reports
// this app as a caller that may act, with every kind of action on.

#include <memory>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> process_menu_shot_names();
// Null for a name that is not one of these shots.
std::unique_ptr<ShellShot> make_process_menu_shot(std::string_view name);

}  // namespace ondara::shots
