#pragma once
// Disk space, network rates, processor count and boot time of the machine.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/system.hpp"
#include "sys/clock.hpp"
#include "sys/host.hpp"
#include "sys/netif.hpp"
#include "sys/proc.hpp"
#include "sys/roots.hpp"

namespace ondac::platform {

class HostReader {
 public:
  struct Options {
    sys::Roots roots;
    std::vector<std::string> disk_paths{"/home", "/"};  // the data volume first
    sys::MonotonicClock clock;                         // empty: the system's monotonic clock
    std::function<bool()> clock_set;                   // see sys::BootTime (tests)
  };
  HostReader() = default;
  explicit HostReader(Options options) : options_(std::move(options)) {}

  // Never fails: a member whose reading fails is absent.
  HostState read();

  // The rate step: bytes per second since the previous counters. Absent without counters (which
  // also forgets the previous ones), on the first counters and when no interface qualifies.
  void net_rates(const std::optional<std::vector<sys::InterfaceCounters>>& counters, std::int64_t now_ns,
                 HostState& out);

 private:
  struct Previous {
    std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> counters;  // index -> in, out
    std::int64_t at_ns = 0;
  };
  Options options_;
  // Kept between readings: the processor list's file, the link dump's socket, the boot time.
  sys::MachineReader machine_{options_.roots};
  sys::InterfaceCountersReader counters_;
  sys::BootTime boot_time_{options_.roots, options_.clock_set};
  std::mutex mutex_;
  std::optional<Previous> previous_;
};

}  // namespace ondac::platform
