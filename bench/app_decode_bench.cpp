// The app's reading of the daemon's stream: a 500-row process view split from its bytes and
// decoded (target: at most 20 ms in release), and one 32 MiB line arriving in 4 KiB pieces, which
// must split in time linear in its length.

#include <benchmark/benchmark.h>

#include <string>

#include "lib/json_sink.hpp"
#include "lib/process.hpp"
#include "ondara/model/wire/line_splitter.hpp"
#include "ondara/model/wire/message.hpp"

namespace {

// Builds one newline-terminated notification by gluing a fixed JSON head, the serialized rows and
// a fixed tail. The totals in the head are literals of 500 and don't follow the argument, so only
// a call with 500 rows gives a message whose counts match its rows.
std::string process_view_line(int rows) {
  std::string line =
      R"({"jsonrpc":"2.0","method":"ProcessView","params":{"observed_at":1700000000,"total":500,)"
      R"("matching":500,"counts":{"total":500,"normal":480,"warning":15,"critical":5,"apple":0,)"
      R"("third_party":0,"ad_hoc":0,"unsigned":500},"sums":{"disk_bytes_per_sec":1048576.5,)"
      R"("net_bytes_per_sec":2048.25,"watts":0},"rows":[)";
  for (int i = 0; i < rows; ++i) {
    ondac::ScoredProcess p;
    p.sample.pid = 1000 + i;
    p.sample.name = "process-" + std::to_string(i);
    p.sample.command = "/usr/lib/some/where/process-" + std::to_string(i) + " --flag value";
    p.sample.cpu_time_delta = 123'456'789ull * static_cast<unsigned>(i % 7);
    p.sample.mem_resident = 50'000'000ull + static_cast<unsigned>(i);
    p.sample.start_time = 1'699'000'000'000ull + static_cast<unsigned>(i);
    p.sample.thread_count = 4;
    p.sample.ppid = 1;
    p.sample.interval_secs = 2.0;
    p.sample.identity = ondac::CodeIdentity{1000, ondac::Signing::Unsigned, std::nullopt};
    // The remainder keeps the score within 0 to 99, so the narrowing cast loses nothing: row 250
    // gets 50.
    p.score.total = static_cast<std::uint8_t>(i % 100);
    p.score.cpu_component = 0.25f;
    p.severity.readings.push_back({ondac::Resource::Cpu, 12.5, ondac::Level::Normal});
    p.severity.readings.push_back({ondac::Resource::Memory, 5e7, ondac::Level::Normal});
    if (i > 0) line += ',';
    line += ondac::to_json_text(p);
  }
  // Closes the rows array, then params and the outer object, both opened in the head.
  line += R"(],"extra":[],"names":[{"name":"process-1","display":"Process One"}]}})";
  line += '\n';
  return line;
}

void BM_SplitAndDecodeProcessView500(benchmark::State& state) {
  const std::string line = process_view_line(500);
  std::size_t rows = 0;
  for (auto _ : state) {
    // A new splitter for each pass, so no bytes buffered by the last one carry over.
    ondara::model::LineSplitter splitter;
    // As the socket delivers it: 64 KiB reads.
    for (std::size_t at = 0; at < line.size(); at += 65536) {
      // substr clamps its count to what is left, so the last piece may be shorter than 64 KiB.
      splitter.append(std::string_view(line).substr(at, 65536));
    }
    splitter.scan([&](std::string_view l) {
      const auto m = ondara::model::read_message(l, false);
      // The count leaves the callback so that the decoded rows can be checked once timing ends.
      rows = std::get<ondara::model::ProcessView>(*m->notification).rows.size();
    });
    benchmark::DoNotOptimize(rows);
  }
  if (rows != 500) state.SkipWithError("the view did not decode");
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_SplitAndDecodeProcessView500)->Unit(benchmark::kMillisecond);

void BM_SplitLongLineIn4KiBPieces(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string piece(4096, 'x');
  for (auto _ : state) {
    ondara::model::LineSplitter splitter;
    std::size_t got = 0;
    // At 1 MiB this sends 255 pieces, 1,044,480 bytes, and the newline after the loop ends the
    // line.
    for (std::size_t sent = 0; sent + 4096 < size; sent += 4096) {
      splitter.append(piece);
      // Scanning after each piece is the point of the test: a splitter that searched its whole
      // buffer again each time would take quadratic time over the roughly 8,000 pieces of the
      // largest size.
      splitter.scan([&](std::string_view l) { got = l.size(); });
    }
    splitter.append("\n");
    splitter.scan([&](std::string_view l) { got = l.size(); });
    benchmark::DoNotOptimize(got);
  }
  state.SetComplexityN(static_cast<benchmark::IterationCount>(size));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// Doubling from 1 MiB to 32 MiB gives six sizes, to which the linear fit is made.
BENCHMARK(BM_SplitLongLineIn4KiBPieces)
    ->RangeMultiplier(2)
    ->Range(1 << 20, 32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
