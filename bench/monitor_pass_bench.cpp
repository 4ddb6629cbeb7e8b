// The daemon's own user-space work per process per pass, apart from the kernel reads: the
// sampler's bookkeeping over an in-memory provider, scoring, severity, the store accumulator, the
// lifecycle table, the CPU breakdown, the alert summary, the copies kept in the shared state, the
// left-behind origins and parallel builds noted under its lock, and the snapshot line
// written for subscribers. 600 processes whose counters move a little every pass, one pass a
// second; the figure is CPU time per process per pass (ns), so that a cut in any of these steps
// shows without the noise of the machine's reads.
//
// The daemon runs one pass a second and the machine's other work evicts its data from the caches
// in between, so a pass in the daemon touches every run's state cold. The "Cold" variants write
// over a buffer larger than the last-level cache between passes, outside the timed region, so
// their figure is close to what the daemon pays; the warm ones show the instruction count alone.
//
// Usage: ondara_monitor_pass_bench   (Google Benchmark flags apply)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/push.hpp"
#include "monitor/accumulator.hpp"
#include "monitor/alert_summary.hpp"
#include "monitor/cpu_breakdown.hpp"
#include "monitor/fake_process_provider.hpp"
#include "monitor/left_behind.hpp"
#include "monitor/lifecycle.hpp"
#include "monitor/parallel_builds.hpp"
#include "monitor/sampler.hpp"
#include "monitor/scorer.hpp"
#include "monitor/severity.hpp"

namespace {

namespace monitor = ondac::daemon::monitor;

constexpr std::size_t kProcesses = 600;

struct Pipeline {
  monitor::fakes::FakeProcessProvider provider;
  std::chrono::steady_clock::time_point at{};
  monitor::Sampler sampler{std::nullopt, monitor::SamplerClocks{[this] { return at; }, [] { return 1'800'000'000ull; }}};
  monitor::Scorer scorer;
  monitor::SeverityTracker severity{monitor::Scorer::kDefaultMemoryReference,
                                    std::vector<ondac::Resource>(monitor::kAllResources.begin(),
                                                                 monitor::kAllResources.end())};
  monitor::Accumulator accumulator;
  monitor::LifecycleTracker lifecycle{std::string("0b8f31ca-4084-4009-a2ab-3a59e4a00dfe")};  // a boot id
  std::vector<ondac::ScoredProcess> scored;
  std::vector<ondac::ScoredProcess> latest;
  monitor::Lifecycles lifecycles;
  monitor::LeftBehindTracker left_behind;
  monitor::ParallelBuilds parallel_builds;
  std::uint64_t pass = 0;

  Pipeline() {
    for (std::size_t i = 0; i < kProcesses; ++i) {
      const auto pid = static_cast<std::int32_t>(1000 + i);
      auto& r = provider.spawn(pid, 100 + i, i % 3 == 0 ? "sleep" : "worker-process-" + std::to_string(i % 40),
                               i < 20 ? 1 : 1000 + static_cast<std::int32_t>(i % 20));
      r.path = "/usr/lib/example/libexec/" + r.name;
      r.mem_resident = 4'000'000 + i * 4096;
      r.virtual_mem = 80'000'000;
      r.phys_footprint = 1'000'000 + i * 512;
      r.thread_count = 1 + i % 4;
    }
  }

  // One pass at one second after the last, counters moved as a mostly idle machine moves them.
  bool run(bool with_line) {
    at += std::chrono::seconds(1);
    ++pass;
    std::size_t i = 0;
    for (auto& [pid, r] : provider.procs) {
      if (i++ % 8 == pass % 8) {
        r.user_time_ns += 3'000'000;
        r.task.context_switches += 5;
      }
    }
    auto obs = sampler.sample_at(provider, at);
    if (!obs) return false;
    // As the daemon does it: each process's coding agent as the sampler recognised it, the
    // samples moved into the list published two passes earlier (its samples go back to the
    // sampler), the list copied for subscribers only, the published lifecycle table updated in
    // place.
    const auto& agents_of = obs->agents;
    auto made = monitor::breakdown(obs->samples, 8, obs->observed_at, 1.0, 1.0, monitor::kBreakdownLimit, obs->scopes,
                                   agents_of);
    benchmark::DoNotOptimize(made);
    scorer.score_exchanging(obs->samples, obs->interval_secs.value_or(1.0), scored);
    severity.assess(scored);
    accumulator.add(scored);
    if (accumulator.size() > 0 && pass % 60 == 0) (void)accumulator.drain();
    auto alerts = monitor::AlertSummary::from_rows(scored);
    benchmark::DoNotOptimize(alerts);
    std::shared_ptr<const std::vector<ondac::ScoredProcess>> list;
    if (with_line) list = std::make_shared<const std::vector<ondac::ScoredProcess>>(scored);
    latest.swap(scored);
    left_behind.observe(latest, agents_of);
    parallel_builds.observe(latest, at, 1'800'000'000 + pass, [](std::int32_t) { return std::optional<std::string>{}; });
    lifecycle.update(lifecycles, latest, 1'800'000'000 + pass);
    if (with_line) {
      auto line = ondac::shared_notification_line(ondac::PushEvent{list});
      benchmark::DoNotOptimize(line);
    }
    sampler.recycle(std::move(obs->samples));
    return true;
  }
};

// Writes over 64 MB, more than any last-level cache here, so that the next pass starts cold.
void evict_caches() {
  static std::vector<std::uint64_t> buffer(64 * 1024 * 1024 / sizeof(std::uint64_t));
  static std::uint64_t round = 0;
  ++round;
  for (auto& word : buffer) word += round;
  benchmark::DoNotOptimize(buffer.data());
  benchmark::ClobberMemory();
}

void pass_bench(benchmark::State& state, bool with_line, bool cold = false) {
  Pipeline p;
  for (int warm = 0; warm < 5; ++warm) p.run(with_line);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      evict_caches();
      state.ResumeTiming();
    }
    if (!p.run(with_line)) state.SkipWithError("the pass failed");
  }
  state.counters["ns_per_process"] = benchmark::Counter(
      static_cast<double>(kProcesses), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PassWithoutSubscriber(benchmark::State& state) { pass_bench(state, false); }
BENCHMARK(BM_PassWithoutSubscriber)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_PassWithSnapshotLine(benchmark::State& state) { pass_bench(state, true); }
BENCHMARK(BM_PassWithSnapshotLine)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_ColdPassWithoutSubscriber(benchmark::State& state) { pass_bench(state, false, true); }
BENCHMARK(BM_ColdPassWithoutSubscriber)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_ColdPassWithSnapshotLine(benchmark::State& state) { pass_bench(state, true, true); }
BENCHMARK(BM_ColdPassWithSnapshotLine)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
