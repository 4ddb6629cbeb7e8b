/*
 * Feeds the parallel-build tracker made-up process lists at chosen instants and checks which
 * processes become build roots, how many compilers they hold, and when the warning comes and goes.
 * A test sets the thresholds, then calls observe once per pass with a list, a monotonic instant, a
 * wall-clock second and, except in the last test, a fake directory reader. The tracker keeps roots
 * and warning from one pass to the next, so the passes of a test depend on their order and
 * spacing. Ages come from the instants; the wall-clock second only shows up as the warning's
 * since.
 */
#include "monitor/parallel_builds.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "lib/json_sink.hpp"
#include "lib/log.hpp"
#include "process_tree.hpp"

namespace ondac::daemon::monitor {
namespace {

using std::chrono::seconds;
using tree::proc;

// Passes are written as offsets from this instant, so a build's age is the difference between two
// offsets.
const Instant kBuildsT0 = Instant{} + std::chrono::hours(10);

// Working directories by pid; every read is counted.
struct BuildsFakeDirs {
  // A pid missing here stands for a process whose directory cannot be read.
  std::map<std::int32_t, std::string> dirs;
  // Counted before the lookup, so failed reads show up too.
  std::map<std::int32_t, int> reads;
  // The reader points back at this object, which must outlive it. A temporary BuildsFakeDirs{}
  // passed straight into observe lives until that call's statement ends, and no longer.
  CwdReader reader() {
    return [this](std::int32_t pid) -> std::optional<std::string> {
      ++reads[pid];
      auto it = dirs.find(pid);
      if (it == dirs.end()) return std::nullopt;
      return it->second;
    };
  }
};

// Two trees "dir/make -> dir/clang" started from shells under the first process.
std::vector<ScoredProcess> builds_two_trees() {
  // Start times equal pids, so the roots are the runs {10, 10} and {20, 20}. Other tests edit this
  // list by position: 2 and 3 are the first make and clang, 4 and 5 the second pair.
  return {
      proc(1, 0, "/sbin/init", 1),        proc(9, 1, "/usr/bin/bash", 5),
      proc(10, 9, "/work/dirA/make", 10), proc(11, 10, "/work/dirA/clang", 11),
      proc(20, 9, "/work/dirB/make", 20), proc(21, 20, "/work/dirB/clang", 21),
  };
}

ParallelBuilds builds_with(std::uint32_t min_builds, std::uint32_t min_minutes) {
  ParallelBuilds b;
  b.settings = storage::BuildWarningSettings{min_builds, min_minutes};
  return b;
}

TEST(ParallelBuilds, TwoDirectoriesPastTheThresholdsWarnOnce) {
  // The test searches stderr for the message, so the filter must let it through whatever an
  // earlier test has set.
  log::set_filter("ondacd=info");
  BuildsFakeDirs dirs{{{10, "/work/dirA"}, {20, "/work/dirB"}}, {}};
  ParallelBuilds b = builds_with(2, 1);
  const std::vector<ScoredProcess> list = builds_two_trees();

  ::testing::internal::CaptureStderr();
  b.observe(list, kBuildsT0, 5000, dirs.reader());
  b.observe(list, kBuildsT0 + seconds(30), 5030, dirs.reader());
  // One second short of the one-minute threshold.
  b.observe(list, kBuildsT0 + seconds(59), 5059, dirs.reader());
  EXPECT_FALSE(b.warning);
  EXPECT_TRUE(dirs.reads.empty());  // directories are read only for builds old enough

  // The threshold is inclusive: 60 s of activity is enough for min_minutes 1.
  b.observe(list, kBuildsT0 + seconds(60), 5060, dirs.reader());
  ASSERT_TRUE(b.warning);
  // The wall-clock second of the pass that raised the warning, not the 5000 at which the builds
  // were first seen.
  EXPECT_EQ(b.warning->since, 5060u);
  // A further pass refreshes the builds' active_secs to 75 but keeps since and must not log again.
  b.observe(list, kBuildsT0 + seconds(75), 5075, dirs.reader());
  const std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(b.warning);
  EXPECT_EQ(b.warning->since, 5060u);
  EXPECT_EQ(b.warning->builds, (std::vector<Build>{{10, 10, "make", "/work/dirA", 1, 75},
                                                   {20, 20, "make", "/work/dirB", 1, 75}}));
  // Two passes were past the threshold, yet each root's directory was read once: the result is
  // kept with the root.
  EXPECT_EQ(dirs.reads, (std::map<std::int32_t, int>{{10, 1}, {20, 1}}));

  const std::string message = "Compiler builds from different directories run in parallel";
  // Found once, and not again after that position: one log line for the whole warning.
  const std::size_t first = log.find(message);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(message, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("builds=2"), std::string::npos) << log;
  EXPECT_NE(log.find("minutes=1"), std::string::npos) << log;

  EXPECT_EQ(to_json_text(*b.warning),
            R"({"since":5060,"builds":[{"pid":10,"start_time":10,"name":"make","cwd":"/work/dirA",)"
            R"("compilers":1,"active_secs":75},{"pid":20,"start_time":20,"name":"make",)"
            R"("cwd":"/work/dirB","compilers":1,"active_secs":75}]})");

  // One build ends: too few, the warning goes.
  std::vector<ScoredProcess> one = list;
  // Keeps init, bash and the first make with its clang, so one build is left where two are needed.
  one.resize(4);
  b.observe(one, kBuildsT0 + seconds(80), 5080, dirs.reader());
  EXPECT_FALSE(b.warning);
}

TEST(ParallelBuilds, OneDirectoryCountsOnce) {
  BuildsFakeDirs dirs{{{10, "/work/dirA"}, {20, "/work/dirA"}}, {}};
  ParallelBuilds b = builds_with(2, 1);
  // From 60 s on both builds are old enough, but they share one directory and count as one against
  // a minimum of two.
  for (int s = 0; s <= 120; s += 30) {
    b.observe(builds_two_trees(), kBuildsT0 + seconds(s), 5000, dirs.reader());
    EXPECT_FALSE(b.warning) << s;
  }
  // Equal directories are folded only in the count; both roots are still tracked.
  EXPECT_EQ(b.roots.size(), 2u);
}

TEST(ParallelBuilds, UnreadableDirectoriesAreToldApartByRun) {
  BuildsFakeDirs dirs;  // nothing readable
  ParallelBuilds b = builds_with(2, 1);
  b.observe(builds_two_trees(), kBuildsT0, 5000, dirs.reader());
  b.observe(builds_two_trees(), kBuildsT0 + seconds(60), 5060, dirs.reader());
  b.observe(builds_two_trees(), kBuildsT0 + seconds(90), 5090, dirs.reader());
  // Without a directory each run counts as a place of its own, so two unreadable builds still make
  // two.
  ASSERT_TRUE(b.warning);
  ASSERT_EQ(b.warning->builds.size(), 2u);
  EXPECT_EQ(b.warning->builds[0].cwd, std::nullopt);
  EXPECT_EQ(dirs.reads,
            (std::map<std::int32_t, int>{{10, 1}, {20, 1}}));  // unreadable is remembered
}

TEST(ParallelBuilds, CompilersBelongToTheTopmostBuildTool) {
  struct Case {
    const char* what;
    std::vector<ScoredProcess> list;
    std::map<RunKey, std::uint64_t> roots;  // root -> compilers
  };
  // Root keys are {pid, start time}: in the first case {10, 3} is cargo, and its 2 compilers are
  // the direct rustc and the one below the build script. A compiler driver and the compiler it
  // starts count as one.
  const Case cases[] = {
      {"cargo -> rustc and cargo -> build script -> rustc",
       {proc(1, 0, "/sbin/init", 1), proc(9, 1, "/usr/bin/zsh", 2),
        proc(10, 9, "/home/u/.cargo/bin/cargo", 3), proc(11, 10, "/usr/lib/rust/rustc", 4),
        proc(12, 10, "/work/target/debug/build/x/build-script-build", 5),
        proc(13, 12, "/usr/lib/rust/rustc", 6)},
       {{{10, 3}, 2}}},
      {"xcodebuild -> swift-driver -> swift-frontend",
       {proc(9, 1, "/bin/zsh", 2), proc(10, 9, "/usr/bin/xcodebuild", 3),
        proc(11, 10, "/usr/bin/swift-driver", 4), proc(12, 11, "/usr/bin/swift-frontend", 5)},
       {{{10, 3}, 1}}},
      {"make -> gcc driver -> cc1plus, and go -> ninja -> cc1",
       {proc(10, 1, "/usr/bin/make", 3), proc(11, 10, "/usr/bin/x86_64-linux-gnu-g++-12", 4),
        proc(12, 11, "/usr/libexec/gcc/x86_64-linux-gnu/12/cc1plus", 5),
        proc(20, 1, "/usr/lib/go/bin/go", 3), proc(21, 20, "/usr/bin/ninja", 4),
        proc(22, 21, "/usr/libexec/gcc/x86_64-linux-gnu/12/cc1", 5)},
       {{{10, 3}, 1}, {{20, 3}, 1}}},
      {"clang from a shell: the topmost process below the first one",
       {proc(1, 0, "/sbin/init", 1), proc(8, 1, "/usr/sbin/sshd", 2), proc(9, 8, "/bin/bash", 3),
        proc(10, 9, "/usr/bin/clang", 4)},
       {{{8, 2}, 1}}},
      {"a compiler whose parent is not listed is its own root",
       {proc(10, 77, "/usr/bin/clang++", 4)},
       {{{10, 4}, 1}}},
      {"a parent that started later is another run",
       {proc(9, 1, "/usr/bin/make", 50), proc(10, 9, "/usr/bin/clang", 4)},
       {{{10, 4}, 1}}},
      {"names must match exactly; an empty command falls back to the name",
       {proc(10, 1, "/usr/bin/clang-17", 4), proc(11, 1, "/usr/bin/rustc-wrapper", 4),
        proc(12, 1, "", 4)},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<ScoredProcess> list = c.list;
    std::map<RunKey, std::uint64_t> expected = c.roots;
    // Only the last case ends in an empty command. proc derives the name from the command, so the
    // name has to be set here; pid 12's parent is not listed, which makes it its own root.
    if (list.back().sample.command.empty()) {
      list.back().sample.name = "rustc";  // the compiler named only by its name
      expected[{12, 4}] = 1;
    }
    ParallelBuilds b = builds_with(2, 1);
    // One pass is enough, as roots are recorded at first sight, long before the thresholds matter.
    b.observe(list, kBuildsT0, 1, BuildsFakeDirs{}.reader());
    std::map<RunKey, std::uint64_t> found;
    for (const auto& [key, root] : b.roots) found[key] = root.compilers;
    EXPECT_EQ(found, expected) << c.what;
  }
}

TEST(ParallelBuilds, PauseOfMoreThanAMinuteRestartsTheMinutes) {
  ParallelBuilds b = builds_with(2, 1);
  const std::vector<ScoredProcess> compiling = builds_two_trees();
  std::vector<ScoredProcess> idle = compiling;
  // The later position goes first; erasing 3 first would move the second clang to 4.
  idle.erase(idle.begin() + 5);
  idle.erase(idle.begin() + 3);  // both makes, no clang

  // A compiler every 30 s keeps the build.
  b.observe(compiling, kBuildsT0, 1, BuildsFakeDirs{}.reader());
  b.observe(idle, kBuildsT0 + seconds(30), 1, BuildsFakeDirs{}.reader());
  EXPECT_EQ(b.roots.size(), 2u);
  // An idle root stays, with its current compiler count at 0.
  EXPECT_EQ(b.roots.at({10, 10}).compilers, 0u);
  b.observe(compiling, kBuildsT0 + seconds(60), 1, BuildsFakeDirs{}.reader());
  // The idle pass did not reset the age, which is 60 s here. No directory is readable, so the two
  // roots count by run.
  EXPECT_TRUE(b.warning);

  // 61 s without one drops it; its minutes start again.
  b.observe(idle, kBuildsT0 + seconds(121), 1, BuildsFakeDirs{}.reader());
  EXPECT_TRUE(b.roots.empty());
  EXPECT_FALSE(b.warning);
  b.observe(compiling, kBuildsT0 + seconds(122), 1, BuildsFakeDirs{}.reader());
  // The root is new: its age runs from this pass, not from kBuildsT0.
  EXPECT_EQ(b.roots.at({10, 10}).first_active, kBuildsT0 + seconds(122));
  EXPECT_FALSE(b.warning);

  // A root whose process has gone (or whose pid now names another run) is dropped at once.
  std::vector<ScoredProcess> reused = compiling;
  reused[2].sample.start_time = 99;
  // The clang must start after its new parent, since a parent with a later start is taken for
  // another run.
  reused[3].sample.start_time = 100;
  b.observe(reused, kBuildsT0 + seconds(123), 1, BuildsFakeDirs{}.reader());
  // Pid 10 is still listed and compiled a second ago, but as run {10, 99}.
  EXPECT_FALSE(b.roots.contains({10, 10}));
}

TEST(ParallelBuilds, SettingsTakeEffectOnTheNextPass) {
  BuildsFakeDirs dirs{{{10, "/a"}, {20, "/b"}}, {}};
  // Three builds are required and two exist, so age alone cannot raise the warning.
  ParallelBuilds b = builds_with(3, 1);
  b.observe(builds_two_trees(), kBuildsT0, 1, dirs.reader());
  b.observe(builds_two_trees(), kBuildsT0 + seconds(300), 2, dirs.reader());
  EXPECT_FALSE(b.warning);
  // Enough builds now, but 301 s is short of ten minutes.
  b.settings = storage::BuildWarningSettings{2, 10};
  b.observe(builds_two_trees(), kBuildsT0 + seconds(301), 3, dirs.reader());
  EXPECT_FALSE(b.warning);
  // At 302 s the builds pass five minutes. Their age still counts from the first pass: a long gap
  // between two passes that both see a compiler does not restart it.
  b.settings = storage::BuildWarningSettings{2, 5};
  b.observe(builds_two_trees(), kBuildsT0 + seconds(302), 4, dirs.reader());
  ASSERT_TRUE(b.warning);
  EXPECT_EQ(b.warning->since, 4u);
}

TEST(ParallelBuilds, WorkingDirectoriesAreReadFromThisMachine) {
  // The test's own process plays the make, so there is a real directory to compare with.
  const std::int32_t self = static_cast<std::int32_t>(getpid());
  const std::int32_t other = self + 1;  // a compiler below a root that this machine cannot show
  ParallelBuilds b = builds_with(2, 1);
  const std::vector<ScoredProcess> list = {
      proc(self, 0, "/usr/bin/make", 10), proc(other, self, "/usr/bin/clang", 11),
      // Above any pid this machine gives out: its directory cannot be read.
      proc(99'999'990, 0, "/usr/bin/make", 10), proc(99'999'991, 99'999'990, "/usr/bin/clang", 11)};
  // No reader is passed, so the default one asks the operating system.
  b.observe(list, kBuildsT0, 1);
  b.observe(list, kBuildsT0 + seconds(60), 2);
  ASSERT_TRUE(b.warning);
  ASSERT_EQ(b.warning->builds.size(), 2u);
  EXPECT_EQ(b.warning->builds[0].pid, self);  // equal first seen: by pid
  EXPECT_EQ(b.warning->builds[0].cwd, std::filesystem::current_path().string());
  EXPECT_EQ(b.warning->builds[1].cwd, std::nullopt);
}

}  // namespace
}  // namespace ondac::daemon::monitor
