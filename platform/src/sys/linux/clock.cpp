#include "sys/clock.hpp"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "sys/linux/fileio.hpp"
#include "sys/mul_div.hpp"
#include "sys/linux/parse/cpu_stat.hpp"

namespace ondac::sys {

std::uint64_t ticks_per_second() {
  static const std::uint64_t ticks = [] {
    const long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? static_cast<std::uint64_t>(t) : 100u;
  }();
  return ticks;
}

std::optional<std::uint64_t> boot_ns_now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::optional<std::uint64_t> boot_ticks_now() {
  const auto ns = boot_ns_now();
  if (!ns) return std::nullopt;
  return mul_div(*ns, ticks_per_second(), 1'000'000'000u);
}

std::optional<std::uint64_t> boot_time_unix(const Roots& roots) {
  auto text = fileio::read_file(roots.proc + "/stat", roots.errno_sidecars, 1 << 20);
  if (!text) return std::nullopt;
  return parse::parse_boot_time(*text);
}

WallClockSteps::WallClockSteps() {
  fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ >= 0 && !arm()) {
    ::close(fd_);
    fd_ = -1;
  }
}

WallClockSteps::~WallClockSteps() {
  if (fd_ >= 0) ::close(fd_);
}

bool WallClockSteps::arm() {
  // An absolute expiry that never comes: the timer only ever ends by being cancelled.
  itimerspec never{};
  never.it_value.tv_sec = std::int64_t{1} << 40;
  return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never, nullptr) == 0;
}

bool WallClockSteps::stepped() {
  if (fd_ < 0) return true;
  std::uint64_t expirations = 0;
  const auto n = ::read(fd_, &expirations, sizeof expirations);
  if (n < 0 && errno == EAGAIN) return false;
  // Cancelled (ECANCELED), or anything else the timer should not do: armed again before the
  // caller reads, so that a setting from now on is announced at the next call.
  if (!arm()) {
    ::close(fd_);
    fd_ = -1;
  }
  return true;
}

struct BootTime::Impl {
  std::mutex mutex;
  fileio::KeptFile stat;
  std::function<bool()> clock_set;
  std::unique_ptr<WallClockSteps> steps;
  std::optional<std::uint64_t> secs;
};

BootTime::BootTime(Roots roots, std::function<bool()> clock_set) : impl_(std::make_unique<Impl>()) {
  impl_->stat = fileio::KeptFile(roots.proc + "/stat", roots.errno_sidecars);
  impl_->clock_set = std::move(clock_set);
  if (!impl_->clock_set) impl_->steps = std::make_unique<WallClockSteps>();
}

BootTime::~BootTime() = default;

std::optional<std::uint64_t> BootTime::unix_secs() {
  std::lock_guard lock(impl_->mutex);
  // Asked at every call, so that a setting announced while the value was still unread is spent.
  const bool set = impl_->clock_set ? impl_->clock_set() : impl_->steps->stepped();
  if (impl_->secs && !set) return impl_->secs;
  impl_->secs.reset();
  auto text = impl_->stat.read(1 << 20);
  if (!text) return std::nullopt;
  impl_->secs = parse::parse_boot_time(*text);
  return impl_->secs;
}

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace ondac::sys
