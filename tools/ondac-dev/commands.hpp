#pragma once
// Subcommands of the developers' test driver, grouped by the library they exercise. Each source
// file registers its own group with a static `Registrar`, so adding a group touches no other file.

#include <span>
#include <string_view>
#include <vector>

namespace ondac::dev {

struct Command {
  std::string_view group;  // "wire", "platform", "store", ...
  std::string_view name;
  std::string_view usage;
  int (*run)(std::span<char* const> args);
};

std::vector<Command>& registry();

struct Registrar {
  explicit Registrar(std::span<const Command> commands) {
    for (const auto& c : commands) registry().push_back(c);
  }
};

}  // namespace ondac::dev
