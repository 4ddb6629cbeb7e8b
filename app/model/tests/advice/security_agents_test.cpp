// Security agents, their groups and sums, and the family of a process.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ondara/model/advice/security_agents.hpp"

namespace ondara::model {
namespace {

// One process in short form, with only the two ids required. CPU and disk are amounts for the
// whole interval, not rates, and a negative interval stands for a sample that has none.
struct Row {
  std::int32_t pid;
  std::optional<std::int32_t> ppid;
  std::string name = "p";
  double interval = 5;
  std::uint64_t cpu_ns = 0;
  std::uint64_t footprint = 0;
  std::uint64_t disk = 0;
};

ScoredProcess scored(const Row& r) {
  ScoredProcess p;
  p.sample.pid = r.pid;
  p.sample.ppid = r.ppid;
  p.sample.name = r.name;
  // Zero is passed on as a real interval, so tests can tell "zero seconds" from "not set".
  if (r.interval >= 0) p.sample.interval_secs = r.interval;
  p.sample.cpu_time_delta = r.cpu_ns;
  p.sample.phys_footprint = r.footprint;
  // The same small resident size everywhere makes a fallback visible: a process with footprint 0
  // adds exactly 7 to a sum.
  p.sample.mem_resident = 7;
  p.sample.disk_read_delta = r.disk;
  return p;
}

// Keeps the order of the rows, which matters when a pid is repeated, because the first sample is
// the one that counts.
std::vector<ScoredProcess> table(const std::vector<Row>& rows) {
  std::vector<ScoredProcess> out;
  for (const auto& r : rows) out.push_back(scored(r));
  return out;
}

// Builds a process with parent 1 and an interval of one second, so 1'000'000'000 ns of CPU time
// reads as 100 % of a core.
ScoredProcess agent(std::int32_t pid, std::string name, std::optional<Signing> signing,
                    std::optional<std::string> team, std::optional<std::string> command = {},
                    std::uint64_t cpu_ns = 0) {
  ScoredProcess p = scored({pid, 1, std::move(name), 1, cpu_ns});
  p.sample.command = std::move(command);
  // With neither signing nor team the sample gets no identity at all. A test that needs an
  // identity with just an owner has to set it afterwards.
  if (signing || team) p.sample.identity = CodeIdentity{501, signing, std::move(team)};
  return p;
}

TEST(SecurityAgents, LooksLikeAndVerified) {
  // Looking like an agent and being verified as one are separate answers. A name prefix or the app
  // bundle in the command is enough for `looks`, while `product` also needs developer signing and
  // the right team. The team alone is not enough either: `bash` with it gets neither.
  struct Case {
    const char* what;
    ScoredProcess p;
    bool looks;
    std::optional<std::string> product;
  };
  // The name `wdav` lacks the longer prefix the other rows use, so in the bundle rows it is this
  // path that makes the process look like an agent.
  const std::string bundle = "/Applications/Microsoft Defender.app/Contents/MacOS/wdav";
  const std::vector<Case> cases{
      {"prefix, ad hoc", agent(1, "wdavdaemon_enterprise", Signing::AdHoc, "UBF8T346G9"), true, {}},
      {"prefix, team", agent(1, "epsext", Signing::Developer, "UBF8T346G9"), true,
       "Microsoft Defender"},
      {"prefix, other team", agent(1, "com.microsoft.wdav.x", Signing::Developer, "X"), true, {}},
      {"prefix, Linux identity", agent(1, "wdavdaemon", std::nullopt, std::nullopt), true, {}},
      {"bundle, team", agent(1, "wdav", Signing::Developer, "UBF8T346G9", bundle), true,
       "Microsoft Defender"},
      {"bundle, other team", agent(1, "wdav", Signing::Developer, "OTHER", bundle), true, {}},
      {"plain, team", agent(1, "bash", Signing::Developer, "UBF8T346G9"), false, {}},
      {"prefix not at start", agent(1, "xwdavdaemon", Signing::Developer, "UBF8T346G9"), false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecurityAgents::looks_like_one(c.p.sample), c.looks) << c.what;
    EXPECT_EQ(SecurityAgents::product_of(c.p.sample), c.product) << c.what;
  }
}

TEST(SecurityAgents, GroupsVerifiedMembersByPidWithDistinctNames) {
  // The pids are out of order and one name repeats, so sorting and merging both show. `bash` has
  // the right team but not the look, and pid 5 has the look but no team, so both stay out.
  const std::vector<ScoredProcess> list{
      agent(30, "wdavdaemon", Signing::Developer, "UBF8T346G9", {}, 1'000'000'000),
      agent(10, "bash", Signing::Developer, "UBF8T346G9"),
      agent(20, "wdavdaemon", Signing::Developer, "UBF8T346G9", {}, 500'000'000),
      agent(5, "epsext", Signing::AdHoc, std::nullopt),  // looks like one only
      agent(25, "epsext", Signing::Developer, "UBF8T346G9"),
  };
  const auto g = SecurityAgents::group(list);
  // Ends the test on an empty result, which the lines below would otherwise dereference.
  ASSERT_TRUE(g);
  EXPECT_EQ(g->product, "Microsoft Defender");
  std::vector<std::int32_t> pids;
  for (const auto& m : g->members) pids.push_back(m.pid);
  EXPECT_EQ(pids, (std::vector<std::int32_t>{20, 25, 30}));
  // Names are distinct and sorted by text, while members are sorted by pid: three members give two
  // names.
  EXPECT_EQ(g->names(), (std::vector<std::string>{"epsext", "wdavdaemon"}));
  EXPECT_EQ(SecurityAgents::correlation_names(list), g->names());
  // Over one second, 1.0 s and 0.5 s of CPU time make 100 + 50, with nothing from pid 25.
  EXPECT_DOUBLE_EQ(g->cpu_pct_of_core(), 150);

  // A Linux identity carries only the owner: the name alone verifies nothing.
  const std::vector<ScoredProcess> linux_list{agent(1, "wdavdaemon", std::nullopt, std::nullopt)};
  EXPECT_EQ(SecurityAgents::group(linux_list), std::nullopt);
  EXPECT_TRUE(SecurityAgents::correlation_names(linux_list).empty());
}

// Without signatures the product's install folder verifies a look-alike, and what it starts joins it.
TEST(SecurityAgents, UnsignedSystemsVerifyByFolderAndFamily) {
  const std::string folder = "/opt/microsoft/mdatp/sbin/";
  // Replaces the identity by one that has an owner but no signature or team. It has to give the
  // same answer as no identity at all, so the folder still verifies the process.
  auto owned_only = [](ScoredProcess p) {
    p.sample.identity = CodeIdentity{1000, std::nullopt, std::nullopt};
    return p;
  };
  struct Case {
    const char* what;
    ScoredProcess p;
    std::optional<std::string> product;
  };
  // Both halves are needed, the name and the folder, and each is also tried alone. The `mdatpx`
  // row guards against comparing the folder as plain leading text, which would accept a sibling
  // folder whose name merely starts the same way.
  const std::vector<Case> cases{
      {"name and folder", agent(1, "wdavdaemon", std::nullopt, std::nullopt, folder + "wdavdaemon"),
       "Microsoft Defender"},
      {"owner only, name and folder",
       owned_only(agent(1, "wdavdaemon", std::nullopt, std::nullopt, folder + "wdavdaemon")), "Microsoft Defender"},
      {"name elsewhere", agent(1, "wdavdaemon", std::nullopt, std::nullopt, "/tmp/wdavdaemon"), std::nullopt},
      {"folder prefix only", agent(1, "wdavdaemon", std::nullopt, std::nullopt, "/opt/microsoft/mdatpx/wdavdaemon"),
       std::nullopt},
      {"no command", agent(1, "wdavdaemon", std::nullopt, std::nullopt), std::nullopt},
      {"folder, other name", agent(1, "bash", std::nullopt, std::nullopt, folder + "bash"), std::nullopt},
      // Where a signature is read, it decides and the folder does not help.
      {"folder, ad hoc", agent(1, "wdavdaemon", Signing::AdHoc, std::nullopt, folder + "wdavdaemon"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SecurityAgents::product_of(c.p.sample), c.product) << c.what;

  constexpr std::uint64_t kSecond = 1'000'000'000;
  // agent() sets every parent to 1, so the links of the tree are put in afterwards.
  auto linked = [](ScoredProcess p, std::int32_t ppid) {
    p.sample.ppid = ppid;
    return p;
  };
  // Pid 10 is verified by its folder, 11 joins as its child and 12 as the child of 11. As 12 is
  // also the parent of 10, a walk that didn't remember the pids it has met would go round forever.
  const std::vector<ScoredProcess> list{
      linked(agent(10, "wdavdaemon", std::nullopt, std::nullopt, folder + "wdavdaemon", kSecond), 12),
      linked(agent(11, "telemetryd_v2", std::nullopt, std::nullopt, folder + "telemetryd_v2", kSecond), 10),
      linked(agent(12, "crashpad_handler", std::nullopt, std::nullopt, "/usr/bin/crashpad_handler", kSecond), 11),
      linked(agent(13, "bash", std::nullopt, std::nullopt, "/usr/bin/bash", kSecond), 1),
      linked(agent(14, "wdavdaemon", std::nullopt, std::nullopt, "/tmp/wdavdaemon", kSecond), 1),
      linked(agent(15, "sh", std::nullopt, std::nullopt, "/usr/bin/sh", kSecond), 14),
  };
  const auto g = SecurityAgents::group(list);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->product, "Microsoft Defender");
  std::vector<std::int32_t> pids;
  for (const auto& m : g->members) pids.push_back(m.pid);
  // Each once, although the parent ids run in a circle; the look-alike and its child stay out.
  EXPECT_EQ(pids, (std::vector<std::int32_t>{10, 11, 12}));
  // `crashpad_handler` is named too, although neither its name nor its folder verifies it:
  // membership by descent counts here as well.
  EXPECT_EQ(SecurityAgents::correlation_names(list),
            (std::vector<std::string>{"crashpad_handler", "telemetryd_v2", "wdavdaemon"}));
  EXPECT_DOUBLE_EQ(g->cpu_pct_of_core(), 300);
}

TEST(ProcessFamily, SumsTheProcessAndItsDescendantsOnce) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  // CPU is 5 s and 10 s over 5 s, so 100 + 200, and disk is 50 / 5 + 100 / 5. The rows with a zero
  // or unset interval hold large amounts that would show at once if they were counted. The second
  // sample of pid 2 would add another 1000 % and 1000 bytes of footprint.
  const auto rows = table({
      {1, std::nullopt, "root", 5, 5 * kSecond, 100, 50},
      {2, 1, "child", 5, 10 * kSecond, 200, 100},
      {3, 2, "grandchild", 0, 99 * kSecond, 0, 999},  // no interval: footprint only (resident)
      {4, 1, "child2", -1, 99 * kSecond, 400, 999},   // no interval at all
      {2, 1, "repeated pid", 5, 50 * kSecond, 1000, 0},
      {5, 9, "elsewhere", 5, kSecond, 1, 1},
  });
  const auto t = ProcessFamily::totals(1, rows);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->children, 3);
  EXPECT_DOUBLE_EQ(t->cpu_pct_of_core, 100 + 200);
  // The 7 is the resident size of the grandchild, used because its footprint is 0.
  EXPECT_EQ(t->footprint, 100u + 200u + 7u + 400u);
  EXPECT_DOUBLE_EQ(t->disk_bytes_per_sec, 10 + 20);

  // A process without descendants has no family total, so the answer is empty and not the
  // process's own figures.
  EXPECT_EQ(ProcessFamily::totals(3, rows), std::nullopt);  // no children
  EXPECT_EQ(ProcessFamily::totals(9, rows), std::nullopt);  // only a parent id, no sample
  EXPECT_EQ(ProcessFamily::totals(42, rows), std::nullopt);
}

TEST(ProcessFamily, BadParentLinksEndAndCountEachSampleOnce) {
  // Two processes naming each other, one naming itself, a missing parent filed under -1.
  const auto rows = table({{10, 11}, {11, 10}, {12, 12}, {13, 12}, {14, std::nullopt}});
  // The walk goes from 10 to 11 and meets 10 again, which must neither count it twice nor start
  // another round.
  const auto cycle = ProcessFamily::totals(10, rows);
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->children, 1);  // 11; 10 itself is not its own descendant
  EXPECT_EQ(ProcessFamily::totals(12, rows)->children, 1);  // 13 only
  // Pid 14 could be found as a child of -1, but without a sample for the root there is nothing to
  // total.
  EXPECT_EQ(ProcessFamily::totals(-1, rows), std::nullopt);  // no sample of pid -1

  // Footprints saturate instead of wrapping.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The plain sum would wrap: (2^64 - 2) + 5 leaves 3, so a huge family would look tiny.
  const auto big = table({{1, 0, "a", 5, 0, kMax - 1}, {2, 1, "b", 5, 0, 5}});
  EXPECT_EQ(ProcessFamily::totals(1, big)->footprint, kMax);
}

}  // namespace
}  // namespace ondara::model
