#pragma once
// The history of one process name, read from both tiers: raw rows for the recent day, five-minute
// rows before that.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/system.hpp"
#include "storage/error.hpp"

namespace ondac::storage {

class Connection;

namespace history {

// Summed per bucket; the five-minute table holds each as "sum_" + name.
inline constexpr std::array<std::string_view, 33> kCounterColumns{
    "disk_read_delta",       "disk_write_delta",        "net_io_delta",
    "instructions",          "cycles",                  "energy_nj",
    "gpu_time_delta",        "wakeups_interrupt",       "wakeups_pkg_idle",
    "pageins_delta",         "logical_writes_delta",    "child_user_time_ns",
    "child_system_time_ns",  "child_pageins",           "child_interrupt_wkups",
    "child_pkg_idle_wkups",  "child_elapsed_ns",        "qos_default_ns",
    "qos_maintenance_ns",    "qos_background_ns",       "qos_utility_ns",
    "qos_legacy_ns",         "qos_user_initiated_ns",   "qos_user_interactive_ns",
    "task_context_switches", "task_faults",             "task_cow_faults",
    "task_syscalls_mach",    "task_syscalls_unix",      "task_messages_sent",
    "task_messages_received", "cores_performance_ns",   "cores_efficiency_ns",
};
// Highest value per bucket; the five-minute table holds each as "max_" + name.
inline constexpr std::array<std::string_view, 7> kGaugeColumns{
    "phys_footprint",          "peak_footprint",  "virtual_mem", "thread_count",
    "interval_peak_footprint", "running_threads", "priority",
};

// With an instance only the raw tier is read: five-minute rows keep no run identity.
Result<std::vector<HistoryPoint>, SqliteError> points(Connection& c, const std::string& name,
                                                      const std::optional<ProcessInstance>& instance,
                                                      std::uint64_t since, std::uint64_t until,
                                                      std::uint64_t bucket, std::uint64_t now);

// Raw rows only, whatever the range.
Result<std::vector<ProcessInstanceSummary>, SqliteError> instances(Connection& c,
                                                                   const std::string& name,
                                                                   std::uint64_t since,
                                                                   std::uint64_t until);

}  // namespace history
}  // namespace ondac::storage
