#pragma once
// The memory the daemon may use: the smallest of its cgroup's `memory.max` (and those of the
// cgroups above it; `memory.limit_in_bytes` where the memory controller is still on the first
// cgroup hierarchy) and its address-space limit. The replies waiting for their readers are bounded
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
  std::string source;  // "cgroup memory.max", "cgroup memory.limit_in_bytes" or "RLIMIT_AS"
  bool operator==(const MemoryLimit&) const = default;
};

// The cgroup v2 path of /proc/self/cgroup's text (its "0::" line), or none (v1 only, unreadable).
std::optional<std::string> cgroup_path(std::string_view proc_self_cgroup);
// The path of the first hierarchy's memory controller in the same text, or none.
std::optional<std::string> cgroup_v1_memory_path(std::string_view proc_self_cgroup);
// The files named `file` that bound a cgroup at `path`, from the cgroup itself up to the top of the
// hierarchy as `root` (the mount point) shows it.
std::vector<std::string> limit_files(std::string_view root, std::string_view path, std::string_view file);
// A memory.max or memory.limit_in_bytes text: its bytes, or none for "max" or the first
// hierarchy's no-limit figure (2^63 less a page), or a text that is not a number.
std::optional<std::uint64_t> parse_memory_max(std::string_view text);
// The tighter of the two limits; none when neither is set.
std::optional<MemoryLimit> tightest_limit(std::optional<MemoryLimit> cgroup,
                                          std::optional<std::uint64_t> address_space);

// The daemon's limit, read from /proc/self/cgroup, /sys/fs/cgroup and getrlimit.
std::optional<MemoryLimit> read_memory_limit();

// The bound of the replies waiting for their readers under `limit`: a quarter of it, never more
// than `kReplyBudget` and never less than 1 MiB.
std::size_t reply_budget_for(const std::optional<MemoryLimit>& limit);

}  // namespace ondac::daemon::rpc
