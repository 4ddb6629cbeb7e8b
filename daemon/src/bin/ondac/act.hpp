#pragma once
// The action subcommands: act asks the daemon to run one action, actions log lists the attempts
// the daemon logged, actions settings shows which actions are on and which this client may run.
// The daemon decides everything; these only send the request and print its outcome.

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/result.hpp"
#include "ondac/client.hpp"
#include "ondac/error.hpp"
#include "ondac/output.hpp"

namespace ondac::cli::act {

// `action` is the wire name ("background" ... "stop_backup", "purge").
Result<Output, CliError> act(Client& client, std::string_view action, std::optional<std::int32_t> pid,
                             std::optional<std::uint64_t> start_time);
Result<Output, CliError> log(Client& client, std::uint32_t limit);
Result<Output, CliError> settings(Client& client);

}  // namespace ondac::cli::act
