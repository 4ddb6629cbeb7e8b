#pragma once
// ondac network-detail: whether the daemon collects bytes per peer host; no argument prints the
// state, "on" or "off" changes it and checks that the daemon confirms exactly that.

#include <optional>

#include "lib/result.hpp"
#include "ondac/client.hpp"
#include "ondac/error.hpp"
#include "ondac/output.hpp"
#include "ondac/values.hpp"

namespace ondac::cli::commands {

Result<Output, CliError> network_detail(Client& client, std::optional<Switch> state);

}  // namespace ondac::cli::commands
