/*
 * Picks the admin group by asking a lookup function for names in order of preference. The
 * two-argument `choose_admin_group` holds the rules and touches neither environment nor system, so
 * it can run with a made-up lookup. The one without arguments feeds it the environment variable
 * and `gid_of`, which reads the group database.
 */
#include "admin_group.hpp"

#include <grp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace ondac::daemon {
namespace {

// An unknown group and a failed lookup both give nullopt, so callers cannot tell them apart.
std::optional<std::uint32_t> gid_of(const std::string& name) {
  // `sysconf` returns -1 when it has no figure, and the result is a hint, not a limit.
  const long hint = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    group entry{};
    group* found = nullptr;
    const int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles until it holds at least 4 MiB: from
    // 16384 bytes that is eight doublings, after which ERANGE counts as a failure.
    if (rc == ERANGE && buffer.size() < (1u << 22)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return static_cast<std::uint32_t>(found->gr_gid);
  }
}

}  // namespace

AdminGroupChoice choose_admin_group(const std::optional<std::string>& override_name, const GroupLookup& lookup) {
  if (override_name && !override_name->empty()) {
    if (auto gid = lookup(*override_name)) return {AdminGroup{*override_name, *gid}, {}};
    return {std::nullopt, fmt::format("Admin group '{}' named by {} does not exist; the socket is 0600, for root only",
                                      *override_name, kAdminGroupVariable)};
  }
  // Order decides: with wheel and admin present but no sudo, wheel is chosen.
  static const std::array<std::string, 3> kDefaults{"sudo", "wheel", "admin"};
  for (const auto& name : kDefaults) {
    if (auto gid = lookup(name)) return {AdminGroup{name, *gid}, {}};
  }
  return {std::nullopt, "No admin group (sudo, wheel or admin) exists; the socket is 0600, for root only"};
}

AdminGroupChoice choose_admin_group() {
  std::optional<std::string> override_name;
  if (const char* v = std::getenv(kAdminGroupVariable)) override_name = v;
  return choose_admin_group(override_name, gid_of);
}

}  // namespace ondac::daemon
