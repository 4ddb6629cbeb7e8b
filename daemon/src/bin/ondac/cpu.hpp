#pragma once
// `ondac cpu` (who uses the CPU now, or over a past window, split by app) and `ondac sessions`
// (who used the machine by work session over a past span).

#include <cstdint>
#include <string>

#include "lib/result.hpp"
#include "ondac/client.hpp"
#include "ondac/command_line.hpp"
#include "ondac/error.hpp"
#include "ondac/output.hpp"

namespace ondac::cli::cpu_usage {

// Seconds as a short text in whole units, the remainder dropped: "119 s", "2 min", "47 h", "2 d".
std::string span(std::uint64_t seconds);

Result<Output, CliError> cpu(Client& client, const CpuCmd& command);
Result<Output, CliError> sessions(Client& client, const SessionsCmd& command);

}  // namespace ondac::cli::cpu_usage
