// The memory limit the replies' bound is sized to: the cgroup files and the address-space limit
// as the kernel writes them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rpc/memory_limit.hpp"
#include "rpc/reply_budget.hpp"

namespace ondac::daemon::rpc {
namespace {

// The path is taken from the line that starts with "0::", wherever it stands in the text. A path
// that does not begin with a slash gives no value, the same as a missing line.
TEST(MemoryLimit, CgroupPathComesFromTheUnifiedLine) {
  struct Case {
    const char* text;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases{
      {"0::/user.slice/user-1000.slice/session-2.scope\n", "/user.slice/user-1000.slice/session-2.scope"},
      {"0::/\n", "/"},
      // A hybrid machine lists the v1 controllers first.
      {"12:memory:/system.slice/x.service\n1:name=systemd:/x\n0::/system.slice/ondacd.service\n",
       "/system.slice/ondacd.service"},
      {"12:memory:/system.slice/x.service\n", std::nullopt},  // v1 only
      {"", std::nullopt},
      {"0::relative\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cgroup_path(c.text), c.path) << c.text;

  // Where the memory controller is still on the first hierarchy.
  const std::vector<Case> v1{
      {"4:memory:/process_api/8401\n0::/\n", "/process_api/8401"},
      {"7:cpu,memory:/a\n", "/a"},
      {"7:memoryx:/a\n3:cpuset:/\n", std::nullopt},
      {"0::/only.v2\n", std::nullopt},
  };
  // The controller must match as a whole name inside the comma-separated list: "cpu,memory"
  // counts, "memoryx" does not.
  for (const auto& c : v1) EXPECT_EQ(cgroup_v1_memory_path(c.text), c.path) << c.text;
}

TEST(MemoryLimit, EveryCgroupAboveBoundsIt) {
  // The files run from the group itself up to the mount point, since a limit set on any parent
  // also binds the group.
  EXPECT_EQ(limit_files("/sys/fs/cgroup", "/a/b", "memory.max"),
            (std::vector<std::string>{"/sys/fs/cgroup/a/b/memory.max", "/sys/fs/cgroup/a/memory.max",
                                      "/sys/fs/cgroup/memory.max"}));
  EXPECT_EQ(limit_files("/sys/fs/cgroup", "/", "memory.max"), std::vector<std::string>{"/sys/fs/cgroup/memory.max"});
  // A path with ".." in it yields no files at all, so nothing outside the mount is named.
  EXPECT_TRUE(limit_files("/sys/fs/cgroup", "/a/../../etc", "memory.max").empty());
}

TEST(MemoryLimit, MemoryMaxTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const std::vector<Case> cases{
      {"67108864\n", 67108864},
      {"max\n", std::nullopt},
      {"0\n", 0},
      {"", std::nullopt},
      {"64M\n", std::nullopt},
      {"-1\n", std::nullopt},
      {"99999999999999999999999\n", std::nullopt},  // past 64 bits
      {"9223372036854771712\n", std::nullopt},     // the first hierarchy's "no limit"
  };
  // A limit of 0 is a value and differs from no limit. 9223372036854771712 is 2^63 minus 4096; it
  // fits in 64 bits but is still read as no limit.
  for (const auto& c : cases) EXPECT_EQ(parse_memory_max(c.text), c.bytes) << c.text;
}

TEST(MemoryLimit, TheTighterLimitSizesTheReplyBound) {
  constexpr std::uint64_t MiB = 1048576;
  EXPECT_EQ(tightest_limit(std::nullopt, std::nullopt), std::nullopt);
  const MemoryLimit cgroup{64 * MiB, "cgroup memory.max"};
  EXPECT_EQ(tightest_limit(cgroup, std::nullopt), cgroup);
  // On a tie the cgroup keeps its name as the source; the address-space limit has to be strictly
  // smaller to replace it.
  EXPECT_EQ(tightest_limit(cgroup, 64 * MiB), cgroup);
  EXPECT_EQ(tightest_limit(cgroup, 32 * MiB), (MemoryLimit{32 * MiB, "RLIMIT_AS"}));
  EXPECT_EQ(tightest_limit(std::nullopt, 8 * MiB), (MemoryLimit{8 * MiB, "RLIMIT_AS"}));

  EXPECT_EQ(reply_budget_for(std::nullopt), kReplyBudget);
  // A 64 MiB limit gives a quarter of itself. The next two show the ends: a quarter of 64 GiB is
  // held down to kReplyBudget, and a limit of 1 MiB gives 1 MiB, not 256 KiB.
  EXPECT_EQ(reply_budget_for(MemoryLimit{64 * MiB, "cgroup memory.max"}), 16 * MiB);
  EXPECT_EQ(reply_budget_for(MemoryLimit{64ull * 1024 * MiB, "cgroup memory.max"}), kReplyBudget);
  EXPECT_EQ(reply_budget_for(MemoryLimit{MiB, "RLIMIT_AS"}), MiB);
}

}  // namespace
}  // namespace ondac::daemon::rpc
