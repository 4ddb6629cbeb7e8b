#pragma once
// Cumulative GPU time per process.

#include <cstdint>
#include <map>
#include <string>

#include "sys/gpu.hpp"
#include "traits.hpp"

namespace ondac::platform::gpu {

// From a reading of the GPU times: a machine without a DRM device gives an empty map (nothing ran
// on a GPU); DRM clients whose drivers expose no engine counters give NotSupported; processes
// without GPU time are absent.
PlatformResult<std::map<std::int32_t, std::uint64_t>> gpu_time_by_pid(Result<sys::GpuTimes, std::string> times);

}  // namespace ondac::platform::gpu
