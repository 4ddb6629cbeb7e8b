#pragma once
// Known endpoint-security products among the processes, grouped per product with what the group
// costs, and the totals of a process together with its descendants.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// The three sums of a group of samples. CPU and disk count only samples with an interval above
// 0; rates add in double, footprints (`footprint()`: physical, else resident) saturate.
struct SampleSums {
  double cpu_pct_of_core = 0;
  std::uint64_t footprint = 0;
  double disk_bytes_per_sec = 0;
  bool operator==(const SampleSums&) const = default;
};
SampleSums sums_of(const std::vector<const ProcessSample*>& samples);

namespace SecurityAgents {

// Team identifier to product, sorted by team; a process is verified only when signed by one of
// these teams.
inline constexpr std::pair<std::string_view, std::string_view> kTeams[] = {
    {"UBF8T346G9", "Microsoft Defender"}};
// Process-name prefixes of such products, tried in this order.
inline constexpr std::string_view kPrefixes[] = {"wdavdaemon", "epsext", "com.microsoft.wdav"};
// Where each product installs its programs on a system whose executables carry no signature
// (Linux): there a process that looks like one and runs a program from that folder is verified.
inline constexpr std::pair<std::string_view, std::string_view> kInstallFolders[] = {
    {"Microsoft Defender", "/opt/microsoft/mdatp/"}};

// What "Why is it slow?" says when no known scanner runs: what was checked, that it is not the
// cause, and where the causes of a slow machine are shown. Never an all-clear of the machine.
std::vector<std::string> none_running_lines();

struct Group {
  std::string product;
  std::vector<ProcessSample> members;  // by process id, ascending

  std::vector<std::string> names() const;  // distinct, ascending
  double cpu_pct_of_core() const;
  std::uint64_t footprint() const;
  double disk_bytes_per_sec() const;
  // Equal on the product and the members' process ids, in order.
  bool operator==(const Group& other) const;
};

// By a name prefix, or by an application bundle named after one of the products.
bool looks_like_one(const ProcessSample& s);
// The product, only when the sample looks like one and is signed by a developer team of
// `kTeams`; a sample without a signing class (Linux) instead needs its executable (the command)
// inside one of the product's `kInstallFolders`.
std::optional<std::string> product_of(const ProcessSample& s);
// The group of the busiest verified product present. Members verified by their folder bring their
// descendants along (the product's helpers run other programs), each process once.
std::optional<Group> group(const std::vector<ScoredProcess>& processes);
// That group's names, or none: what "GetScanCorrelation" asks about.
std::vector<std::string> correlation_names(const std::vector<ScoredProcess>& processes);

}  // namespace SecurityAgents

namespace ProcessFamily {

struct Totals {
  std::int64_t children = 0;  // descendants found
  double cpu_pct_of_core = 0;
  std::uint64_t footprint = 0;
  double disk_bytes_per_sec = 0;
  bool operator==(const Totals&) const = default;
};

// The process and all its descendants, each sample once however the parent links run (repeated
// pids, cycles). Absent without descendants or without a sample of the process itself.
std::optional<Totals> totals(std::int32_t pid, const std::vector<ScoredProcess>& processes);

}  // namespace ProcessFamily

}  // namespace ondara::model
