#pragma once
// The two history tiers and the arithmetic of their boundaries. Raw process rows are kept for the
// recent day and read from `raw_from` on; five-minute rows cover the week before that and are read
// only below `raw_from`, so no period is ever counted from both tiers. Every subtraction on a
// caller's time saturates at 0 instead of wrapping.

#include <cstdint>

namespace ondac::storage::tiers {

inline constexpr std::uint64_t kBucketSecs = 300;
inline constexpr std::uint64_t kRawKeepSecs = 86400;
inline constexpr std::uint64_t kWeekSecs = 604800;

constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
constexpr std::uint64_t floor_bucket(std::uint64_t t) { return t / kBucketSecs * kBucketSecs; }

// Raw rows are read from here on.
constexpr std::uint64_t raw_from(std::uint64_t now) {
  return floor_bucket(saturating_sub(now, kRawKeepSecs));
}
// Five-minute rows are read from here on, and only before `raw_from`.
constexpr std::uint64_t agg5m_from(std::uint64_t now) {
  return floor_bucket(saturating_sub(now, kWeekSecs));
}

}  // namespace ondac::storage::tiers
