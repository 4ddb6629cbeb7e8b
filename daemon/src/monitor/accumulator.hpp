#pragma once
// What the process passes saw since the last store tick, merged per process run and name:
// interval counters summed, peaks kept, the latest state, and the seconds the summed deltas
// cover (`read_span_secs`, the sum of the passes' spans) so that a run's rate is its own. A run
// that runs another program (an exec) or renames itself gets a row for each name it was read by,
// each with what the passes read under that name. It also remembers which runs a pass scored
// above 0: a short burst that the live list showed can score 0 over the whole store window, and
// its row must be stored all the same.

#include <vector>

#include "lib/process.hpp"
#include "monitor/run_key.hpp"
#include "monitor/run_table.hpp"

namespace ondac::daemon::monitor {

class Accumulator {
 public:
  void add(const std::vector<ProcessSample>& samples);
  // A pass's scored list: each sample added as above, and its run remembered as scored when its
  // score is above 0.
  void add(const std::vector<ScoredProcess>& scored);
  // Every held sample, in no defined order but that a run's rows under its earlier names come
  // before the row under its latest; the accumulator is empty afterwards.
  std::vector<ProcessSample> drain();
  // The same into `out`, whose earlier contents are dropped and whose storage is kept.
  void drain_into(std::vector<ProcessSample>& out);
  // The same, with `scored[i]` set when the run of `out[i]` scored above 0 in a pass.
  void drain_into(std::vector<ProcessSample>& out, std::vector<bool>& scored);
  std::size_t size() const { return held_.size() + renamed_.size(); }

  // `into` merged with the later sample `next` of the same run and name.
  static void merge(ProcessSample& into, const ProcessSample& next);

 private:
  struct Held {
    explicit Held(const ProcessSample& s) : sample(s) {}
    ProcessSample sample;
    bool scored = false;  // a pass scored the run above 0
  };
  // The run's held sample, or a new one, for `s`: the one of its name. The row of the name the run
  // had until now is set aside in `renamed_`, or taken back from there for a name it had before.
  Held& held_for(const ProcessSample& s);

  RunTable<Held> held_;  // each run under its latest name
  // The rows of runs under the names they had before their latest, in the order they were set
  // aside: few (a run that ran another program in the window), so looked through one by one.
  std::vector<std::pair<RunKey, Held>> renamed_;
};

}  // namespace ondac::daemon::monitor
