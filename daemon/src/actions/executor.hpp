#pragma once
// The only way the daemon changes another process or runs a system tool for an action. Every
// operation may block its thread (up to a tool's time limit): callers run it on a worker thread,
// never on the event loop. The process operations are bound to one run (pid and start time): a
// pid that names another run by then is left alone and answered IdentityChanged.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sys/procctl.hpp"
#include "sys/roots.hpp"

namespace ondac::actions {

using sys::procctl::Signal;
using ExecError = sys::procctl::ControlError;
using ExecResult = sys::procctl::ControlResult;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual ExecResult set_background(std::int32_t pid, std::uint64_t start_time, bool on) = 0;
  virtual ExecResult signal(std::int32_t pid, std::uint64_t start_time, Signal signal) = 0;
  virtual ExecResult stop_backup() = 0;
  virtual ExecResult purge() = 0;
};

// This machine's executor. Stateless apart from where it finds the kernel's files.
class SystemExecutor final : public Executor {
 public:
  explicit SystemExecutor(sys::Roots roots = sys::Roots::live()) : roots_(std::move(roots)) {}
  ExecResult set_background(std::int32_t pid, std::uint64_t start_time, bool on) override;
  ExecResult signal(std::int32_t pid, std::uint64_t start_time, Signal signal) override;
  ExecResult stop_backup() override;
  ExecResult purge() override;

 private:
  sys::Roots roots_;
};

namespace executor {

// Runs a fixed system tool to its end within `limit` (see sys::procctl::run_fixed).
ExecResult fixed(const std::string& program, const std::vector<std::string>& args, std::chrono::seconds limit);

}  // namespace executor

}  // namespace ondac::actions
