#pragma once
// The subcommands that change how the daemon runs (sampling, restart) and those that manage
// watches and the full recording (watch add/remove/list, record), with `is_watched`.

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

// Reads the periods without an argument, changes the given ones otherwise; the reply must
// confirm what was asked.
Result<Output, CliError> sampling(Client& client, const SamplingCmd& cmd);
Result<Output, CliError> restart(Client& client);

Result<Output, CliError> watch_add(Client& client, const WatchAdd& cmd);
Result<Output, CliError> watch_remove(Client& client, std::int64_t id);
Result<Output, CliError> watch_list(Client& client);

// Starts (--all), stops (--stop) or reports the full recording.
Result<Output, CliError> record(Client& client, const RecordCmd& cmd);

// Whether a watch of the `ListWatches` result covers the process: a full recording covers every
// process, a group its exact name, a run only with the same boot session, pid and start time.
bool is_watched(const Json& watches, const std::string& name, std::optional<std::int32_t> pid,
                std::optional<std::uint64_t> start_time,
                const std::optional<std::string>& boot_session);

}  // namespace ondac::cli::commands
