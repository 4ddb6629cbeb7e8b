#pragma once
// The link texts of a process's descriptors, and the DRM clients' descriptor information.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/fds.hpp"

namespace ondac::sys::parse {

// "/path" (deleted files keep their " (deleted)"), "socket:[123]", "pipe:[45]",
// "anon_inode:[eventfd]" or "anon_inode:inotify"; anything else is Other with the text as name.
FdTarget parse_fd_target(std::string_view link);

struct DrmFdinfo {
  bool is_drm = false;  // has a "drm-driver" line
  std::optional<std::uint64_t> client_id;
  bool has_engine_time = false;
  std::uint64_t engine_ns = 0;  // sum of the "drm-engine-<name>: N ns" lines, saturating
  bool operator==(const DrmFdinfo&) const = default;
};

DrmFdinfo parse_drm_fdinfo(std::string_view text);

// The application a process belongs to, from its cgroup file: the name of an "app-<name>-<id>.scope"
// or of an "app-<name>.slice" that holds it (the innermost); absent when neither is on its path.
std::optional<std::string> parse_app_scope(std::string_view cgroup_text);

}  // namespace ondac::sys::parse
