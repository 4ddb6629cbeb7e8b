// The store's cost on the daemon's hot paths. A store tick of 500 processes, set against a plain
// batched insert of the same rows in one transaction on the same connection (the ratio is the
// figure; the target is at least 0.5), then the 7-day process history, top-consumers and
// session-usage queries over a database of the shape the daemon keeps after cleanup: a day of raw
// rows at a 30 s tick with 300 processes and six days of five-minute rows, downsampled as the
// daemon downsamples.
//
// Usage: ondara_store_bench [ticks]   (default 20 timed ticks of 500 processes)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/mod.hpp"
#include "storage/retention.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"
#include "storage/totals.hpp"
#include "week_store.hpp"

namespace {

using namespace ondac::bench;

constexpr std::uint64_t kNow = 1'700'000'000;

// The same rows as one store tick writes, through one prepared statement in one transaction.
double plain_insert_ms(Storage& store, int processes, std::uint64_t t) {
  return must(store.call<double>([processes, t](Connection& c) {
    const auto start = Clock::now();
    auto r = ondac::storage::guarded<double>([&] {
      std::string cols = "timestamp, pid, start_time, boot_session, session, project, agent, "
                         "started_by, name, class, energy_score, cpu_time_delta";
      std::string vals = "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12";
      const char* rest[] = {"disk_io_delta", "disk_read_delta", "disk_write_delta",
                            "net_io_delta", "mem_resident", "thread_count", "virtual_mem", "ppid",
                            "command", "phys_footprint", "peak_footprint", "instructions",
                            "cycles", "energy_nj", "interval_secs", "gpu_time_delta",
                            "wakeups_interrupt", "wakeups_pkg_idle", "pageins_delta",
                            "logical_writes_delta", "child_user_time_ns", "child_system_time_ns",
                            "child_pageins", "child_interrupt_wkups", "child_pkg_idle_wkups",
                            "child_elapsed_ns", "qos_default_ns", "qos_maintenance_ns",
                            "qos_background_ns", "qos_utility_ns", "qos_legacy_ns",
                            "qos_user_initiated_ns", "qos_user_interactive_ns",
                            "task_context_switches", "task_faults", "task_cow_faults",
                            "task_syscalls_mach", "task_syscalls_unix", "task_messages_sent",
                            "task_messages_received", "cores_performance_ns",
                            "cores_efficiency_ns", "interval_peak_footprint", "running_threads",
                            "priority"};
      int n = 12;
      for (const char* col : rest) {
        cols += std::string(", ") + col;
        vals += ", ?" + std::to_string(++n);
      }
      ondac::storage::Transaction tx(c);
      auto q = c.prepare("INSERT INTO process_snapshots (" + cols + ") VALUES (" + vals + ")");
      for (int i = 0; i < processes; ++i) {
        const auto p = process(i, t);
        const auto& s = p.process.sample;
        q.reset();
        q.bind_int(1, static_cast<std::int64_t>(t)).bind_int(2, s.pid).bind_int(3, 42)
            .bind_text(4, "bench-boot").bind_text(5, "").bind_text(6, "").bind_text(7, "")
            .bind_text(8, "").bind_text(9, s.name).bind_int(10, 2)
            .bind_int(11, p.process.score.total)
            .bind_int(12, static_cast<std::int64_t>(s.cpu_time_delta));
        for (int k = 13; k <= n; ++k) q.bind_int(k, k);
        q.bind_text(21, s.command).bind_real(27, 30.0);
        q.run();
      }
      tx.commit();
      return 0.0;
    });
    if (!r) return ondac::Result<double, ondac::storage::StorageError>(
        ondac::Failure{ondac::storage::StorageError::sqlite(r.error())});
    return ondac::Result<double, ondac::storage::StorageError>(ms_since(start));
  }));
}

template <class F>
void time_query(const char* what, F run) {
  run();  // warm the page cache
  constexpr int kRuns = 5;
  const auto t = Clock::now();
  for (int i = 0; i < kRuns; ++i) run();
  std::printf("%-28s %8.1f ms per query\n", what, ms_since(t) / kRuns);
}

}  // namespace

int main(int argc, char** argv) {
  const int timed_ticks = argc > 1 ? std::atoi(argv[1]) : 20;
  std::string dir_template = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
  if (!::mkdtemp(dir_template.data())) return 1;
  const std::filesystem::path dir = dir_template;
  {
    auto opened = Storage::open(dir / "daemon.db");
    if (!opened) {
      std::fprintf(stderr, "store_bench: %s\n", opened.error().message().c_str());
      return 1;
    }
    auto store = std::move(opened).value();

    // Tick write against the plain insert, alternating so that both see the same table size.
    double tick_ms = 0, plain_ms = 0;
    std::uint64_t t = 1'000'000;
    for (int i = 0; i < timed_ticks; ++i) {
      auto k = tick(500, t);
      const auto start = Clock::now();
      must(store->store_tick_at(std::move(k)));
      tick_ms += ms_since(start);
      plain_ms += plain_insert_ms(*store, 500, t + 15);
      t += 30;
    }
    const double rows = 500.0 * timed_ticks;
    const double tick_rate = rows / (tick_ms / 1000), plain_rate = rows / (plain_ms / 1000);
    std::printf("store tick (500 processes)  %10.0f rows/s\n", tick_rate);
    std::printf("plain batched insert        %10.0f rows/s\n", plain_rate);
    std::printf("ratio                       %10.2f (target >= 0.5)\n", tick_rate / plain_rate);
    must(store->cleanup(ondac::storage::CleanupCutoffs{2'000'000, 0, 0, 0, 0, 0}));

    // The database after cleanup: a day of raw rows, six days of five-minute rows.
    const auto fill = Clock::now();
    ondac::bench::fill_week(*store, 300, kNow);
    std::printf("filled in %.1f s\n", ms_since(fill) / 1000);

    const auto week = ondac::window_start(ondac::TimeWindow::Last7Days, kNow);
    time_query("7-day history", [&] {
      must(store->get_process_history("proc7", week, kNow, 1800, kNow));
    });
    time_query("7-day top consumers", [&] {
      must(store->get_top_consumers_timeseries(week, kNow, 1800, 5, kNow));
    });
    time_query("7-day session usage", [&] {
      must(store->get_session_usage(week, kNow, 50, kNow, false));
    });
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
