/*
 * Classifies descriptor link text, sums the engine time in a descriptor's info text, and finds an
 * application name in cgroup text. The three parsers are independent and keep no state between
 * calls. Text that fits no known form gives a fallback kind, default fields or an absent result.
 */
#include "sys/linux/parse/fd_link.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include "sys/linux/parse/proc_status.hpp"

namespace ondac::sys::parse {
namespace {

std::optional<std::uint64_t> bracketed_number(std::string_view text) {
  // Three characters are the least that hold a digit between brackets, so "[]" and a lone "[" are
  // refused.
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::uint64_t n = 0;
  auto inner = text.substr(1, text.size() - 2);
  auto [ptr, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), n);
  if (ec != std::errc() || ptr != inner.data() + inner.size()) return std::nullopt;
  return n;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// A known prefix with a malformed rest, such as "socket:[12x]", falls through to Other with the
// full link as its name, as does an empty link.
FdTarget parse_fd_target(std::string_view link) {
  FdTarget t;
  if (!link.empty() && link.front() == '/') {
    t.kind = FdTarget::Kind::Path;
    t.name = std::string(link);
    return t;
  }
  if (starts_with(link, "socket:")) {
    if (auto inode = bracketed_number(link.substr(7))) {
      t.kind = FdTarget::Kind::Socket;
      t.inode = *inode;
      return t;
    }
  } else if (starts_with(link, "pipe:")) {
    if (auto inode = bracketed_number(link.substr(5))) {
      t.kind = FdTarget::Kind::Pipe;
      t.inode = *inode;
      return t;
    }
  } else if (starts_with(link, "anon_inode:")) {
    auto name = link.substr(11);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (!name.empty()) {
      t.kind = FdTarget::Kind::AnonInode;
      t.name = std::string(name);
      return t;
    }
  }
  t.kind = FdTarget::Kind::Other;
  t.name = std::string(link);
  return t;
}

DrmFdinfo parse_drm_fdinfo(std::string_view text) {
  DrmFdinfo d;
  for_each_key_value(text, [&](std::string_view key, std::string_view value) {
    if (key == "drm-driver") {
      d.is_drm = true;
    } else if (key == "drm-client-id") {
      d.client_id = leading_number(value);
    } else if (starts_with(key, "drm-engine-") && !starts_with(key, "drm-engine-capacity-")) {
      // "N ns"; other units are not engine time.
      const auto unit = value.rfind(' ');
      // This return leaves only the lambda, so just this key is skipped.
      if (unit == std::string_view::npos || value.substr(unit + 1) != "ns") return;
      if (auto n = leading_number(value)) {
        // Set even when the time is 0, which keeps an idle engine distinct from no engine time at
        // all.
        d.has_engine_time = true;
        // Compares against the room left, since adding first could wrap; the sum sticks at the
        // maximum.
        d.engine_ns = d.engine_ns > std::numeric_limits<std::uint64_t>::max() - *n
                          ? std::numeric_limits<std::uint64_t>::max()
                          : d.engine_ns + *n;
      }
    }
  });
  return d;
}

std::optional<std::string> parse_app_scope(std::string_view cgroup_text) {
  // The unified hierarchy's line "0::/path"; on a hybrid layout the systemd line "1:name=systemd:".
  std::string_view path;
  std::string_view fallback;
  while (!cgroup_text.empty()) {
    const auto end = cgroup_text.find('\n');
    auto line = cgroup_text.substr(0, end);
    cgroup_text = end == std::string_view::npos ? std::string_view{} : cgroup_text.substr(end + 1);
    if (starts_with(line, "0::")) {
      path = line.substr(3);
    } else if (line.find(":name=systemd:") != std::string_view::npos) {
      fallback = line.substr(line.find(":name=systemd:") + 14);
    }
  }
  // The systemd line counts only when the unified line is missing or has an empty path, whichever
  // comes first in the text.
  if (path.empty()) path = fallback;

  std::optional<std::string> found;
  while (!path.empty()) {
    const auto slash = path.find('/');
    auto unit = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // The empty piece before the leading slash is skipped here too, and so is "app.slice", which
    // has no dash after "app".
    if (!starts_with(unit, "app-")) continue;
    auto rest = unit.substr(4);
    if (rest.size() > 6 && rest.substr(rest.size() - 6) == ".scope") {
      rest.remove_suffix(6);
      const auto dash = rest.rfind('-');
      // Drops the last dash part: "app-foo-bar-12.scope" gives "foo-bar". Without a dash the name
      // stays whole.
      if (dash != std::string_view::npos && dash > 0) rest = rest.substr(0, dash);
      if (!rest.empty()) found = std::string(rest);
    } else if (rest.size() > 6 && rest.substr(rest.size() - 6) == ".slice") {
      rest.remove_suffix(6);
      // A slice keeps its dashes, so "app-foo-bar.slice" gives "foo-bar". Later matches overwrite
      // earlier ones, so the deepest unit wins.
      if (!rest.empty()) found = std::string(rest);
    }
  }
  return found;
}

}  // namespace ondac::sys::parse
