/*
 * Reads a process's raw argument area and cuts it at the zero bytes into UTF-8 strings; the
 * overload without roots takes the same path on the live ones.
 */
#include "macos/args.hpp"

#include "lib/json_text.hpp"
#include "sys/proc.hpp"

namespace ondac::platform::args {

std::vector<std::string> split_arguments(std::string_view area) {
  std::vector<std::string> out;
  while (!area.empty()) {
    const auto end = area.find('\0');
    out.push_back(json::to_valid_utf8(area.substr(0, end)));
    if (end == std::string_view::npos) break;
    // "a\0" gives just a, since the final zero leaves nothing, while "a\0\0b" keeps the empty
    // argument between a and b.
    area.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::vector<std::string>> process_args(const sys::Roots& roots, std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  auto area = sys::read_cmdline(roots, pid, kArgumentAreaLimit);
  if (!area || area->empty()) return std::nullopt;
  return split_arguments(*area);
}

std::optional<std::vector<std::string>> process_args(std::int32_t pid) {
  return process_args(sys::Roots::live(), pid);
}

}  // namespace ondac::platform::args
