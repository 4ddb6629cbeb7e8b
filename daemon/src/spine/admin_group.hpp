#pragma once
// The group that may use the system-mode socket beside root: the first existing of sudo, wheel
// and admin, or the group named by ONDACD_ADMIN_GROUP. Without one the socket stays 0600 (root
// only) and the daemon says so.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ondac::daemon {

inline constexpr const char* kAdminGroupVariable = "ONDACD_ADMIN_GROUP";

struct AdminGroup {
  std::string name;
  std::uint32_t gid = 0;
  bool operator==(const AdminGroup&) const = default;
};

struct AdminGroupChoice {
  std::optional<AdminGroup> group;
  std::string warning;  // set when there is no group: the text to log at WARN
};

using GroupLookup = std::function<std::optional<std::uint32_t>(const std::string& name)>;

// An override (set and not empty) replaces the default list: naming a group that does not exist
// gives no group, never a silent fallback to another one.
AdminGroupChoice choose_admin_group(const std::optional<std::string>& override_name, const GroupLookup& lookup);

// The same from the environment and the group database.
AdminGroupChoice choose_admin_group();

}  // namespace ondac::daemon
