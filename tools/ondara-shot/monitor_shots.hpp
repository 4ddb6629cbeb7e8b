#pragma once
// The Monitor tab and the machine summary over a fixture (a scripted daemon whose pushes are
// timed on the tool's own clock, which steps through them) or over a daemon's socket.
//   ondara-shot monitor -o FILE [--fixture F | --socket S] [--select PID] [--expand] [--search T]
//                       [--width W] [--scale S] [--dark]
//   ondara-shot summary -o FILE [--fixture F | --socket S] [--width W] [--scale S] [--dark]

#include <string_view>

namespace ondara::shots {

bool is_monitor_shot(std::string_view name);
// The whole run of the tool for these shots; its exit status.
int monitor_shot_main(int argc, char** argv);

}  // namespace ondara::shots
