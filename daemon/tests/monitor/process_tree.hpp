#pragma once
// Synthetic process lists for the trackers' tests: a process is a pid, a parent and an executable
// path; the rest is what a quiet process of one second reads.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lib/process.hpp"
#include "storage/tick.hpp"

namespace ondac::daemon::monitor::tree {

inline ScoredProcess proc(std::int32_t pid, std::int32_t ppid, std::string command,
                          std::uint64_t start_time = 1000) {
  ScoredProcess p;
  p.sample.pid = pid;
  p.sample.ppid = ppid;
  const std::size_t slash = command.rfind('/');
  p.sample.name = slash == std::string::npos ? command : command.substr(slash + 1);
  p.sample.command = std::move(command);
  p.sample.start_time = start_time;
  p.sample.interval_secs = 1.0;
  return p;
}

// The process busy at `pct` per cent of one core over a one-second interval.
inline ScoredProcess busy(ScoredProcess p, double pct) {
  p.sample.interval_secs = 1.0;
  p.sample.cpu_time_delta = static_cast<std::uint64_t>(pct * 1e7);
  return p;
}

inline ScoredProcess with_footprint(ScoredProcess p, std::uint64_t bytes) {
  p.sample.phys_footprint = bytes;
  return p;
}

inline ScoredProcess with_team(ScoredProcess p, std::string team) {
  p.sample.identity = CodeIdentity{};
  p.sample.identity->team_id = std::move(team);
  return p;
}

}  // namespace ondac::daemon::monitor::tree

namespace ondac::storage {

inline void PrintTo(const SessionLabel& l, std::ostream* os) {
  *os << "{session=" << l.session << " project=" << l.project << " agent=" << l.agent
      << " started_by=" << l.started_by << "}";
}

}  // namespace ondac::storage
