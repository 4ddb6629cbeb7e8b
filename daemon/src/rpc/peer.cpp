/*
 * Reads a connected peer's kernel credentials and decides whether to admit it, going from cheap to
 * costly: uid and primary group are compared first, and the user database is asked only when they
 * leave the matter open. The lookups are passed in as callables, so the group logic does not
 * depend on the system's calls.
 */
#include "rpc/peer.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "spine/os_error.hpp"

namespace ondac::daemon::rpc {
namespace {

// The kernel's option for a pidfd of the peer (Linux 6.5 and later; the C library may not name it).
constexpr int kPeerSoPeerPidfd = 77;

}  // namespace

Result<PeerCredentials, std::string> read_peer_credentials(int socket_fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Failure{errno_text(errno)};
  }
  if (len != sizeof cred) return Failure{std::string("short peer credentials")};
  PeerCredentials out;
  out.uid = cred.uid;
  out.gid = cred.gid;
  out.pid = cred.pid;
  int pidfd = -1;
  socklen_t fd_len = sizeof pidfd;
  // A kernel without this option makes the call fail, which is no error here: `out.pidfd` stays
  // -1.
  if (::getsockopt(socket_fd, SOL_SOCKET, kPeerSoPeerPidfd, &pidfd, &fd_len) == 0 &&
      fd_len == sizeof pidfd && pidfd >= 0) {
    out.pidfd = pidfd;
  }
  return out;
}

PeerVerdict quick_peer_verdict(const PeerPolicy& policy, std::uint32_t uid, std::uint32_t gid) {
  if (uid == 0 || uid == policy.owner_uid) return PeerVerdict::Admit;
  if (!policy.allowed_group) return PeerVerdict::Reject;
  if (gid == *policy.allowed_group) return PeerVerdict::Admit;
  // Another primary group does not rule the peer out, since its user may still be listed in the
  // allowed one.
  return PeerVerdict::AskUserDatabase;
}

std::vector<std::uint32_t> user_groups(std::uint32_t uid, std::uint32_t base_gid,
                                       const UserNameCall& user_name, const GroupListCall& group_list) {
  const auto name = user_name(uid);
  // `c_str()` would end at an embedded NUL and look up a different, shorter name.
  if (!name || name->find('\0') != std::string::npos) return {};
  // A negative return means too little room. A user in 100 groups fails at 64, fits at 256, and
  // the list is then cut to 100.
  for (int room : {64, 256, 1024, 4096}) {
    std::vector<std::uint32_t> groups(static_cast<std::size_t>(room));
    int count = room;
    if (group_list(name->c_str(), base_gid, groups.data(), &count) < 0) continue;
    groups.resize(static_cast<std::size_t>(std::clamp(count, 0, room)));
    return groups;
  }
  return {};
}

std::vector<std::uint32_t> user_groups(std::uint32_t uid, std::uint32_t base_gid) {
  const UserNameCall user_name = [](std::uint32_t id) -> std::optional<std::string> {
    std::vector<char> buffer(1024);
    for (;;) {
      passwd record{};
      passwd* found = nullptr;
      const int rc = ::getpwuid_r(id, &record, buffer.data(), buffer.size(), &found);
      // Grows from 1024 bytes by fours up to 1 MiB; a record too large for that counts as no user.
      if (rc == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 4);
        continue;
      }
      if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
      return std::string(found->pw_name);
    }
  };
  const GroupListCall group_list = [](const char* user, std::uint32_t base, std::uint32_t* groups,
                                      int* count) {
    static_assert(sizeof(gid_t) == sizeof(std::uint32_t));
    return ::getgrouplist(user, static_cast<gid_t>(base), reinterpret_cast<gid_t*>(groups), count);
  };
  return user_groups(uid, base_gid, user_name, group_list);
}

bool peer_admitted(const PeerPolicy& policy, std::uint32_t uid, std::uint32_t gid,
                   const std::function<std::vector<std::uint32_t>()>& groups_of_user) {
  switch (quick_peer_verdict(policy, uid, gid)) {
    case PeerVerdict::Admit:
      return true;
    case PeerVerdict::Reject:
      return false;
    case PeerVerdict::AskUserDatabase:
      break;
  }
  const auto groups = groups_of_user();
  // `allowed_group` holds a value here, because the database is asked only when a group is set.
  return std::find(groups.begin(), groups.end(), *policy.allowed_group) != groups.end();
}

}  // namespace ondac::daemon::rpc
