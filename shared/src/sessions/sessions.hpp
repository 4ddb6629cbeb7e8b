#pragma once
// Usage by work session: a session is a tree of processes started from one executable in one
// working folder, with the application or process that started it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondac {
class JsonSink;
}

namespace ondac::sessions {

// One process name within a session; means over the window.
struct SessionProcess {
  std::string name;
  double cores = 0;
  double memory_bytes = 0;
  double energy_watts = 0;
  bool operator==(const SessionProcess&) const = default;
};

struct SessionRow {
  std::string session;               // the session's executable
  std::string project;               // its working folder
  std::optional<std::string> agent;  // the AI product recognised in it
  // The nearest application above the session, else its topmost ancestor below the init process.
  std::string started_by;
  double cores = 0;         // mean
  double memory_bytes = 0;  // mean resident memory of the tree
  double energy_watts = 0;  // mean
  std::vector<SessionProcess> processes;
  bool operator==(const SessionRow&) const = default;
};

struct SessionUsage {
  std::uint64_t since = 0;  // Unix seconds
  std::uint64_t until = 0;
  double covered_secs = 0;           // seconds the CPU history observed; 0 when it has none
  std::vector<SessionRow> sessions;  // most cores first
  bool operator==(const SessionUsage&) const = default;
};

void write_json(JsonSink& s, const SessionProcess& v);
void write_json(JsonSink& s, const SessionRow& v);
void write_json(JsonSink& s, const SessionUsage& v);

}  // namespace ondac::sessions
