#pragma once
// `ondac diagnose`: the daemon's top causes of slowness, each with its processes and the readings
// behind it, and the limits of that answer.

#include "lib/result.hpp"
#include "ondac/client.hpp"
#include "ondac/error.hpp"
#include "ondac/output.hpp"

namespace ondac::cli::diagnose {

Result<Output, CliError> diagnose(Client& client);

// The text of a GetDiagnosis result; none when its causes are not a list.
std::optional<std::string> diagnosis_text(const Json& result);

}  // namespace ondac::cli::diagnose
