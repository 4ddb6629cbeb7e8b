#pragma once
// The program's entry: parse the command line, choose the daemon's socket, run one subcommand,
// print its result or its error, and end with the status of the error's kind.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "ondac/args.hpp"
#include "ondac/client.hpp"
#include "ondac/command_line.hpp"
#include "ondac/output.hpp"

namespace ondac::cli {

inline constexpr std::string_view kSystemSocket = "/var/run/ondac/daemon.sock";

// Everything a run reads from its process, so that tests can run it whole.
struct RunContext {
  std::vector<std::string> argv;  // after the program name
  args::Environment env;          // ONDAC_SOCKET when set
  std::string exe_path = "unknown";
  std::optional<std::string> home;  // HOME, else the user database; none when unknown
  std::string system_socket{kSystemSocket};
  int out_fd = 1;
  int err_fd = 2;
  std::chrono::milliseconds timeout = kSocketTimeout;
};

// The process's own context: arguments, ONDAC_SOCKET, the executable path and the home directory.
RunContext process_context(int argc, char** argv);

// The system socket, then the user socket under the home directory when one is known.
std::vector<std::string> default_sockets(const RunContext& context);

// Connects to the chosen socket, or to the first default socket that accepts a connection.
Result<Client, CliError> open_client(const std::optional<std::string>& socket,
                                     const RunContext& context);

// Runs the parsed subcommand over the client.
Result<Output, CliError> dispatch(const Cli& cli, Client& client);

// One whole run; returns the exit status.
int run(const RunContext& context);

// main(): ignores SIGPIPE and runs with the process's context.
int main_entry(int argc, char** argv);

}  // namespace ondac::cli
