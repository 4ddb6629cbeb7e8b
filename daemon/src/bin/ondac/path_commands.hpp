#pragma once
// ondac trace, vpn and dns: the daemon's path run to a host followed to its end, its tunnels and
// the route to a target, and how every configured resolver answers beside public ones. The
// replies are read by key; a field of an unexpected type prints as null, "?", "*" or nothing.

#include <chrono>
#include <optional>
#include <string>

#include "lib/json_value.hpp"
#include "lib/result.hpp"
#include "ondac/client.hpp"
#include "ondac/error.hpp"
#include "ondac/output.hpp"

namespace ondac::cli::path {

// How long trace waits for each notification of the run.
inline constexpr std::chrono::milliseconds kTraceSilence{10'000};

// A round-trip time: any JSON number with one decimal and " ms"; "*" for anything else.
std::string ms(const Json& value);

// Only a run that finished succeeds: a failed one exits 3 with its error, a stopped one 4.
// `silence` is how long each notification may take; shorter only in tests.
Result<Output, CliError> trace(Client& client, const std::string& target,
                               std::chrono::milliseconds silence = kTraceSilence);
Result<Output, CliError> vpn(Client& client, const std::optional<std::string>& target);
Result<Output, CliError> dns(Client& client, const std::optional<std::string>& name);

}  // namespace ondac::cli::path
