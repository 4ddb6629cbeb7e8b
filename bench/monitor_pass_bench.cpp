// The daemon's own user-space work per process per pass, apart from the kernel reads: the
// sampler's bookkeeping over an in-memory provider, scoring, severity, the store accumulator, the
// lifecycle table, the alert summary, the copies kept in the shared state and the snapshot line
// written for subscribers. 600 processes whose counters move a little every pass, one pass a
// second; the figure is CPU time per process per pass (ns), so that a cut in any of these steps
// shows without the noise of the machine's reads.
//
// Usage: ondara_monitor_pass_bench   (Google Benchmark flags apply)

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/push.hpp"
#include "monitor/accumulator.hpp"
#include "monitor/alert_summary.hpp"
#include "monitor/fake_process_provider.hpp"
#include "monitor/lifecycle.hpp"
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
  std::vector<ondac::ScoredProcess> latest;
  monitor::Lifecycles lifecycles;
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
    auto scored = scorer.score(obs->samples, obs->interval_secs.value_or(1.0));
    severity.assess(scored);
    accumulator.add(obs->samples);
    if (accumulator.size() > 0 && pass % 60 == 0) (void)accumulator.drain();
    lifecycle.update(scored, 1'800'000'000 + pass);
    auto alerts = monitor::AlertSummary::from_rows(scored);
    benchmark::DoNotOptimize(alerts);
    auto list = std::make_shared<const std::vector<ondac::ScoredProcess>>(std::move(scored));
    latest = *list;
    lifecycles = lifecycle.entries();
    if (with_line) {
      auto line = ondac::shared_notification_line(ondac::PushEvent{list});
      benchmark::DoNotOptimize(line);
    }
    sampler.recycle(std::move(obs->samples));
    return true;
  }
};

void pass_bench(benchmark::State& state, bool with_line) {
  Pipeline p;
  for (int warm = 0; warm < 5; ++warm) p.run(with_line);
  for (auto _ : state) {
    if (!p.run(with_line)) state.SkipWithError("the pass failed");
  }
  state.counters["ns_per_process"] = benchmark::Counter(
      static_cast<double>(kProcesses), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PassWithoutSubscriber(benchmark::State& state) { pass_bench(state, false); }
BENCHMARK(BM_PassWithoutSubscriber)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_PassWithSnapshotLine(benchmark::State& state) { pass_bench(state, true); }
BENCHMARK(BM_PassWithSnapshotLine)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
