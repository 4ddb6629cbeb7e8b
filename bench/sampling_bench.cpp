// The sampler's per-pass cost: list every process and read one RUsageInfo for each. The first pass
// opens every process's files; later passes re-read kept files. The provider's clock advances one
// second per pass, as the sampler's does while a client watches, so the status and io files of idle
// processes are re-read every 30th pass and that cost is in the average.
//
// Usage: ondara_sampling_bench [passes]   (default 60)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "macos/process.hpp"
#include "sys/clock.hpp"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const int passes = argc > 1 ? std::atoi(argv[1]) : 60;
  std::int64_t fake_now = ondac::sys::monotonic_ns();
  ondac::platform::MacOSProcessProvider::Options options;
  options.clock = [&] { return fake_now; };
  ondac::platform::MacOSProcessProvider provider(std::move(options), ondac::platform::start_net_stats());

  auto run_pass = [&](std::size_t& processes, std::size_t& read) {
    auto pids = provider.list_pids();
    if (!pids) {
      std::fprintf(stderr, "list_pids failed: %s\n", pids.error().text().c_str());
      std::exit(1);
    }
    processes = pids->size();
    read = 0;
    for (const auto pid : *pids) {
      if (provider.process_rusage(pid)) ++read;
    }
  };

  std::size_t processes = 0;
  std::size_t read = 0;
  const auto t0 = Clock::now();
  run_pass(processes, read);
  const double first_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  std::printf("first pass:   %zu processes (%zu read), %.1f us per process\n", processes, read,
              first_us / static_cast<double>(processes));

  double steady_us = 0;
  std::size_t steady_processes = 0;
  for (int i = 0; i < passes; ++i) {
    fake_now += 1'000'000'000;
    const auto t = Clock::now();
    run_pass(processes, read);
    steady_us += std::chrono::duration<double, std::micro>(Clock::now() - t).count();
    steady_processes += processes;
  }
  std::printf("steady state: %d passes, %zu processes per pass, %.2f us per process per pass\n", passes,
              steady_processes / static_cast<std::size_t>(passes > 0 ? passes : 1),
              steady_us / static_cast<double>(steady_processes ? steady_processes : 1));
  std::printf("kept processes: %zu\n", provider.kept_processes());
  return 0;
}
