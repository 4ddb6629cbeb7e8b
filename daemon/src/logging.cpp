/*
 * Chooses the log filter at start-up: the environment variable's text if all of it parses, else
 * the default. A filter is a comma-separated list of levels, targets and target=level pairs, and
 * one bad part rejects the whole text, so a filter is never applied in part.
 */
#include "logging.hpp"

#include <array>
#include <cstdlib>

#include "lib/log.hpp"

namespace ondac::daemon {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_level(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kLevels{"trace", "debug", "info", "warn", "error", "off"};
  for (auto level : kLevels) {
    if (level.size() != text.size()) continue;
    bool same = true;
    // Only ASCII capitals are folded, so "WARN" matches "warn". The size check above keeps
    // `level[i]` in range.
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = same && c == level[i];
    }
    if (same) return true;
  }
  return false;
}

bool is_target(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool log_filter_parses(std::string_view spec) {
  bool any = false;
  for (;;) {
    const auto comma = spec.find(',');
    const std::string_view part = trim(spec.substr(0, comma));
    // Empty parts are skipped, so "info,,net=debug" parses, but a text of nothing else, such as "
    // , ", returns false through `any`.
    if (!part.empty()) {
      const auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        // A bare word may be a level or a target, so "verbose" passes as a target. With "=", both
        // sides must hold: "net=" and "=info" fail.
        if (!is_level(part) && !is_target(part)) return false;
      } else if (!is_target(trim(part.substr(0, eq))) || !is_level(trim(part.substr(eq + 1)))) {
        return false;
      }
      any = true;
    }
    if (comma == std::string_view::npos) return any;
    spec.remove_prefix(comma + 1);
  }
}

std::string_view log_filter_for(const std::optional<std::string>& variable) {
  // The returned view borrows from `variable`, so the caller must keep that string alive while
  // using it.
  if (variable && log_filter_parses(*variable)) return *variable;
  return kDefaultLogFilter;
}

void init_logging() {
  std::optional<std::string> variable;
  if (const char* v = std::getenv(kLogFilterVariable)) variable = v;
  log::set_filter(log_filter_for(variable));
}

}  // namespace ondac::daemon
