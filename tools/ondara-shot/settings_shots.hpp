#pragma once
// The settings window and the menu-bar customize sheet over a fixture (a scripted daemon that
// answers by method, with results or errors) or over a daemon's socket. Preferences come from an
// explicit settings file or from memory, never from the user's own.
//   ondara-shot settings|settings-end -o FILE [--fixture F | --socket S] [--requests FILE]
//                       [--settings FILE.conf] [--scale S] [--dark]
//   ondara-shot menubar-sheet -o FILE [--settings FILE.conf] [--scale S] [--dark]

#include <string_view>

namespace ondara::shots {

bool is_settings_shot(std::string_view name);
// The whole run of the tool for these shots; its exit status.
int settings_shot_main(int argc, char** argv);

}  // namespace ondara::shots
