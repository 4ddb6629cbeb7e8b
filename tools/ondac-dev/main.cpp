// ondac-dev: drives the libraries from a shell, one subcommand per check.

#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace ondac::dev {

// The command table is a function-local static, so it exists from its first use, even when a
// Registrar in another source file fills it before main starts. main then scans it for the first
// exact match of group and name.
std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace ondac::dev

namespace {

void usage(const std::vector<ondac::dev::Command>& commands) {
  std::fputs("usage: ondac-dev <group> <command> [args]\n\n", stderr);
  for (const auto& c : commands) {
    std::fprintf(stderr, "  %.*s %.*s  %.*s\n", static_cast<int>(c.group.size()), c.group.data(),
                 static_cast<int>(c.name.size()), c.name.data(), static_cast<int>(c.usage.size()),
                 c.usage.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto& commands = ondac::dev::registry();
  if (argc < 3) {
    usage(commands);
    return 2;
  }
  const std::string_view group = argv[1];
  const std::string_view name = argv[2];
  for (const auto& c : commands) {
    if (c.group == group && c.name == name) {
      // For `ondac-dev platform rusage 42`, argc is 4 and the span holds just "42"; the handler's
      // result becomes the exit status.
      return c.run(std::span<char* const>(argv + 3, static_cast<std::size_t>(argc - 3)));
    }
  }
  std::fprintf(stderr, "ondac-dev: unknown command '%s %s'\n", argv[1], argv[2]);
  usage(commands);
  return 2;
}
