/*
 * Turns one reading of the GPU times into the caller's result; a failed reading keeps its error
 * text as a system error.
 */
#include "macos/gpu.hpp"

namespace ondac::platform::gpu {

PlatformResult<std::map<std::int32_t, std::uint64_t>> gpu_time_by_pid(Result<sys::GpuTimes, std::string> times) {
  if (!times) return Failure{PlatformError::system(std::move(times).error())};
  if (times->status == sys::GpuTimes::Status::NoCounters) return Failure{PlatformError::not_supported()};
  return std::move(times->ns_by_pid);
}

}  // namespace ondac::platform::gpu
