#include "monitor/exited_children.hpp"

#include <gtest/gtest.h>

namespace ondac::daemon::monitor::exited_tests {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
const RunKey kParent{100, 1};
const RunKey kChild{200, 2};
const RunKey kGrandparent{50, 3};

std::uint64_t charged(const RunAmounts& r, const RunKey& k) {
  const auto it = r.find(k);
  return it == r.end() ? 0 : it->second[kChildCpu];
}

TEST(ExitedChildren, ChargesOnlyWhatWasNotCountedAlive) {
  struct Case {
    const char* what;
    bool child_known;     // the child was seen alive (its CPU counted)
    bool reaped_at_once;  // reaped in the pass it exits
    std::uint64_t first, second;  // charges of the exit pass and the next
  };
  const Case cases[] = {
      {"a known child reaped at once: only the unseen end", true, true, 200 * kMs, 0},
      {"a known child reaped a pass later", true, false, 0, 200 * kMs},
      {"a child never seen: all of it", false, true, 3200 * kMs, 0},
  };
  for (const auto& c : cases) {
    ExitedChildren x;
    if (c.child_known) x.observe({{kParent, 0}, {kChild, 0}}, {}, {});
    else x.observe({{kParent, 0}}, {}, {});
    const std::vector<ExitRecord> exit{{kChild, kParent.first, 3000 * kMs}};
    const std::uint64_t reaped = 3200 * kMs;
    const auto r1 = x.observe({{kParent, c.reaped_at_once ? reaped : 0}}, c.child_known ? exit : std::vector<ExitRecord>{}, {});
    const auto r2 = x.observe({{kParent, c.reaped_at_once ? 0 : reaped}}, {}, {});
    EXPECT_EQ(charged(r1, kParent), c.first) << c.what;
    EXPECT_EQ(charged(r2, kParent), c.second) << c.what;
  }
}

// CPU time and disk bytes are settled each on its own: a child counted with much disk and little
// CPU leaves no CPU pending to eat its parent's later reaped time, nor disk pending to stand for
// CPU.
TEST(ExitedChildren, EachKindIsSettledOnItsOwn) {
  ExitedChildren x;
  x.observe({{kParent, {}}, {kChild, {}}}, {}, {});
  const ChildAmounts counted{100 * kMs, 0, 400'000'000};
  const auto r = x.observe({{kParent, {300 * kMs, 4096, 100'000'000}}}, {{kChild, kParent.first, counted}}, {});
  ASSERT_TRUE(r.contains(kParent));
  EXPECT_EQ(r.at(kParent), (ChildAmounts{200 * kMs, 4096, 0}));
  EXPECT_EQ(x.pending().at(kParent), (ChildAmounts{0, 0, 300'000'000}));
  const auto later = x.observe({{kParent, {50 * kMs, 0, 350'000'000}}}, {}, {});
  EXPECT_EQ(later.at(kParent), (ChildAmounts{50 * kMs, 0, 50'000'000}));
  EXPECT_TRUE(x.pending().empty());
}

TEST(ExitedChildren, LessReportedThanPendingWaitsForLaterPasses) {
  ExitedChildren x;
  x.observe({{kParent, 0}, {kChild, 0}}, {}, {});
  x.observe({{kParent, 1000 * kMs}}, {{kChild, kParent.first, 3000 * kMs}}, {});
  EXPECT_EQ(x.pending().at(kParent)[kChildCpu], 2000 * kMs);
  const auto r = x.observe({{kParent, 2500 * kMs}}, {}, {});
  EXPECT_EQ(charged(r, kParent), 500 * kMs);
  EXPECT_TRUE(x.pending().empty());
}

TEST(ExitedChildren, WalksUpThroughExitedParentsButNeverToLaunchdOrTheKernel) {
  ExitedChildren x;
  x.observe({{kGrandparent, 0}, {kParent, 0}, {kChild, 0}}, {}, {});
  // Parent and child both gone: the child's time goes to the grandparent.
  const auto r = x.observe({{kGrandparent, 5000 * kMs}},
                           {{kParent, kGrandparent.first, 1000 * kMs}, {kChild, kParent.first, 2000 * kMs}}, {});
  EXPECT_EQ(charged(r, kGrandparent), 2000 * kMs);

  ExitedChildren y;
  const RunKey launchd{1, 1};
  y.observe({{launchd, 0}, {kChild, 0}}, {}, {});
  const auto none = y.observe({{launchd, 900 * kMs}}, {{kChild, 1, 2000 * kMs}}, {});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(y.pending().empty());

  // A parent-pid cycle of exited runs ends after 64 steps.
  ExitedChildren z;
  z.observe({{kChild, 0}}, {}, {});
  const auto cycle = z.observe({{kParent, 0}}, {{kChild, 300, 1}, {{300, 9}, 301, 1}, {{301, 9}, 300, 1}}, {});
  EXPECT_TRUE(cycle.empty());
}

TEST(ExitedChildren, AHandedOverRunPassesItsUnmatchedTimeToItsAncestor) {
  ExitedChildren x;
  x.observe({{kGrandparent, 0}, {kParent, 0}, {kChild, 0}}, {}, {});
  // The child exits between passes; the parent reaps it and ends during the next pass.
  const auto r = x.observe({{kGrandparent, 0}, {kParent, 1000 * kMs}}, {{kChild, kParent.first, 1500 * kMs},
                                                                        {kParent, kGrandparent.first, 4000 * kMs}},
                           {kParent});
  EXPECT_TRUE(r.empty() || charged(r, kParent) == 0);
  // The grandparent will be told of the parent's 4 s and of the child's 0.5 s the parent never reaped.
  EXPECT_EQ(x.pending().at(kGrandparent)[kChildCpu], 4500 * kMs);
  EXPECT_FALSE(x.known().contains(kParent));
  const auto later = x.observe({{kGrandparent, 5000 * kMs}}, {}, {});
  EXPECT_EQ(charged(later, kGrandparent), 500 * kMs);
}

}  // namespace
}  // namespace ondac::daemon::monitor::exited_tests
