#pragma once
// The week-sized store of the benchmarks: a day of raw rows at a 30 s tick and six days of
// five-minute rows, downsampled as the daemon downsamples, as the daemon keeps its database after
// cleanup. Shared by the store and RPC benchmarks.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/mod.hpp"
#include "storage/retention.hpp"
#include "storage/sqlite.hpp"
#include "storage/tiers.hpp"
#include "storage/totals.hpp"

namespace ondac::bench {

using ondac::storage::Connection;
using ondac::storage::Storage;
using Clock = std::chrono::steady_clock;

template <class T, class E>
inline T must(ondac::storage::Reply<T, E>&& reply) {
  auto r = Storage::wait(std::move(reply));
  if (!r) {
    std::fprintf(stderr, "bench: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline ondac::storage::TickProcess process(int i, std::uint64_t t) {
  ondac::storage::TickProcess p;
  auto& s = p.process.sample;
  s.pid = 1000 + i;
  s.name = "proc" + std::to_string(i);
  s.command = "/usr/bin/" + s.name;
  s.start_time = 42;
  s.cpu_time_delta = 10'000'000 + static_cast<std::uint64_t>(i) * 1000 + t % 7;
  s.disk_read_delta = 4096;
  s.mem_resident = 64u << 20;
  s.thread_count = 4;
  s.cores = ondac::CoreSplit{1, 2};
  p.process.score.total = static_cast<std::uint8_t>(1 + i % 90);
  p.app_key = s.name;
  return p;
}

inline ondac::storage::StoreTick tick(int processes, std::uint64_t t) {
  ondac::storage::StoreTick k;
  k.now = t;
  k.covered_secs = 30;
  k.boot_session = "bench-boot";
  k.battery.timestamp = t;
  k.system.timestamp = t;
  for (int i = 0; i < processes; ++i) {
    k.processes.push_back(process(i, t));
    if (i % 10 == 0) {
      k.labels[{1000 + i, 42}] = {"session" + std::to_string(i / 50), "/src", "", "Terminal"};
    }
  }
  return k;
}

// Six days of five-minute rows for every process, as the downsampling step leaves them.
inline void fill_five_minute_rows(Storage& store, int processes, std::uint64_t now) {
  must(store.call<ondac::storage::Done>([processes, now](Connection& c) {
    auto r = ondac::storage::guarded<ondac::storage::Done>([&] {
      ondac::storage::Transaction tx(c);
      auto q = c.prepare(
          "INSERT INTO process_snapshots_5m (bucket, name, class, avg_score, max_score, "
          "sum_cpu_delta, sum_disk_read_delta, sum_disk_write_delta, avg_mem_resident, "
          "sample_count, covered_secs, ticks, mem_per_tick, session, project, started_by) "
          "VALUES (?1, ?2, 2, ?3, ?3, 1e8, 40960, 0, 67108864, 10, 300, 10, 67108864, ?4, ?5, ?6)");
      const std::uint64_t from = ondac::storage::tiers::agg5m_from(now);
      const std::uint64_t to = ondac::storage::tiers::raw_from(now);
      for (std::uint64_t b = from; b < to; b += 300) {
        for (int i = 0; i < processes; ++i) {
          const bool labelled = i % 10 == 0;
          q.reset();
          q.bind_int(1, static_cast<std::int64_t>(b))
              .bind_text(2, "proc" + std::to_string(i))
              .bind_int(3, 1 + i % 90)
              .bind_text(4, labelled ? "session" + std::to_string(i / 50) : "")
              .bind_text(5, labelled ? "/src" : "")
              .bind_text(6, labelled ? "Terminal" : "");
          q.run();
        }
      }
      // Written past the store's own paths, so the running totals are computed here.
      ondac::storage::totals::rebuild(c, ondac::storage::totals::Tier::FiveMinute, from, to);
      tx.commit();
      return ondac::storage::Done{};
    });
    if (!r)
      return ondac::Result<ondac::storage::Done, ondac::storage::StorageError>(
          ondac::Failure{ondac::storage::StorageError::sqlite(r.error())});
    return ondac::Result<ondac::storage::Done, ondac::storage::StorageError>(
        ondac::storage::Done{});
  }));
}

// The whole week ending at `now` for `processes` processes.
inline void fill_week(Storage& store, int processes, std::uint64_t now) {
  for (std::uint64_t t = ondac::storage::tiers::raw_from(now); t <= now; t += 30) {
    must(store.store_tick_at(tick(processes, t)));
  }
  fill_five_minute_rows(store, processes, now);
  // The daemon's downsampling step, which runs every five minutes.
  must(store.downsample(ondac::storage::retention::downsample_before(now)));
}

}  // namespace ondac::bench
