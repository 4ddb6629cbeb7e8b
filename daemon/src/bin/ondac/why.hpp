#pragma once
// `ondac why`: what is known about one process over one window, without naming a cause.

#include "lib/json_value.hpp"
#include "lib/result.hpp"
#include "ondac/client.hpp"
#include "ondac/command_line.hpp"
#include "ondac/error.hpp"
#include "ondac/output.hpp"

namespace ondac::cli::commands {

// Asks for the process's live detail, its history over the window, the system state, the status
// and the watches, then builds the evidence digest. A process that no longer runs (or whose pid
// now names another run) is no failure: the digest comes from history alone.
Result<Output, CliError> why(Client& client, const Selector& selector, WindowArg window);

// The text form of a digest, six kinds of lines; reads only the digest, by key, and tolerates
// any key being absent or of another type. No final line feed.
std::string render_digest(const Json& digest);

}  // namespace ondac::cli::commands
