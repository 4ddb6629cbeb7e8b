/*
 * Resolves a process's cwd link to UTF-8 text, with an unreadable link and an empty one both
 * reported as absent.
 */
#include "macos/cwd.hpp"

#include "lib/json_text.hpp"
#include "sys/proc.hpp"

namespace ondac::platform::cwd {

std::optional<std::string> process_cwd(const sys::Roots& roots, std::int32_t pid) {
  auto link = sys::read_process_link(roots, pid, "cwd");
  if (!link || link->empty()) return std::nullopt;
  return json::to_valid_utf8(*link);
}

std::optional<std::string> process_cwd(std::int32_t pid) { return process_cwd(sys::Roots::live(), pid); }

}  // namespace ondac::platform::cwd
