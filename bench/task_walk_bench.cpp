// The kernel reader's cost per process on this machine, steadier than the daemon's figure: the
// walk over every process alone (one read, records mapped), then the process table's whole share
// of a pass (the listing, one reading of every process, the end-of-pass check for runs that
// ended). CPU time of this thread, the kernel's share included. The daemon reads once a second,
// with its caches long taken by others: each pass is timed cold, after 64 MB were written
// (untimed), and hot, straight after the last. Needs the rights to load BPF.
//
// Usage: ondara_task_walk_bench [passes]   (default 100)

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sys/linux/bpf/task_iter.hpp"
#include "sys/proc.hpp"

namespace {

double thread_cpu_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Writes more than any cache holds, so that the next pass finds nothing of its own there.
void evict_caches() {
  static std::vector<unsigned char> junk(std::size_t{64} << 20);
  static unsigned char round = 0;
  ++round;
  for (std::size_t i = 0; i < junk.size(); i += 64) junk[i] = round;
}

struct Cost {
  double cold_us = 0;
  double hot_us = 0;
};

// The lowest of five rounds of `passes` calls of `pass`, in us per call, cold and hot.
template <class Pass>
Cost best_of_five(int passes, Pass&& pass) {
  Cost best{1e18, 1e18};
  for (int round = 0; round < 5; ++round) {
    double cold = 0;
    for (int i = 0; i < passes; ++i) {
      evict_caches();
      const double t0 = thread_cpu_us();
      pass();
      cold += thread_cpu_us() - t0;
    }
    const double t0 = thread_cpu_us();
    for (int i = 0; i < passes; ++i) pass();
    best.hot_us = std::min(best.hot_us, (thread_cpu_us() - t0) / passes);
    best.cold_us = std::min(best.cold_us, cold / passes);
  }
  return best;
}

void report(const char* what, std::size_t count, const char* units, const char* unit, const Cost& c) {
  const double n = static_cast<double>(std::max<std::size_t>(count, 1));
  std::printf("%-11s %zu %s: cold %.3f us per %s (%.0f us per pass), hot %.3f us (%.0f us)\n", what, count, units,
              c.cold_us / n, unit, c.cold_us, c.hot_us / n, c.hot_us);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ondac;
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  if (const auto why = sys::bpf::cannot_load()) {
    std::fprintf(stderr, "BPF cannot be loaded here: %s\n", why->c_str());
    return 2;
  }

  auto loaded = sys::bpf::TaskIterators::load(std::nullopt, /*walk=*/true);
  if (!loaded) {
    std::fprintf(stderr, "loading failed: %s\n", loaded.error().c_str());
    return 1;
  }
  auto& iterators = **loaded;
  iterators.allow_walk(true);
  std::vector<ondara_task_record> records;
  std::size_t count = 0;
  auto walk = [&] {
    auto n = iterators.read_tasks(records);
    if (!n) {
      std::fprintf(stderr, "the walk failed: errno %d\n", n.error());
      std::exit(1);
    }
    count = *n;
  };
  walk();
  if (!iterators.walks()) std::printf("(no walk: %s)\n", iterators.walk_note().c_str());
  const Cost walk_cost = best_of_five(passes, walk);
  report("walk:", count, "processes", "process", walk_cost);
  auto each = [&] {
    auto n = iterators.read_each_task(records);
    if (!n) std::exit(1);
    count = *n;
  };
  each();
  const Cost each_cost = best_of_five(std::max(1, passes / 4), each);
  report("per task:", count, "tasks", "task", each_cost);

  sys::ProcessTable::Options o;
  o.roots = sys::Roots::live();
  o.reader = sys::ProcessTable::Options::Reader::kernel_iterator;
  sys::ProcessTable table(std::move(o));
  if (!table.kernel_reader_active()) {
    std::fprintf(stderr, "the table reads the process files: %s\n", table.reader_note().c_str());
    return 1;
  }
  sys::ProcessUsage usage;
  std::vector<std::int32_t> held;
  std::size_t processes = 0;
  auto table_pass = [&] {
    auto pids = table.list_pids();
    if (!pids) std::exit(1);
    processes = pids->size();
    for (const auto pid : *pids) (void)table.usage_into(pid, usage);
    (void)table.still_held(held);
  };
  for (int i = 0; i < 3; ++i) table_pass();
  const Cost table_cost = best_of_five(std::max(1, passes / 4), table_pass);
  report("table pass:", processes, "processes", "process", table_cost);
  return 0;
}
