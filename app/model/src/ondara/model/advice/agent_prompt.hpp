#pragma once
// What the app hands to others about the command-line client: the block of Markdown an AI agent
// is given to find and use `ondac`, and the argument list of the evidence digest the advice
// explainer asks `ondac why` for.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondara::model {

namespace AgentPrompt {

// The link the system daemon makes on systems that have one; read, never written.
inline constexpr std::string_view kCommandLink = "/usr/local/bin/ondac";

// The path as a POSIX shell word: unchanged when every character is one of [A-Za-z0-9/._+-],
// else in single quotes (a quote written '\'').
std::string shell_word(std::string_view path);

// Whether the path can be written into the block at all: absolute, valid UTF-8 and free of
// control, direction-changing and backtick characters.
bool usable_path(std::string_view path);

// The block: linked (the link names exactly `ondac_path`), not linked (run the full path), or,
// without a usable absolute path, asking the user for the full path. No line end after the last
// line.
std::string text(std::string_view ondac_path, bool linked);

}  // namespace AgentPrompt

namespace WhyCommand {

// The arguments of `ondac why` for one process run: "why", NAME, "--pid", P, "--start-time", S,
// "--window", "1h", "--socket", SOCKET; a name that starts with "-" goes last, after "--", so that
// the client never reads it as an option.
std::vector<std::string> arguments(std::string_view name, std::int32_t pid, std::uint64_t start_time,
                                   std::string_view socket);

}  // namespace WhyCommand

}  // namespace ondara::model
