#pragma once
// The daemon's own command line. It takes no arguments: its mode and paths follow from the user
// that runs it. `--help` and `--version` answer and end before anything is created; any other
// argument is refused, so that a mistyped option run as root cannot start a system daemon.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondac::daemon {

// What the program prints and its exit status, when it ends at once.
struct CommandLineAnswer {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// The exit status of a refused command line (as ondac's).
inline constexpr int kExitUsage = 2;

// None when the daemon should start: no argument after the program name (or no argv at all).
std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string_view>& args);

}  // namespace ondac::daemon
