#pragma once
// One process run: a pid is reused, the pair (pid, start time) is not. Every per-run map of the
// monitor is keyed by it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "lib/process.hpp"

namespace ondac::daemon::monitor {

using RunKey = std::pair<std::int32_t, std::uint64_t>;

inline RunKey run_key(const ProcessSample& sample) { return {sample.pid, sample.start_time}; }

struct RunKeyHash {
  std::size_t operator()(const RunKey& key) const noexcept {
    const auto pid = static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.first));
    return std::hash<std::uint64_t>{}(key.second * 0x9E3779B97F4A7C15ULL ^ pid);
  }
};

}  // namespace ondac::daemon::monitor
