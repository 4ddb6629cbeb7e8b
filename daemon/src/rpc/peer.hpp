#pragma once
// Who may talk to the daemon at all: the kernel's credentials of a connected peer, checked against
// the daemon's peer policy before a single byte is read. This is the real boundary of the socket;
// the caller kind (identity.hpp) only limits what an admitted peer may change.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace ondac::daemon::rpc {

// What the kernel says about the process that connected (SO_PEERCRED, and SO_PEERPIDFD where the
// kernel has it).
struct PeerCredentials {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;  // primary group
  std::int32_t pid = 0;   // 0 when the peer lives in a process namespace the daemon cannot see
  int pidfd = -1;         // a handle on that process, -1 without one; owned by the caller
};

// Reads the credentials of a connected Unix stream socket; the error is the system's text.
Result<PeerCredentials, std::string> read_peer_credentials(int socket_fd);

// Owner uid and allowed group: root and the owner are always admitted; with a group, so is a peer
// whose primary group is that group or whose user is listed in it by the user database.
struct PeerPolicy {
  std::uint32_t owner_uid = 0;
  std::optional<std::uint32_t> allowed_group;
  bool operator==(const PeerPolicy&) const = default;
};

// The decision that needs no user database.
enum class PeerVerdict : std::uint8_t { Admit, Reject, AskUserDatabase };
PeerVerdict quick_peer_verdict(const PeerPolicy& policy, std::uint32_t uid, std::uint32_t gid);

// getgrouplist(3) as a function, so that tests can stand in for the user database.
using GroupListCall = std::function<int(const char* user, std::uint32_t base_gid, std::uint32_t* groups,
                                        int* count)>;
// getpwuid_r(3) reduced to the user name; none without a record or when the lookup fails.
using UserNameCall = std::function<std::optional<std::string>(std::uint32_t uid)>;

// The groups the user database lists for `uid` with `base_gid` as its base group: room for 64 ids,
// then 256, 1024 and 4096 when the room was too small; none beyond that, and none without a user
// record. Blocking: call it off the event loop.
std::vector<std::uint32_t> user_groups(std::uint32_t uid, std::uint32_t base_gid,
                                       const UserNameCall& user_name, const GroupListCall& group_list);
// The same over the system's user database.
std::vector<std::uint32_t> user_groups(std::uint32_t uid, std::uint32_t base_gid);

// The whole admission rule: the quick verdict, then, only when it asks, membership of the allowed
// group in the list `groups_of_user` returns.
bool peer_admitted(const PeerPolicy& policy, std::uint32_t uid, std::uint32_t gid,
                   const std::function<std::vector<std::uint32_t>()>& groups_of_user);

}  // namespace ondac::daemon::rpc
