#pragma once
// The command link "ondac" in /usr/local/bin (system mode only): it points at the command-line
// client that lies beside the daemon inside an app bundle, and is only created or repointed when
// it is missing or points at such a client of another bundle. Anything else there is left alone.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace ondac::daemon::cli_link {

enum class Outcome : std::uint8_t { Created, Repointed, AlreadyThere, Foreign, NotBundled };

// The name the log shows in the field `outcome`.
std::string_view name_of(Outcome outcome);

inline constexpr std::string_view kLinkDirectory = "/usr/local/bin";

// The client beside the executable, when the executable sits in an app bundle: the sibling
// "ondac" whose path ends with ".app/Contents/MacOS/ondac". Whether it exists is not checked.
std::optional<std::filesystem::path> bundled_cli(const std::filesystem::path& executable);

// Makes "<directory>/ondac" point at `target` (see above). Errors carry the path and the reason.
Result<Outcome, std::string> ensure(const std::filesystem::path& directory,
                                    const std::optional<std::filesystem::path>& target);

}  // namespace ondac::daemon::cli_link
