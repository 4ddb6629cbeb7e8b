#pragma once
// GPU time per process from the DRM clients' descriptor information.

#include <cstdint>
#include <map>
#include <memory>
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

// The GPU times through one reader that the consumers wanting GPU times about once a tick share (the
// process pass and the system's sensors): readings are numbered, and a consumer that took a mark
// when its tick began is served the latest reading when that one was begun after the mark and came
// out whole, instead of reading again. Where `kernel_pass` is allowed (live roots only) and the
// kernel's descriptor iterator loads, the DRM descriptors are listed by one kernel pass over every
// process instead of each process's descriptor folder; otherwise, and for a pass that fails, the
// folders are walked. The iterator is loaded at the first reading that finds a DRM device.
// Thread-safe.
class GpuTimesReader {
 public:
  GpuTimesReader(Roots roots, bool kernel_pass);
  ~GpuTimesReader();
  GpuTimesReader(const GpuTimesReader&) = delete;
  GpuTimesReader& operator=(const GpuTimesReader&) = delete;

  // A reading now; the error is a text for logs (the proc folder could not be listed).
  Result<GpuTimes, std::string> read();
  // A mark of now for `read_since`: the readings begun so far.
  std::uint64_t mark() const;
  // The latest reading when it was begun after `mark` was taken and came out whole; otherwise a
  // reading now.
  Result<GpuTimes, std::string> read_since(std::uint64_t mark);
  // Whether the last reading listed the DRM descriptors through the kernel's pass.
  bool kernel_pass_used() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondac::sys
