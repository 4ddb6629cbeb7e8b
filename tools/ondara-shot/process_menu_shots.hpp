#pragma once
// The process menu, its confirmations and the sample window, over a scripted daemon that reports
// this app as a caller that may act, with every kind of action on; the menus and confirmations
// also over a running daemon's socket for one of its processes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> process_menu_shot_names();
// Null for a name that is not one of these shots, or with `problem` set when it cannot be drawn.
// `socket` and `pid` (both or neither) draw the menus of a running daemon's process.
std::unique_ptr<ShellShot> make_process_menu_shot(std::string_view name, const std::string& socket,
                                                  std::int32_t pid, std::string* problem);

}  // namespace ondara::shots
