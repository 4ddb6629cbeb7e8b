/*
 * Passes each action on to sys::procctl and returns its result unchanged. Process operations carry
 * pid and start time together, so that a reused pid can be told apart; signal and set_background
 * also hand over roots_, as purge does.
 */
#include "actions/executor.hpp"

namespace ondac::actions {

ExecResult SystemExecutor::set_background(std::int32_t pid, std::uint64_t start_time, bool on) {
  return sys::procctl::set_background(roots_, pid, start_time, on);
}

ExecResult SystemExecutor::signal(std::int32_t pid, std::uint64_t start_time, Signal signal) {
  return sys::procctl::send_signal(roots_, pid, start_time, signal);
}

ExecResult SystemExecutor::stop_backup() { return sys::procctl::stop_backup(); }

ExecResult SystemExecutor::purge() { return sys::procctl::purge(roots_); }

namespace executor {

ExecResult fixed(const std::string& program, const std::vector<std::string>& args, std::chrono::seconds limit) {
  return sys::procctl::run_fixed(program, args, limit);
}

}  // namespace executor

}  // namespace ondac::actions
