#include "monitor/run_table.hpp"

#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace ondac::daemon::monitor {
namespace {

// Passes like the sampler's: every pass looks the listed runs up (in list order, sometimes out of
// it), adds the new ones and drops those not listed. The table must agree with an ordered map
// throughout, whatever the growth, erasures and pid reuse.
TEST(RunTableTest, AgreesWithAMapOverManyPasses) {
  std::mt19937 rng(44);
  RunTable<std::string> table;
  std::map<RunKey, std::string> model;
  std::uint64_t start = 1000;
  std::vector<RunKey> live;
  for (int pass = 0; pass < 200; ++pass) {
    // Some runs end, some pids come back with a later start, some new pids appear.
    std::vector<RunKey> next;
    for (const auto& key : live) {
      const auto roll = rng() % 20;
      if (roll == 0) continue;
      if (roll == 1) {
        next.emplace_back(key.first, ++start);
      } else {
        next.push_back(key);
      }
    }
    const auto born = rng() % (pass < 20 ? 40 : 6);
    for (std::uint32_t i = 0; i < born; ++i) next.emplace_back(static_cast<std::int32_t>(rng() % 3000 + 2), ++start);
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end(), [](const RunKey& a, const RunKey& b) { return a.first == b.first; }),
               next.end());
    if (pass % 7 == 3) std::shuffle(next.begin(), next.end(), rng);

    for (const auto& key : next) {
      auto [it, added] = table.try_emplace(key);
      ASSERT_EQ(it->first, key);
      const auto [mit, madded] = model.try_emplace(key);
      ASSERT_EQ(added, madded) << key.first << "/" << key.second << " in pass " << pass;
      ASSERT_EQ(it->second, mit->second);
      it->second += std::to_string(pass % 10);
      mit->second = it->second;
    }
    std::vector<RunKey> sorted = next;
    std::sort(sorted.begin(), sorted.end());
    const auto listed = [&](const RunKey& k) { return std::binary_search(sorted.begin(), sorted.end(), k); };
    const std::size_t dropped = table.erase_if([&](const auto& entry) { return !listed(entry.first); });
    ASSERT_EQ(dropped, std::erase_if(model, [&](const auto& entry) { return !listed(entry.first); }));
    live = next;

    ASSERT_EQ(table.size(), model.size());
    const auto& view = table;
    for (const auto& [key, value] : model) {
      const auto it = view.find(key);
      ASSERT_NE(it, view.end());
      EXPECT_EQ(it->second, value);
    }
  }
}

TEST(RunTableTest, AReusedPidNeverFindsTheEarlierRun) {
  RunTable<int> table;
  table[{7, 100}] = 5;
  table[{8, 100}] = 6;
  // Looked up under the same pid with another start, before and after the earlier run is gone.
  EXPECT_FALSE(table.contains({7, 200}));
  auto [it, added] = table.try_emplace({7, 200});
  EXPECT_TRUE(added);
  EXPECT_EQ(it->second, 0);
  it->second = 9;
  EXPECT_EQ(table.erase_if([](const auto& e) { return e.first == RunKey{7, 100}; }), 1U);
  EXPECT_FALSE(table.contains({7, 100}));
  EXPECT_EQ(table.at({7, 200}), 9);
  EXPECT_EQ(table.at({8, 100}), 6);
  EXPECT_THROW((void)table.at({7, 100}), std::out_of_range);
  // Entries keep the order they were added in.
  std::vector<RunKey> order;
  for (const auto& [key, value] : table) order.push_back(key);
  EXPECT_EQ(order, (std::vector<RunKey>{{8, 100}, {7, 200}}));
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(table.contains({8, 100}));
  EXPECT_TRUE(table.emplace({8, 100}, 1).second);
  EXPECT_FALSE(table.emplace({8, 100}, 2).second);
  EXPECT_EQ(table.at({8, 100}), 1);
}

}  // namespace
}  // namespace ondac::daemon::monitor
