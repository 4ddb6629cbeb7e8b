#pragma once
// What the process passes saw since the last store tick, merged per process run: interval
// counters summed, peaks kept, the latest name and state, and the seconds the summed deltas
// cover (`read_span_secs`, the sum of the passes' spans) so that a run's rate is its own.

#include <vector>

#include "lib/process.hpp"
#include "monitor/run_key.hpp"
#include "monitor/run_table.hpp"

namespace ondac::daemon::monitor {

class Accumulator {
 public:
  void add(const std::vector<ProcessSample>& samples);
  // Every held sample, in no defined order; the accumulator is empty afterwards.
  std::vector<ProcessSample> drain();
  // The same into `out`, whose earlier contents are dropped and whose storage is kept.
  void drain_into(std::vector<ProcessSample>& out);
  std::size_t size() const { return held_.size(); }

  // `into` merged with the later sample `next` of the same run.
  static void merge(ProcessSample& into, const ProcessSample& next);

 private:
  RunTable<ProcessSample> held_;
};

}  // namespace ondac::daemon::monitor
