#include "logging.hpp"

#include <csignal>
#include <cstdlib>

#include "lib/log.hpp"

namespace ondac::daemon {
bool log_filter_parses(std::string_view spec) { return log::filter_is_valid(spec); }

std::string_view log_filter_for(const std::optional<std::string>& variable) {
  if (variable && log_filter_parses(*variable)) return *variable;
  return kDefaultLogFilter;
}

void init_logging() {
  // A log reader that goes away (`ondacd 2>&1 | head`) or a client that hangs up must not end the
  // daemon: the write reports EPIPE instead, and the line is counted as lost. The programs the
  // daemon starts get the default action back before they run.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<std::string> variable;
  if (const char* v = std::getenv(kLogFilterVariable)) variable = v;
  log::set_filter(log_filter_for(variable));
}

}  // namespace ondac::daemon
