#pragma once
// Subcommands of the developers' test driver, grouped by the library they exercise.

#include <span>
#include <string_view>

namespace ondac::dev {

struct Command {
  std::string_view group;  // "wire", ...
  std::string_view name;
  std::string_view usage;
  int (*run)(std::span<char* const> args);
};

std::span<const Command> wire_commands();

}  // namespace ondac::dev
