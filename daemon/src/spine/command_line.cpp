/*
 * Decides from the arguments alone whether the process should answer and exit or go on as the
 * daemon. `answer_command_line` returns nullopt to go on; otherwise it returns an exit code with
 * the text to show. It prints nothing and does not exit itself, which leaves both to the caller.
 * Help and version carry code 0 and fill the second field, while a usage error fills the third.
 */
#include "spine/command_line.hpp"

#include <fmt/format.h>

#include "lib/version.hpp"

namespace ondac::daemon {
namespace {

constexpr std::string_view kUsage = "Usage: ondacd [--help | --version]\n";

constexpr std::string_view kHelp =
    "The Ondara system monitor daemon: it samples the processes, the machine and its network\n"
    "connections, keeps their history and serves it to ondac and the Ondara app on a Unix socket.\n"
    "\n"
    "Run as root it is the system daemon (database in /var/lib/ondara, socket and PID file in\n"
    "/var/run/ondac); run by another user, or with ONDACD_MODE=user, it keeps everything in\n"
    "~/.ondac. It takes no other arguments, stays in the foreground and logs to standard error;\n"
    "systemd runs it as the ondacd service. See ondacd(8).\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print this help and exit\n"
    "  -V, --version  Print the version and exit\n";

// The argument as the error line shows it: controls would reach the terminal raw.
std::string printable_argument(std::string_view arg) {
  std::string out;
  for (const char c : arg) {
    // Plain `char` may be signed: without the cast, UTF-8 bytes from 0x80 up would be negative,
    // fall below 0x20 and turn into '?'. A tab in "a\tb" gives "a?b".
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  return out;
}

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string_view>& args) {
  // The first entry is the program's own name, so one entry or none means no arguments.
  if (args.size() <= 1) return std::nullopt;
  if (args.size() == 2) {
    if (args[1] == "--help" || args[1] == "-h") {
      return CommandLineAnswer{0, fmt::format("{}\n{}", kUsage, kHelp), {}};
    }
    if (args[1] == "--version" || args[1] == "-V") {
      return CommandLineAnswer{0, fmt::format("ondacd {}\n", kOndaraVersion), {}};
    }
  }
  // The first argument that cannot stand here: an option answers alone.
  const bool option_first = args[1] == "--help" || args[1] == "-h" || args[1] == "--version" ||
                            args[1] == "-V";
  // `args[2]` exists here, because a known option standing alone has already returned. So "--help
  // x" and "x --help" both report 'x', and "--help -V" reports '-V'.
  const std::string_view unexpected = option_first ? args[2] : args[1];
  const std::string what = fmt::format("unexpected argument '{}'", printable_argument(unexpected));
  return CommandLineAnswer{kExitUsage, {}, fmt::format("ondacd: {}\n{}", what, kUsage)};
}

}  // namespace ondac::daemon
