#pragma once
// What a failed run reports: four kinds, each with its own exit status and advice line, so that a
// script can tell what went wrong from the status alone.

#include <string>
#include <string_view>

namespace ondac::cli {

enum class CliErrorKind { InvalidInput, UnavailableData, Transport, Internal };

// 2, 3, 4 and 1. Success is 0; the argument parser also ends with 2.
int exit_status(CliErrorKind kind);

// The "Next: ..." line printed under every error of the kind.
std::string_view advice(CliErrorKind kind);

struct CliError {
  CliErrorKind kind;
  std::string message;  // one or more sentences, without the advice line

  // The message, a line feed and the kind's advice line.
  std::string display() const;
};

inline CliError invalid_input(std::string message) {
  return {CliErrorKind::InvalidInput, std::move(message)};
}
inline CliError unavailable_data(std::string message) {
  return {CliErrorKind::UnavailableData, std::move(message)};
}
inline CliError transport(std::string message) {
  return {CliErrorKind::Transport, std::move(message)};
}
inline CliError internal(std::string message) {
  return {CliErrorKind::Internal, std::move(message)};
}

// The system's text for an error number: its description and " (os error N)".
std::string system_error_text(int errno_value);

}  // namespace ondac::cli
