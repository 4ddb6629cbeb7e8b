// The sampling pass's cost on this machine: `Sampler::sample_at` over the real process provider,
// as the daemon runs it (pid list, GPU and network reads, one reading per process, the end-of-pass
// check for runs that ended). The provider's and the sampler's clocks advance one second per
// pass, as while a client watches; the configured period stays the default 5 s, so an idle
// process is read in full every sixth pass and that cost is in the average. Every allocation is
// counted by a replacement of the global allocator.
//
// Usage: ondara_sampling_bench [passes]   (default 60)

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "macos/process.hpp"
#include "macos/system.hpp"
#include "monitor/sampler.hpp"
#include "sys/clock.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_allocated_bytes{0};

double cpu_secs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(n, std::memory_order_relaxed);
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  using namespace ondac;
  const int passes = argc > 1 ? std::atoi(argv[1]) : 60;
  std::int64_t fake_ns = sys::monotonic_ns();
  Clock::time_point fake_at = Clock::now();

  platform::MacOSProcessProvider::Options options;
  options.clock = [&] { return fake_ns; };
  platform::MacOSProcessProvider provider(std::move(options), platform::start_net_stats());
  provider.set_idle_refresh_secs(5);
  daemon::monitor::Sampler sampler(platform::cpu_topology(),
                                   daemon::monitor::SamplerClocks{[&] { return fake_at; }, {}});

  auto pass = [&] {
    auto obs = sampler.sample_at(provider, fake_at);
    if (!obs) {
      std::fprintf(stderr, "sampling pass failed: %s\n", obs.error().text().c_str());
      std::exit(1);
    }
    const auto listed = obs->pids_listed;
    sampler.recycle(std::move(obs->samples));  // as the monitor does once the tick is done
    return listed;
  };

  const auto t0 = Clock::now();
  const std::uint64_t first_listed = pass();
  const double first_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  std::printf("first pass:   %llu processes, %.1f us per process (wall)\n",
              static_cast<unsigned long long>(first_listed), first_us / static_cast<double>(first_listed));

  // Two warm-up passes: the second reading of every run and the first full idle refresh.
  for (int i = 0; i < 2; ++i) {
    fake_ns += 1'000'000'000;
    fake_at += std::chrono::seconds(1);
    (void)pass();
  }

  double wall_us = 0;
  double cpu_us = 0;
  std::uint64_t listed = 0;
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
  const std::uint64_t full_before = provider.full_readings();
  for (int i = 0; i < passes; ++i) {
    fake_ns += 1'000'000'000;
    fake_at += std::chrono::seconds(1);
    const auto allocations_before = g_allocations.load();
    const auto bytes_before = g_allocated_bytes.load();
    const double cpu_before = cpu_secs();
    const auto t = Clock::now();
    listed += pass();
    wall_us += std::chrono::duration<double, std::micro>(Clock::now() - t).count();
    cpu_us += (cpu_secs() - cpu_before) * 1e6;
    allocations += g_allocations.load() - allocations_before;
    bytes += g_allocated_bytes.load() - bytes_before;
  }
  const double per = static_cast<double>(listed != 0 ? listed : 1);
  std::printf("steady state: %d passes, %llu processes per pass\n", passes,
              static_cast<unsigned long long>(listed / static_cast<std::uint64_t>(passes > 0 ? passes : 1)));
  std::printf("  %.2f us per process per pass (wall), %.2f us (CPU time of this process, all threads)\n",
              wall_us / per, cpu_us / per);
  std::printf("  %.2f allocations and %.0f bytes allocated per process per pass\n",
              static_cast<double>(allocations) / per, static_cast<double>(bytes) / per);
  std::printf("  %.1f %% of the readings read the process's files (the others were idle)\n",
              100.0 * static_cast<double>(provider.full_readings() - full_before) / per);
  std::printf("kept processes: %zu\n", provider.kept_processes());
  return 0;
}
