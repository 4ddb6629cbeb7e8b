#pragma once
// Pids in the order the kernel handed them out, newest first.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ondac::sys::parse {

// The last pid handed out, from the text of /proc/sys/kernel/ns_last_pid; absent when unreadable.
inline std::optional<std::int32_t> parse_last_pid(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::int32_t pid = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || pid < 0) return std::nullopt;
  return pid;
}

// Sorts `pids` newest first. Pids are handed out upwards from the last one and start again low
// once they reach the maximum, so the newest are those at or below `last_pid`, highest first, then
// those above it, highest first. Without `last_pid`, highest first.
inline void sort_newest_first(std::vector<std::int32_t>& pids, std::optional<std::int32_t> last_pid) {
  std::sort(pids.begin(), pids.end(), std::greater<>());
  if (!last_pid) return;
  // Those above the last pid were handed out before the count started again low.
  const auto wrapped = std::find_if(pids.begin(), pids.end(), [&](std::int32_t p) { return p <= *last_pid; });
  std::rotate(pids.begin(), wrapped, pids.end());
}

}  // namespace ondac::sys::parse
