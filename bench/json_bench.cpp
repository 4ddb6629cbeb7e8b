// The wire's hot paths: every process pass writes one snapshot line per subscriber and builds
// reply values for the process queries; every request line goes through the strict reader.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/json_sink.hpp"
#include "lib/json_value.hpp"
#include "lib/jsonrpc.hpp"
#include "lib/process.hpp"
#include "lib/push.hpp"

namespace {

// Times JSON writing and reading on synthetic process lists whose size comes from the benchmark
// argument. The generator fills each row from its index, so runs are repeatable and number widths
// vary. Three benchmarks turn such a list into text: directly, as a push notification, and by way
// of a value tree wrapped in a response. The last one parses a fixed request line.
std::vector<ondac::ScoredProcess> processes(std::size_t n) {
  std::vector<ondac::ScoredProcess> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& p = out[i];
    p.sample.pid = static_cast<std::int32_t>(1000 + i);
    p.sample.name = "process-" + std::to_string(i);
    p.sample.command = "/usr/bin/" + p.sample.name;
    // Grows with the index to vary the digits written: row 0 gives 0, row 35 already exceeds 32
    // bits, and row 1999 gives 246,790,121,211.
    p.sample.cpu_time_delta = 123456789 * i;
    p.sample.mem_resident = 4096 * i;
    p.sample.interval_secs = 1.0;
    p.sample.read_span_secs = 0.998;
    // The remainder keeps the total within 0 to 99, so the narrowing to eight bits loses nothing.
    p.score.total = static_cast<std::uint8_t>(i % 100);
    p.score.cpu_component = 0.1f * static_cast<float>(i % 7);
    p.severity.readings.push_back({ondac::Resource::Cpu, 12.5, ondac::Level::Normal});
  }
  return out;
}

void BM_SnapshotLine(benchmark::State& state) {
  const auto list = processes(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = ondac::to_json_text(list);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Counts processes rather than lines, so the reported rate can be compared between lists of 500
  // and 2000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SnapshotLine)->Arg(500)->Arg(2000);

// The line a push subscriber is sent each pass: a new list every pass, so written afresh.
void BM_PushSnapshotLine(benchmark::State& state) {
  const auto base = processes(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Copying the base list into a fresh shared one is setup and stays off the clock. The event
    // itself leaves scope at the end of the iteration, with the timer running again.
    state.PauseTiming();
    ondac::PushEvent event{std::make_shared<const std::vector<ondac::ScoredProcess>>(base)};
    state.ResumeTiming();
    std::string text = ondac::notification_line(event);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PushSnapshotLine)->Arg(500);

// Covers the whole reply: a tree per process, the array that collects them, and the final text.
void BM_ProcessReply(benchmark::State& state) {
  const auto list = processes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ondac::Json result = ondac::Json::array();
    for (const auto& p : list) {
      // take() is called on an rvalue and gives up the builder's result, so each process gets its
      // own builder.
      ondac::TreeBuilder b;
      ondac::write_json_with_rates(b, p);
      result.push_back(std::move(b).take());
    }
    std::string line =
        ondac::write_response(ondac::JsonRpcResponse::ok(std::move(result), ondac::Json(1)));
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProcessReply)->Arg(500);

// The request text is made once before the loop, so only parsing, and releasing the parsed result,
// is timed.
void BM_ReadRequest(benchmark::State& state) {
  const std::string line =
      R"({"id":17,"jsonrpc":"2.0","method":"GetProcesses","params":{"limit":50,"sort":"impact","filter":{"name":"cc1plus"}}})";
  for (auto _ : state) {
    auto r = ondac::read_request(line);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadRequest);

}  // namespace
