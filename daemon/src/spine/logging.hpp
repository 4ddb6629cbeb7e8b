#pragma once
// Logging set-up of the daemon: the filter comes from an environment variable, the logging
// library's usual one; when it is missing, empty or does not parse, the daemon's own targets show
// from info up and everything else (the platform library included) stays hidden.

#include <optional>
#include <string>
#include <string_view>

namespace ondac::daemon {

inline constexpr const char* kLogFilterVariable = "SPDLOG_LEVEL";
inline constexpr std::string_view kDefaultLogFilter = "ondacd=info";

// Whether every comma-separated directive of `spec` is "level", "target" or "target=level" with a
// known level name, and at least one is given.
bool log_filter_parses(std::string_view spec);

// The filter in force for the variable's value.
std::string_view log_filter_for(const std::optional<std::string>& variable);

// Installs the filter from the process environment, and ignores SIGPIPE (see logging.cpp).
void init_logging();

}  // namespace ondac::daemon
