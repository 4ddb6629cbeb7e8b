/*
 * Maps the name a process is reported under to the name shown for it. The constructor fills three
 * tables, by pid, by changed name and by listed name, and the const lookups only read them. Both
 * lookups try a "pid:N" name against the pid table first; display then uses the changed names,
 * while listed uses the process list's names and turns to display only for bare versions.
 */
#include "ondara/model/kit/process_names.hpp"

#include <charconv>

namespace ondara::model {
namespace {

constexpr std::string_view kVersionDirs[] = {"versions", "version", "bin", "current", "latest", "releases"};

bool is_version_dir(std::string_view c) {
  for (auto d : kVersionDirs) {
    if (c == d) return true;
  }
  return false;
}

// "2.1.34", "v20.11.0", "2024-05": digits, points and dashes after any leading lowercase "v".
bool is_version(std::string_view name) {
  while (!name.empty() && name.front() == 'v') name.remove_prefix(1);
  // At least one digit is required, so an empty name, "v" or "-" is not a version.
  bool digit = false;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != '-') {
      return false;
    }
  }
  return digit;
}

}  // namespace

std::optional<std::int32_t> ProcessNames::unnamed_pid(std::string_view name) {
  constexpr std::string_view kPrefix = "pid:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  if (rest.empty()) return std::nullopt;
  if (rest.front() == '+') {  // from_chars takes "-" but not "+"
    rest.remove_prefix(1);
    // Without this test a second sign would slip through: "+-5" would be read as -5.
    if (rest.empty() || rest.front() == '-' || rest.front() == '+') return std::nullopt;
  }
  std::int32_t pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  // The number must use up the whole rest, so "pid:12x" is refused, as is a number too large for
  // 32 bits.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return pid;
}

std::string ProcessNames::display_name(std::string_view name, const std::optional<std::string>& command) {
  if (!is_version(name) || !command) return std::string(name);
  std::vector<std::string_view> parts;
  std::string_view rest = *command;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    // Leading and doubled slashes yield empty parts, which are dropped.
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The loop below subtracts 1 from the unsigned size, which would wrap around for an empty list.
  if (parts.size() < 2) return std::string(name);
  // Starts at the part before the last and walks towards the root: for /opt/tool/versions/2.0.14
  // it skips "versions" and returns "tool".
  for (std::size_t i = parts.size() - 1; i-- > 0;) {
    if (!is_version_dir(parts[i])) return std::string(parts[i]);
  }
  return std::string(name);
}

ProcessNames::ProcessNames(const std::vector<ProcessSample>& samples,
                           const std::vector<ProcessView::DisplayName>& names) {
  // The daemon's names go in first, so a folder found from a sample's command below replaces them.
  for (const auto& n : names) folder_by_name_[n.name] = n.display;
  for (const auto& s : samples) {
    std::string shown = display_name(s.name, s.command);
    // An unchanged name is not stored, since it would overwrite the daemon's display name for it.
    if (shown != s.name) folder_by_name_[s.name] = shown;
    listed_by_name_[s.name] = shown;
    // Moved from last, because the lines above still read `shown`. Samples that share a name
    // overwrite each other in the name tables, but each pid keeps its own entry.
    by_pid_[s.pid] = std::move(shown);
  }
}

std::string ProcessNames::listed(std::string_view reported) const {
  if (const auto pid = unnamed_pid(reported)) {
    if (const auto it = by_pid_.find(*pid); it != by_pid_.end()) return it->second;
  }
  const std::string name(reported);
  if (const auto it = listed_by_name_.find(name); it != listed_by_name_.end()) return it->second;
  if (is_version(reported)) return display(reported);
  return name;
}

std::string ProcessNames::display(std::string_view reported, std::int32_t pid) const {
  if (const auto it = by_pid_.find(pid); it != by_pid_.end()) return it->second;
  return display(reported);
}

std::string ProcessNames::display(std::string_view reported) const {
  if (const auto pid = unnamed_pid(reported)) {
    if (const auto it = by_pid_.find(*pid); it != by_pid_.end()) return it->second;
  }
  if (const auto it = folder_by_name_.find(std::string(reported)); it != folder_by_name_.end()) {
    return it->second;
  }
  return std::string(reported);
}

}  // namespace ondara::model
