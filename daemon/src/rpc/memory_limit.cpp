/*
 * Works out the tightest memory limit on the process and derives from it how many bytes of replies
 * may wait. The text of /proc/self/cgroup yields a path for either cgroup hierarchy; that path is
 * expanded into the limit files of the cgroup and its ancestors, and the smallest figure parsed
 * from them is set against the address-space limit. The parsing and choosing functions work only
 * on their arguments, and only read_memory_limit and its file helper touch the system.
 */
#include "rpc/memory_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>

#include "rpc/reply_budget.hpp"

namespace ondac::daemon::rpc {
namespace {

// Returns a view into the same characters, so the caller's text must outlive it. Line ends are
// stripped only at the back, spaces at both ends.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// None means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text;
  // These files are a line long; a longer one is not what is looked for.
  text.resize(4096);
  // Reading fewer than 4096 bytes sets the stream's fail state, which is normal here, so the byte
  // count and not the stream state decides how much text is kept.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

// For "0::/user.slice/a" this returns "/user.slice/a". The first "0::" line settles the result: if
// its path is empty or not absolute, later lines are not tried.
std::optional<std::string> cgroup_path(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline empties the text, which is what ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with("0::")) {
      const std::string_view path = trimmed(line.substr(3));
      if (path.empty() || path.front() != '/') return std::nullopt;
      return std::string(path);
    }
  }
  return std::nullopt;
}

// In "9:cpu,memory:/box" the controllers are "cpu,memory" and the path is "/box". Names are
// compared whole, so a controller that merely contains "memory" does not match, and a "0::" line
// is skipped because its controller list is empty.
std::optional<std::string> cgroup_v1_memory_path(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // "<id>:<controllers>:<path>", the controllers separated by commas.
    const auto first = line.find(':');
    // A missing first colon is carried over as npos, so one test below covers both. Only the first
    // two colons split the line; later ones stay in the path.
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    bool memory = false;
    while (!controllers.empty()) {
      const auto comma = controllers.find(',');
      memory = memory || controllers.substr(0, comma) == "memory";
      controllers = comma == std::string_view::npos ? std::string_view{} : controllers.substr(comma + 1);
    }
    if (!memory) continue;
    const std::string_view path = trimmed(line.substr(second + 1));
    if (path.empty() || path.front() != '/') return std::nullopt;
    return std::string(path);
  }
  return std::nullopt;
}

// A cgroup is also bound by its ancestors' limits, hence the walk upwards. Root "/sys/fs/cgroup"
// and path "/a/b" give the file in /sys/fs/cgroup/a/b, then in /sys/fs/cgroup/a, then in
// /sys/fs/cgroup. The path must be empty or start with '/', as both path readers ensure, because
// each step shortens it at a slash.
std::vector<std::string> limit_files(std::string_view root, std::string_view path, std::string_view file) {
  std::vector<std::string> out;
  std::string dir(path);
  // A path that climbs out of the mount is not followed.
  if (dir.find("/..") != std::string::npos) return out;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (;;) {
    out.push_back(std::string(root) + (dir == "/" ? "" : dir) + "/" + std::string(file));
    if (dir == "/" || dir.empty()) break;
    const auto slash = dir.find_last_of('/');
    // A slash at index 0 means the parent is the top, which is kept as "/" so that its own file is
    // listed before the loop ends.
    dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
  }
  return out;
}

std::optional<std::uint64_t> parse_memory_max(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || text == "max") return std::nullopt;
  std::uint64_t value = 0;
  // The whole text must be digits: "1048576" with a newline parses, while "12k" stops early and
  // gives none, as does a number too large for 64 bits.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // The first hierarchy writes "no limit" as the largest page count it keeps, in bytes.
  if (value >= (std::uint64_t{1} << 62)) return std::nullopt;
  return value;
}

std::optional<MemoryLimit> tightest_limit(std::optional<MemoryLimit> cgroup,
                                          std::optional<std::uint64_t> address_space) {
  // On a tie the cgroup is reported as the source.
  if (cgroup && (!address_space || cgroup->bytes <= *address_space)) return cgroup;
  if (address_space) return MemoryLimit{*address_space, "RLIMIT_AS"};
  return std::nullopt;
}

std::optional<MemoryLimit> read_memory_limit() {
  std::optional<MemoryLimit> cgroup;
  auto tighten = [&](const std::string& root, const std::string& path, std::string_view file) {
    for (const auto& name : limit_files(root, path, file)) {
      const auto text = read_small_file(name);
      // A file that cannot be opened is skipped and the walk goes on; the root cgroup, for one,
      // has no memory.max.
      if (!text) continue;
      const auto bytes = parse_memory_max(*text);
      if (bytes && (!cgroup || *bytes < cgroup->bytes)) cgroup = MemoryLimit{*bytes, "cgroup " + std::string(file)};
    }
  };
  if (const auto self = read_small_file("/proc/self/cgroup")) {
    if (const auto path = cgroup_path(*self)) tighten("/sys/fs/cgroup", *path, "memory.max");
    if (const auto path = cgroup_v1_memory_path(*self)) tighten("/sys/fs/cgroup/memory", *path, "memory.limit_in_bytes");
  }
  std::optional<std::uint64_t> address_space;
  rlimit limit{};
  // The soft limit is the one the kernel enforces. RLIM_INFINITY must not be taken as a number of
  // bytes.
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) address_space = limit.rlim_cur;
  return tightest_limit(cgroup, address_space);
}

std::size_t reply_budget_for(const std::optional<MemoryLimit>& limit) {
  if (!limit) return kReplyBudget;
  constexpr std::uint64_t kFloor = 1048576;
  // A limit of 2 MiB has a quarter of 512 KiB, which is raised to 1 MiB; the ceiling is applied
  // after the floor.
  const std::uint64_t quarter = std::max<std::uint64_t>(limit->bytes / 4, kFloor);
  return static_cast<std::size_t>(std::min<std::uint64_t>(quarter, kReplyBudget));
}

}  // namespace ondac::daemon::rpc
