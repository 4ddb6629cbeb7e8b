#pragma once
// Unit conversions that must not overflow: a × b ÷ c through a 128-bit intermediate.

#include <cstdint>
#include <limits>

namespace ondac::sys {

__extension__ typedef unsigned __int128 Uint128;

// Truncating division; a result above 2^64 − 1, or c = 0, gives 2^64 − 1.
inline std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (c == 0) return std::numeric_limits<std::uint64_t>::max();
  // Most products fit in 64 bits: divided there, by a constant divisor a multiplication, where
  // the 128-bit quotient is a call into the runtime on every reading of every process.
  std::uint64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product / c;
  const Uint128 r = static_cast<Uint128>(a) * b / c;
  return r > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(r);
}

}  // namespace ondac::sys
