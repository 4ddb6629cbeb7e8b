#include "logging.hpp"

#include <cstdlib>

#include "lib/log.hpp"

namespace ondac::daemon {
bool log_filter_parses(std::string_view spec) { return log::filter_is_valid(spec); }

std::string_view log_filter_for(const std::optional<std::string>& variable) {
  if (variable && log_filter_parses(*variable)) return *variable;
  return kDefaultLogFilter;
}

void init_logging() {
  std::optional<std::string> variable;
  if (const char* v = std::getenv(kLogFilterVariable)) variable = v;
  log::set_filter(log_filter_for(variable));
}

}  // namespace ondac::daemon
