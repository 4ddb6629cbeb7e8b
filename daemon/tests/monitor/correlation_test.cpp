// Suspect correlation: the combined consumer, and which names co-move with it, in which order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/correlation.hpp"

namespace ondac::daemon::monitor::correlation {
namespace {

// Bucket starts 30 apart from 0, the same grid correlation_series uses for its keys, so value i
// falls in bucket i.
std::vector<std::uint64_t> correlation_buckets(std::size_t n) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(i * 30);
  return out;
}

Series correlation_series(const std::vector<double>& values) {
  Series out;
  for (std::size_t i = 0; i < values.size(); ++i) out[i * 30] = values[i];
  return out;
}

std::vector<std::string> correlation_names(const std::vector<Suspect>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

TEST(Correlation, CombinedSumsListedNames) {
  const SeriesByName by_name{{"a", {{0, 1.0}, {30, 2.0}}}, {"b", {{30, 5.0}, {60, 1.0}}}, {"c", {{0, 100.0}}}};
  EXPECT_EQ(combined(by_name, {"a", "b", "none"}), (Series{{0, 1.0}, {30, 7.0}, {60, 1.0}}));
  // A name listed twice is added twice, so callers that want each consumer once must pass distinct
  // names.
  EXPECT_EQ(combined(by_name, {"a", "a"}), (Series{{0, 2.0}, {30, 4.0}}));
  EXPECT_TRUE(combined(by_name, {}).empty());
}

TEST(Correlation, SuspectsRankAndLeaveOut) {
  // "same" and "twin" are this series doubled, which gives a correlation of 1: scale does not
  // matter, only the shape. "against" falls where this one rises, so its correlation is negative.
  const Series consumer = correlation_series({1, 5, 2, 8, 3, 9});
  const SeriesByName candidates{
      {"same", correlation_series({2, 10, 4, 16, 6, 18})},
      {"twin", correlation_series({2, 10, 4, 16, 6, 18})},
      {"against", correlation_series({9, 5, 8, 2, 7, 1})},
      {"flat", correlation_series({4, 4, 4, 4, 4, 4})},
      {"zero", {}},
      {"scanner", correlation_series({1, 5, 2, 8, 3, 9})},
      // Outside the bucket list: does not count.
      {"late", Series{{900, 50.0}}},
  };
  // "scanner" matches the consumer exactly and would tie for first place, but the names in this
  // list are left out.
  const auto rows = suspects(consumer, candidates, {"scanner"}, correlation_buckets(6), 10);
  // Equal correlations by name.
  EXPECT_EQ(correlation_names(rows), (std::vector<std::string>{"same", "twin"}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].correlation, 1.0);
  // EXPECT_DOUBLE_EQ accepts a value a few rounding steps above 1, so the upper bound needs its
  // own check.
  EXPECT_LE(rows[0].correlation, 1.0);
  // The six values 2, 10, 4, 16, 6 and 18 add up to 56, averaged over the six buckets.
  EXPECT_DOUBLE_EQ(rows[0].mean_disk_bytes_per_sec, 56.0 / 6);

  // Five buckets are too few; a flat consumer matches nothing.
  EXPECT_TRUE(suspects(consumer, candidates, {}, correlation_buckets(5), 10).empty());
  EXPECT_TRUE(suspects(correlation_series({3, 3, 3, 3, 3, 3}), candidates, {}, correlation_buckets(6), 10).empty());
  // A consumer without values has no variation either, so nothing can co-move with it.
  EXPECT_TRUE(suspects({}, candidates, {}, correlation_buckets(6), 10).empty());
}

TEST(Correlation, LimitKeepsTheStrongest) {
  const Series consumer = correlation_series({0, 10, 0, 10, 0, 10, 0, 10});
  SeriesByName candidates;
  for (int i = 0; i < 12; ++i) {
    // Noise grows with i: lower correlation.
    std::vector<double> v{0, 10, 0, 10, 0, 10, 0, 10};
    // Only the first value moves, from 0 up to 11. At i = 0 the series equals the consumer, and
    // each further step lowers the correlation, so the limit of 10 cuts n110 and n111.
    v[0] += i;
    candidates["n" + std::to_string(100 + i)] = correlation_series(v);
  }
  const auto rows = suspects(consumer, candidates, {}, correlation_buckets(8), 10);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front().name, "n100");
  EXPECT_EQ(rows.back().name, "n109");
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i - 1].correlation, rows[i].correlation);
}

TEST(Correlation, WeakCoMovementIsNoSuspect) {
  // Both series here and the two candidates have mean 0, so r is the sum of products over the root
  // of the two sums of squares: 1 / sqrt(4 * 6) = 0.20 for "low" and 3 / sqrt(4 * 4) = 0.75 for
  // "high". The cut-off lies between them.
  const Series consumer = correlation_series({1, -1, 1, -1, 0, 0});
  const SeriesByName low{{"low", correlation_series({1, 0, 0, 0, 1, -2})}};  // r = 0.20
  EXPECT_TRUE(suspects(consumer, low, {}, correlation_buckets(6), 10).empty());
  const SeriesByName high{{"high", correlation_series({1, -1, 1, 0, 0, -1})}};  // r = 0.75
  EXPECT_EQ(suspects(consumer, high, {}, correlation_buckets(6), 10).size(), 1u);
}

TEST(Correlation, BucketOrderAndGapsGiveTheSameValues) {
  // Series with gaps, values between buckets and values past the last one: walked beside the
  // ascending bucket list or looked up for a shuffled one, each bucket reads the same value.
  const Series consumer{{0, 1}, {30, 5}, {45, 99}, {60, 2}, {90, 8}, {120, 3}, {150, 9}, {400, 7}};
  // "late" has no value on any bucket start, so it reads as flat and is left out. "gappy" loses to
  // "same" because it has nothing at 30 and 120, where the consumer has 5 and 3.
  const SeriesByName candidates{
      {"gappy", {{0, 2}, {60, 4}, {90, 16}, {150, 18}, {151, 1}}},
      {"late", {{15, 3}, {900, 50}}},
      {"same", {{0, 2}, {30, 10}, {60, 4}, {90, 16}, {120, 6}, {150, 18}}},
  };
  const std::vector<std::uint64_t> ascending = {0, 30, 60, 90, 120, 150, 180};
  const std::vector<std::uint64_t> shuffled = {150, 0, 180, 90, 30, 120, 60};
  const auto in_order = suspects(consumer, candidates, {}, ascending, 10);
  const auto out_of_order = suspects(consumer, candidates, {}, shuffled, 10);
  EXPECT_EQ(correlation_names(in_order), (std::vector<std::string>{"same", "gappy"}));
  ASSERT_EQ(correlation_names(out_of_order), correlation_names(in_order));
  for (std::size_t i = 0; i < in_order.size(); ++i) {
    // Another bucket order adds the terms in another order, which may change the last digits,
    // hence a tolerance.
    EXPECT_NEAR(in_order[i].correlation, out_of_order[i].correlation, 1e-12);
    EXPECT_DOUBLE_EQ(in_order[i].mean_disk_bytes_per_sec, out_of_order[i].mean_disk_bytes_per_sec);
  }
  // Bucket 180 has no value but still counts in the divisor, so the sum of 56 is divided by 7, not
  // 6.
  EXPECT_DOUBLE_EQ(in_order[0].mean_disk_bytes_per_sec, 56.0 / 7);
}

}  // namespace
}  // namespace ondac::daemon::monitor::correlation
