// The error type, the errno mapping, tick sums and time conversion.

#include <gtest/gtest.h>

#include <limits>

#include "macos/connection.hpp"
#include "macos/process.hpp"
#include "traits.hpp"

namespace ondac::platform {
namespace {

using Kind = PlatformError::Kind;

TEST(PlatformErrorTest, DisplayTexts) {
  EXPECT_EQ(PlatformError::process_not_found(42).text(), "process not found (pid: 42)");
  EXPECT_EQ(PlatformError::permission_denied(-1).text(), "permission denied (pid: -1)");
  EXPECT_EQ(PlatformError::not_supported().text(), "not supported on this platform");
  EXPECT_EQ(PlatformError::system("boom").text(), "system error: boom");
  EXPECT_EQ(PlatformError::system("boom").debug(), "System(\"boom\")");
}

// Each text goes through both the process and the connection classifier, which must return equal
// errors, so a change to the rule in one has to be made in the other.
TEST(ClassifyErrorTest, FollowsTheErrnoRule) {
  struct Case {
    std::int32_t pid;
    std::string text;
    Kind kind;
  };
  // The rows pin down order and exactness. The 'esrch' row also carries errno = 1, yet must come
  // out as not found. Codes 13, 31 and 10 contain the digits 1 or 3 and must still be System, so a
  // bare substring or prefix match would fail here. The lower-case 'esrch' and the mixed-case last
  // row require matching that ignores case.
  const Case cases[] = {
      {42, failure_text(-1, 3), Kind::ProcessNotFound},
      {5, "something EPERM happened", Kind::PermissionDenied},
      {5, "return code = -1, errno = 1, message = 'x'", Kind::PermissionDenied},
      {5, "return code = -1, errno = 1, message = 'esrch'", Kind::ProcessNotFound},  // not-found first
      {7, failure_text(-1, 22), Kind::System},
      {7, "return code = -1, errno = 35, message = 'x'", Kind::System},
      {7, "return code = -1, errno = 13, message = 'x'", Kind::System},  // only exactly 1 and 3 count
      {7, "return code = -1, errno = 31, message = 'x'", Kind::System},
      {7, "return code = -1, errno = 10, message = 'x'", Kind::System},
      {7, "No Such Process", Kind::ProcessNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto e = process::classify_error(c.pid, c.text);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(connection::classify_error(c.pid, c.text), e);
    // The pid accessor is compared for the two pid-carrying kinds; for System the pid is expected
    // inside the text, as checked after the loop.
    if (c.kind != Kind::System) {
      EXPECT_EQ(e.pid(), c.pid);
    }
  }
  const auto e = process::classify_error(7, failure_text(-1, 22));
  EXPECT_EQ(e.text(), "system error: pid 7: " + failure_text(-1, 22));
  EXPECT_EQ(process::classify_error(42, failure_text(-1, 3)).text(), "process not found (pid: 42)");
}

TEST(CpuTicksTest, MachineTotalWrapsAndCountsProcessors) {
  // The first counters are chosen to pass 32 bits: 0xFFFFFFF0 + 32 is 2^32 + 16, which must wrap
  // to 16 rather than clamp.
  const std::vector<CpuTicks> cores{{0xFFFFFFF0u, 1, 2, 3, 1}, {32, 1, 2, 3, 1}};
  const auto total = sum_ticks(cores);
  EXPECT_EQ(total.user, 16u);
  EXPECT_EQ(total.system, 2u);
  EXPECT_EQ(total.cpus, 2u);
  const std::vector<CpuTicks> ten(10, CpuTicks{1, 1, 1, 1, 1});
  EXPECT_EQ(sum_ticks(ten).cpus, 10u);
}

TEST(HostBytesTest, AddsSaturating) {
  HostBytes b;
  // Leaves the incoming counter one below the maximum, so adding 10 must stop at the maximum. The
  // outgoing side still sums normally to 5 + 5 = 10, which shows that the two are clamped
  // separately.
  b.add(std::numeric_limits<std::uint64_t>::max() - 1, 5);
  b.add(10, 5);
  EXPECT_EQ(b.bytes_in, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(b.bytes_out, 10u);
}

TEST(AbstimeTest, ConvertsThroughWideProductAndSaturates) {
  // 3 ticks * 125 / 3 = 125 ns; dividing before multiplying would give the same here, but not for
  // tick counts that 3 does not divide.
  EXPECT_EQ(abstime_to_ns(3, Timebase{125, 3}), 125u);
  // The product overflows 64 bits but the quotient fits.
  const std::uint64_t big = std::uint64_t{1} << 62;
  // 2^62 * 8 is 2^65, and dividing by 8 brings it back to 2^62. The next check has a quotient
  // about 41 times too large for 64 bits, so it must clamp.
  EXPECT_EQ(abstime_to_ns(big, Timebase{8, 8}), big);
  EXPECT_EQ(abstime_to_ns(std::numeric_limits<std::uint64_t>::max(), Timebase{125, 3}),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(abstime_to_ns(7, Timebase{1, 0}), 7u);  // a broken timebase counts as 1:1
  // Clock ticks: the machine's timebase turns one second of ticks into 10^9 ns.
  const auto base = timebase();
  EXPECT_EQ(abstime_to_ns(base.denominator * 1000, base) % 1'000'000'000u, 0u);
}

TEST(CapabilitiesTest, ListsWhatIsNotMeasured) {
  // The argument decides whether switches of exited threads are included; with false that entry is
  // listed as missing, while plain context_switches stays measured.
  const auto caps = platform_capabilities(false);
  const auto missing = not_measured(caps);
  EXPECT_NE(std::find(missing.begin(), missing.end(), "instructions_and_cycles"), missing.end());
  EXPECT_NE(std::find(missing.begin(), missing.end(), "context_switches_include_exited_threads"), missing.end());
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "context_switches"), missing.end());
  EXPECT_TRUE(platform_capabilities(true).context_switches_include_exited_threads);
}

}  // namespace
}  // namespace ondac::platform
