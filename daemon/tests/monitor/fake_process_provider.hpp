#pragma once
// An in-memory process provider for the sampler and the process pass: the test sets the
// cumulative readings of each pid and what each machine-wide call answers, and counts the calls.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/process_detail.hpp"
#include "traits.hpp"

namespace ondac::daemon::monitor::fakes {

using platform::PlatformError;
using platform::PlatformResult;

class FakeProcessProvider final : public platform::ProcessProvider {
 public:
  // Cumulative readings by pid, listed in pid order.
  std::map<std::int32_t, RUsageInfo> procs;
  std::optional<PlatformError> list_error;
  std::map<std::int32_t, PlatformError> rusage_errors;
  std::optional<std::uint64_t> abstime = 1000;

  std::map<std::int32_t, std::uint64_t> net;
  std::optional<PlatformError> net_error;
  std::vector<platform::DepartedRun> departed;  // given (and emptied) at the next take
  std::vector<platform::UncountedRun> uncounted;  // ascending
  std::vector<platform::EndedRun> ended;          // given (and emptied) at the next take
  std::map<platform::PidAddress, platform::HostBytes> hosts;
  std::map<std::int32_t, std::uint64_t> gpu;
  std::optional<PlatformError> gpu_error;
  std::optional<platform::CpuTicks> ticks = platform::CpuTicks{0, 0, 0, 0, 1};  // none: the reading fails
  std::vector<platform::CpuTicks> next_ticks;  // handed out first, one per reading, before `ticks`
  int tick_reads = 0;
  std::function<void()> on_list;  // called as the pids are listed
  std::function<void()> on_read;  // called as each process is read
  bool at_listing = false;        // what readings_at_listing answers
  std::optional<std::set<std::int32_t>> existing;
  std::set<std::int32_t> dead;  // pids is_alive denies
  std::optional<PlatformError> identity_error;
  std::map<std::int32_t, std::string> team_ids;  // of the identities read, by pid
  platform::NetHealth health;

  int net_reads = 0;
  int host_reads = 0;
  int prefetches = 0;
  int readings_waited = 0;            // net_read_now calls
  std::function<void()> on_reading;   // called as net_read_now is answered (the feed's answer)
  bool reading_answered = true;       // what net_read_now gives
  int identity_calls = 0;
  std::vector<std::int32_t> alive_asked;          // the pids is_alive was asked about, in order
  std::uint64_t gpu_readings = 0;                 // readings of the GPU times begun, by anyone
  std::vector<std::uint64_t> gpu_marks_asked;     // the marks the passes read the GPU times since
  std::optional<bool> detail;

  PlatformResult<std::vector<std::int32_t>> list_pids() override {
    if (on_list) on_list();
    if (list_error) return Failure{*list_error};
    std::vector<std::int32_t> pids;
    for (const auto& [pid, r] : procs) pids.push_back(pid);
    return pids;
  }
  PlatformResult<std::string> process_name(std::int32_t pid) override {
    return Failure{PlatformError::process_not_found(pid)};
  }
  PlatformResult<RUsageInfo> process_rusage(std::int32_t pid) override {
    if (on_read) on_read();
    if (const auto it = rusage_errors.find(pid); it != rusage_errors.end()) return Failure{it->second};
    return procs.at(pid);
  }
  PlatformResult<std::map<std::int32_t, std::uint64_t>> gpu_time_by_pid() override {
    if (gpu_error) return Failure{*gpu_error};
    return gpu;
  }
  std::uint64_t gpu_times_mark() override { return gpu_readings; }
  PlatformResult<std::map<std::int32_t, std::uint64_t>> gpu_time_by_pid_since(std::uint64_t mark) override {
    gpu_marks_asked.push_back(mark);
    return gpu_time_by_pid();
  }
  PlatformResult<std::map<std::int32_t, std::uint64_t>> net_bytes_by_pid() override {
    ++net_reads;
    if (net_error) return Failure{*net_error};
    return net;
  }
  std::vector<platform::DepartedRun> net_take_departed() override { return std::exchange(departed, {}); }
  std::vector<platform::UncountedRun> net_uncounted_runs() override { return uncounted; }
  void take_ended_runs(std::vector<platform::EndedRun>& out) override { out = std::exchange(ended, {}); }
  void net_prefetch() override { ++prefetches; }
  bool net_read_now(std::chrono::nanoseconds) override {
    ++readings_waited;
    if (on_reading) on_reading();
    return reading_answered;
  }
  PlatformResult<std::map<platform::PidAddress, platform::HostBytes>> net_host_bytes() override {
    ++host_reads;
    return hosts;
  }
  void set_net_host_detail(bool on) override { detail = on; }
  PlatformResult<platform::CpuTicks> host_cpu_ticks() override {
    ++tick_reads;
    if (!next_ticks.empty()) {
      const platform::CpuTicks first = next_ticks.front();
      next_ticks.erase(next_ticks.begin());
      return first;
    }
    if (!ticks) return Failure{PlatformError::system("ticks unreadable")};
    return *ticks;
  }
  PlatformResult<std::vector<platform::CpuTicks>> host_core_ticks() override {
    return Failure{PlatformError::not_supported()};
  }
  std::optional<std::uint64_t> now_abstime() override { return abstime; }
  std::optional<std::set<std::int32_t>> existing_pids() override { return existing; }
  bool readings_at_listing() override { return at_listing; }
  bool is_alive(std::int32_t pid) override {
    alive_asked.push_back(pid);
    return !dead.contains(pid);
  }
  platform::NetHealth net_health() override { return health; }
  PlatformResult<std::vector<ThreadSample>> process_threads(std::int32_t pid) override {
    return Failure{PlatformError::process_not_found(pid)};
  }
  PlatformResult<CodeIdentity> code_identity(std::int32_t pid) override {
    ++identity_calls;
    if (identity_error) return Failure{*identity_error};
    const auto team = team_ids.find(pid);
    return CodeIdentity{1000, std::nullopt,
                        team != team_ids.end() ? std::optional<std::string>(team->second) : std::nullopt};
  }
  PlatformResult<std::vector<OpenFile>> open_files(std::int32_t pid, std::size_t) override {
    return Failure{PlatformError::process_not_found(pid)};
  }
  PlatformResult<std::uint32_t> open_fd_count(std::int32_t pid) override {
    return Failure{PlatformError::process_not_found(pid)};
  }

  // A process started at `start` (absolute-time units) with a name and a parent.
  RUsageInfo& spawn(std::int32_t pid, std::uint64_t start, std::string name, std::int32_t ppid = 1) {
    RUsageInfo r;
    r.name = std::move(name);
    r.path = "/usr/bin/" + r.name;
    r.start_abstime = start;
    r.ppid = ppid;
    return procs[pid] = r;
  }
};

}  // namespace ondac::daemon::monitor::fakes
