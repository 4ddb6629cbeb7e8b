#pragma once
// The subcommands that tell how the daemon is doing and which processes need a look: status, top,
// proc and threads, with the shared run check and the two per-process figures.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/json_value.hpp"
#include "lib/result.hpp"
#include "ondac/client.hpp"
#include "ondac/command_line.hpp"
#include "ondac/error.hpp"
#include "ondac/output.hpp"

namespace ondac::cli::commands {

Result<Output, CliError> status(Client& client);
Result<Output, CliError> top(Client& client, std::uint32_t limit);
Result<Output, CliError> top_by_fds(Client& client, std::uint32_t limit);
Result<Output, CliError> process(Client& client, const ProcTarget& target);
Result<Output, CliError> threads(Client& client, std::int32_t pid,
                                 std::optional<std::uint64_t> start_time);

// Succeeds without a start time, or when the sample's start_time is that integer; otherwise the
// pid now names another run.
Result<std::monostate, CliError> check_run(const Json& sample,
                                           std::optional<std::uint64_t> start_time);

// From a status reply: the line that says the daemon has no process readings yet and when they are
// due, or why none came (its pass failed); none once it has read the processes, or when the reply
// does not tell (an older daemon).
std::optional<std::string> first_readings_note(const Json& status);
// The same, asking the daemon for its status; none when that request fails. Called where an empty
// answer would otherwise read as "no process ran".
std::optional<std::string> first_readings_pending(Client& client);

// Percent of one core from the row's rates (own and exited children's CPU), or "-".
std::string cpu_percent(const Json& row);
// Interrupt wake-ups per second from the row's rates, or "-".
std::string wakeups_per_sec(const Json& row);

// `sample` and `fsusage`: asks the daemon for one native capture (`method` SampleProcess or
// FsUsage), waits for it, copies the report to `args.output` when asked, and prints its metadata.
Result<Output, CliError> diagnostic(Client& client, std::string_view command_name,
                                    std::string_view method, std::optional<std::int32_t> pid,
                                    const std::optional<std::string>& name, Json options,
                                    const ReportArgs& args);

// The seconds the client waits for a capture's reply: the capture plus the daemon's longest grace
// (120 s) and 10 s for the reply; none when that does not fit an unsigned 64-bit number.
std::optional<std::uint64_t> capture_wait_seconds(std::uint64_t seconds);

inline constexpr std::string_view kThreadLimitation =
    "Instant CPU usage does not measure per-thread wake-ups; no per-thread wake-up count is "
    "available.";

}  // namespace ondac::cli::commands
