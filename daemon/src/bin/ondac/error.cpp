/*
 * Turns an error kind into what a failed run shows: a status for the shell and a line of advice
 * for the reader. Neither switch has a default, and the Internal case breaks out to the final
 * return, so a value outside the enumeration would also get status 1 and the general advice.
 */
#include "ondac/error.hpp"

#include <system_error>

#include <fmt/format.h>

namespace ondac::cli {

int exit_status(CliErrorKind kind) {
  switch (kind) {
    case CliErrorKind::InvalidInput:
      return 2;
    case CliErrorKind::UnavailableData:
      return 3;
    case CliErrorKind::Transport:
      return 4;
    case CliErrorKind::Internal:
      break;
  }
  return 1;
}

std::string_view advice(CliErrorKind kind) {
  switch (kind) {
    case CliErrorKind::InvalidInput:
      return "Next: Check the arguments with ondac --help and the subcommand --help.";
    case CliErrorKind::UnavailableData:
      return "Next: Check ondac --json status for coverage, then verify the target is still "
             "running.";
    case CliErrorKind::Transport:
      return "Next: Check the daemon, socket path and permissions; select it with --socket or "
             "ONDAC_SOCKET.";
    case CliErrorKind::Internal:
      break;
  }
  return "Next: Do not infer missing data; report the error and check daemon health and storage.";
}

std::string CliError::display() const {
  std::string out = message;
  out += '\n';
  out += advice(kind);
  return out;
}

// The number stays in the text because the description alone is harder to look up: 2 gives "No
// such file or directory (os error 2)".
std::string system_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::system_category().message(errno_value), errno_value);
}

}  // namespace ondac::cli
