#pragma once
// The processes above Normal, worst first, and the machine-wide disk rate: rebuilt from every
// process pass's scored list and shown by the status reply.

#include <optional>
#include <string>
#include <vector>

#include "lib/process.hpp"

namespace ondac {
class JsonSink;
}

namespace ondac::daemon::monitor {

struct ProcessAlert {
  std::string name;
  Level level = Level::Normal;
  std::optional<ResourceReading> dominant;  // the reading of the dominant resource; null when none
};

struct AlertSummary {
  std::vector<ProcessAlert> alerts;  // Critical first, then by name (bytes); stable
  double disk_io_bytes_per_sec = 0;

  static AlertSummary from_rows(const std::vector<ScoredProcess>& processes);
};

// Keys "name", "level", "dominant".
void write_json(JsonSink& s, const ProcessAlert& v);

}  // namespace ondac::daemon::monitor
