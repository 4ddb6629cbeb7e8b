#pragma once
// The memory the daemon may use: the smallest of its cgroup's `memory.max` (and those of the
// cgroups above it) and its address-space limit. The replies waiting for their readers are bounded
// by a share of it, so that peers that never read cannot get the daemon killed for want of memory
// where it runs in a small cgroup or under a low limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondac::daemon::rpc {

struct MemoryLimit {
  std::uint64_t bytes = 0;
  std::string source;  // "cgroup memory.max" or "RLIMIT_AS"
  bool operator==(const MemoryLimit&) const = default;
};

// The cgroup v2 path of /proc/self/cgroup's text (its "0::" line), or none (v1 only, unreadable).
std::optional<std::string> cgroup_path(std::string_view proc_self_cgroup);
// The directories whose memory.max bound a cgroup at `path`, from the cgroup itself up to the top
// of the hierarchy as `root` (the mount point) shows it.
std::vector<std::string> memory_max_files(std::string_view root, std::string_view path);
// A memory.max text: its bytes, or none for "max" (no limit) or a text that is not a number.
std::optional<std::uint64_t> parse_memory_max(std::string_view text);
// The tighter of the two limits; none when neither is set.
std::optional<MemoryLimit> tightest_limit(std::optional<std::uint64_t> cgroup,
                                          std::optional<std::uint64_t> address_space);

// The daemon's limit, read from /proc/self/cgroup, /sys/fs/cgroup and getrlimit.
std::optional<MemoryLimit> read_memory_limit();

// The bound of the replies waiting for their readers under `limit`: a quarter of it, never more
// than `kReplyBudget` and never less than 1 MiB.
std::size_t reply_budget_for(const std::optional<MemoryLimit>& limit);

}  // namespace ondac::daemon::rpc
