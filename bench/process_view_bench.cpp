// What a live process view costs per pass: projecting 600 processes through a connection's view
// (default, searches, name and owner sorts, 64 pins), writing the ProcessView line of 150 rows,
// and the scan correlation's suspects over a week of 30-minute buckets for 2,000 names.
// Targets: project at most 250 us, the 150-row line at most 1 ms, suspects under 10 ms.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json_sink.hpp"
#include "lib/process.hpp"
#include "lib/push.hpp"
#include "monitor/correlation.hpp"
#include "rpc/process_view.hpp"

namespace {

namespace view = ondac::daemon::rpc::process_view;
namespace correlation = ondac::daemon::monitor::correlation;

// 600 processes as a busy desktop shows them: six owners (two without a user entry), a tenth with
// non-ASCII names, a few above Normal, families under a handful of parents.
std::vector<ondac::ScoredProcess> synthetic(std::size_t count) {
  static const std::uint32_t kUids[] = {0, 1000, 1001, 33, 424242, 434343};
  static const char* const kNames[] = {"firefox", "Web Content", "clangd", "cc1plus", "systemd", "kworker",
                                       "pipewire", "gnome-shell", "python3", "node"};
  std::vector<ondac::ScoredProcess> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& p = out[i];
    auto& s = p.sample;
    s.pid = static_cast<std::int32_t>(1000 + i);
    s.ppid = static_cast<std::int32_t>(i < 10 ? 1 : 1000 + i % 10);
    s.identity = ondac::CodeIdentity{kUids[i % 6], std::nullopt, std::nullopt};
    s.name = i % 10 == 3 ? "\u00c9cole-" + std::to_string(i) + "-\u00fcber" : std::string(kNames[i % 10]) + "-" + std::to_string(i % 37);
    s.command = "/usr/lib/" + s.name + "/" + s.name + " --type=renderer --field-trial-handle=" + std::to_string(i);
    s.interval_secs = 1.0;
    s.read_span_secs = 0.998;
    s.cpu_time_delta = (i * 7919) % 1'000'000'000;
    s.mem_resident = 4096 * (i * 31 % 5000);
    s.phys_footprint = 4096 * (i * 17 % 6000);
    s.disk_read_delta = i * 101 % 70'000;
    s.disk_write_delta = i * 13 % 9'000;
    s.energy_nj = i * 1'000'003 % 90'000'000;
    s.observed_at = 1'700'000'000;
    p.score.total = static_cast<std::uint8_t>(i % 100);
    p.severity.level = i % 50 == 0 ? ondac::Level::Critical : i % 20 == 0 ? ondac::Level::Warning : ondac::Level::Normal;
    p.severity.readings.push_back({ondac::Resource::Cpu, 12.5, p.severity.level});
  }
  return out;
}

view::ViewSpec spec_for(int which) {
  view::ViewSpec spec;
  switch (which) {
    case 1:
      spec.search = "  clang ";
      break;
    case 2:
      spec.search = " \u00c9COLE ";
      break;
    case 3:
      spec.sort = {view::SortKey::Name, false};
      break;
    case 4:
      spec.sort = {view::SortKey::Owner, false};
      break;
    case 5:
      for (std::int32_t i = 0; i < 64; ++i) spec.pins.pids.push_back(1000 + i * 9);
      for (int i = 0; i < 64; ++i) spec.pins.names.push_back("node-" + std::to_string(i));
      for (int i = 0; i < 64; ++i) spec.pins.name_prefixes.push_back("python3-" + std::to_string(i));
      break;
    default:
      break;
  }
  return spec;
}

const char* const kSpecNames[] = {"default", "search", "search non-ASCII", "name sort", "owner sort", "64 pins"};

void BM_Project(benchmark::State& state) {
  const auto processes = synthetic(600);
  const auto spec = spec_for(static_cast<int>(state.range(0)));
  state.SetLabel(kSpecNames[state.range(0)]);
  std::size_t rows = 0;
  std::size_t extra = 0;
  for (auto _ : state) {
    auto v = view::project(processes, spec);
    rows = v.rows.size();
    extra = v.extra.size();
    benchmark::DoNotOptimize(v);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["extra"] = static_cast<double>(extra);
}
BENCHMARK(BM_Project)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The notification of the default view (150 rows), as the connection writes it each pass.
void BM_ViewLine(benchmark::State& state) {
  const auto processes = synthetic(600);
  const auto v = view::project(processes, view::ViewSpec{});
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string line = ondac::notification_line(ondac::kProcessViewMethod, [&](ondac::JsonSink& sink) {
      view::write_json(sink, v, processes);
    });
    bytes = line.size();
    benchmark::DoNotOptimize(line);
  }
  state.counters["rows"] = static_cast<double>(v.rows.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ViewLine)->Unit(benchmark::kMicrosecond);

// A week of 30-minute buckets (337 with both ends), 2,000 names with disk series, one scanner.
void BM_Suspects(benchmark::State& state) {
  const std::size_t bucket_count = 337;
  const std::size_t name_count = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint64_t> buckets;
  for (std::size_t b = 0; b < bucket_count; ++b) buckets.push_back(1'700'000'000 + b * 1800);
  correlation::Series scanner;
  for (std::size_t b = 0; b < bucket_count; ++b) {
    scanner[buckets[b]] = 1e9 * (1.0 + std::sin(static_cast<double>(b) / 9.0));
  }
  correlation::SeriesByName candidates;
  for (std::size_t n = 0; n < name_count; ++n) {
    auto& series = candidates["process-" + std::to_string(n)];
    for (std::size_t b = 0; b < bucket_count; ++b) {
      // Every third bucket missing (a quiet process stores no row); some names follow the scanner.
      if ((b + n) % 3 == 0) continue;
      const double phase = static_cast<double>(n % 17) / 3.0;
      series[buckets[b]] = 1e6 * (1.0 + std::sin(static_cast<double>(b) / 9.0 + phase));
    }
  }
  std::size_t found = 0;
  for (auto _ : state) {
    auto s = correlation::suspects(scanner, candidates, {"scanner"}, buckets, 10);
    found = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["suspects"] = static_cast<double>(found);
}
BENCHMARK(BM_Suspects)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
