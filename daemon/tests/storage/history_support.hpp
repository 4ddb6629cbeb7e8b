#pragma once
// Builders for the history tests: scored processes and store ticks with plain, distinct values,
// written through the store's own write paths.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/mod.hpp"
#include "support.hpp"

namespace ondac::storage::test {

inline TickProcess proc(std::string name, std::int32_t pid, std::uint8_t score,
                        std::uint64_t start_time = 1000) {
  TickProcess p;
  p.process.sample.pid = pid;
  p.process.sample.name = name;
  p.process.sample.command = "/usr/bin/" + name;
  p.process.sample.start_time = start_time;
  p.process.score.total = score;
  p.app_key = std::move(name);
  return p;
}

inline StoreTick tick_at(std::uint64_t now, std::vector<TickProcess> processes,
                         double covered_secs = 30) {
  StoreTick t;
  t.processes = std::move(processes);
  t.now = now;
  t.covered_secs = covered_secs;
  t.battery.timestamp = now;
  t.system.timestamp = now;
  t.boot_session = "boot-1";
  return t;
}

// One stored tick of one process with the given CPU time; fails the test on error.
inline void store_one(Storage& store, std::uint64_t now, TickProcess p, double covered_secs = 30) {
  ok(store.store_tick_at(tick_at(now, {std::move(p)}, covered_secs)));
}

inline TickProcess with_cpu(TickProcess p, std::uint64_t cpu_ns) {
  p.process.sample.cpu_time_delta = cpu_ns;
  return p;
}

}  // namespace ondac::storage::test
