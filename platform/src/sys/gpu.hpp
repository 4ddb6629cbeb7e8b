#pragma once
// GPU time per process from the DRM clients' descriptor information.

#include <cstdint>
#include <map>
#include <string>

#include "lib/result.hpp"
#include "sys/roots.hpp"

namespace ondac::sys {

struct GpuTimes {
  enum class Status : std::uint8_t {
    NoDevice,     // the machine has no DRM device: nothing ran on a GPU, a true zero
    Measured,     // engine counters read
    NoCounters,   // DRM clients exist but their drivers expose no engine counters
  };
  Status status = Status::NoDevice;
  std::map<std::int32_t, std::uint64_t> ns_by_pid;  // cumulative engine nanoseconds
};

// The error is a text for logs (the proc folder could not be listed).
Result<GpuTimes, std::string> read_gpu_times(const Roots& roots);

}  // namespace ondac::sys
