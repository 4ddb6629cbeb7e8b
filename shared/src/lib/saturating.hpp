#pragma once
// Sums of counters stop at the largest value instead of wrapping.

#include <cstdint>
#include <limits>

namespace ondac {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

}  // namespace ondac
