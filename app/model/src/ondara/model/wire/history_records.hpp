#pragma once
// The app's records of the daemon's history answers and what the charts derive from them. Read
// with decode<T>() / decode_list<T>() (ondara/model/wire/decode.hpp).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/kit/time_window.hpp"

namespace ondara::model {

// One bucket of a process's series.
struct HistoryPoint {
  std::uint64_t timestamp = 0;
  double avg_score = 0;
  std::uint64_t max_score = 0;
  std::uint64_t resolution_secs = 0;
  std::optional<double> cpu_ns_per_sec;
  std::optional<double> io_bytes_per_sec;
  std::optional<double> mem_resident;
  // The highest value of each gauge metric in the bucket; a metric may map to null.
  std::optional<std::map<std::string, std::optional<std::uint64_t>>> gauges;
  bool operator==(const HistoryPoint&) const = default;

  std::optional<double> mem_footprint() const;  // the "phys_footprint" gauge
};

struct ProcessHistory {
  std::string name;
  std::string grouping;  // "by_name" or "by_instance"
  std::vector<HistoryPoint> points;
  bool operator==(const ProcessHistory&) const = default;
};

// The process name and window a history or traffic request was made for.
struct ProcessHistoryScope {
  std::string name;
  TimeWindow window = TimeWindow::LastHour;
  bool operator==(const ProcessHistoryScope&) const = default;
};

struct BatteryHistoryPoint {
  std::uint64_t timestamp = 0;
  double capacity_pct = 0;
  double amperage = 0;  // milliamperes, negative while discharging
  bool is_charging = false;
  bool operator==(const BatteryHistoryPoint&) const = default;
};

struct TopConsumerSeries {
  std::string name;
  std::vector<std::vector<double>> points;  // each point's last number is the score
  double cores = 0;
  double memory_bytes = 0;
  bool operator==(const TopConsumerSeries&) const = default;

  double average_score() const;  // 0 without points; an empty point counts 0
};

struct ClassBreakdown {
  std::string class_label;  // "class" on the wire
  double total_score = 0;
  std::uint64_t process_count = 0;
  std::optional<double> energy_watts;
  bool operator==(const ClassBreakdown&) const = default;
};

// Totals over the monitored processes in one bucket. The rates divide by the bucket length, a
// length of 1 s or less counting as 1.
struct SystemResourcePoint {
  std::uint64_t timestamp = 0;
  double total_cpu_ns = 0;
  double total_disk_read = 0;
  double total_disk_write = 0;
  double total_net_io = 0;
  double monitored_mem_avg = 0;
  double monitored_score_avg = 0;
  double resolution_secs = 0;
  bool operator==(const SystemResourcePoint&) const = default;

  double cpu_cores() const;
  double disk_read_bytes_per_sec() const;
  double disk_write_bytes_per_sec() const;
  double net_bytes_per_sec() const;
};

struct TopAtEntry {
  std::string name;
  double value = 0;
  bool operator==(const TopAtEntry&) const = default;
};

// The processes that used the most of one metric around one moment; built by the client from
// its question and the daemon's list.
struct TopAtResult {
  double at = 0;       // Unix seconds
  std::string metric;  // "cpu", "disk", "network", "energy", "memory" or another
  std::vector<TopAtEntry> entries;
  bool operator==(const TopAtResult&) const = default;

  std::string title() const;               // "CPU", "Disk", ... or the metric itself
  std::string format(double value) const;  // a value of the metric as text
};

}  // namespace ondara::model
