#include "spine/memory_trim.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace ondac::daemon {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The free memory the allocator reports stays counted after a trim (its pages are given back, the
// chunks stay free), so a trim follows growth since the last one, not the level.
TEST(MemoryTrimTest, TrimsAfterABurstAndNotAgainUntilTheNextOne) {
  std::size_t free_bytes = 2 * kMiB;
  int trims = 0;
  MemoryTrim trim(AllocatorCalls{.free_bytes = [&] { return free_bytes; }, .trim = [&] { ++trims; }});
  struct Step {
    const char* what;
    std::size_t free_bytes;
    bool trims;
  };
  const Step steps[] = {
      {"idle: the allocator's usual slack", 2 * kMiB, false},
      {"a little more", 5 * kMiB, false},
      {"a burst of clients left", 60 * kMiB, true},
      {"nothing new since the trim", 60 * kMiB, false},
      {"some of it reused and freed again", 62 * kMiB, false},
      {"reused down to little", 10 * kMiB, false},
      {"another burst", 40 * kMiB, true},
  };
  int expected = 0;
  for (const auto& step : steps) {
    free_bytes = step.free_bytes;
    EXPECT_EQ(trim.check(), step.trims) << step.what;
    expected += step.trims ? 1 : 0;
    EXPECT_EQ(trims, expected) << step.what;
  }
}

TEST(MemoryTrimTest, TheSystemAllocatorCanBeAskedAndTrimmed) {
  const auto calls = system_allocator();
  (void)calls.free_bytes();
  calls.trim();
}

}  // namespace
}  // namespace ondac::daemon
