/*
 * Turns platform errors, counters and capability flags into the values and texts that callers
 * report. One table of capability names drives both the JSON object and the list of what is not
 * measured, so the two agree on names and order. Error texts carry data as well: `failure_text`
 * writes the errno into a sentence, and `descriptor_shortage` finds it again in the message of a
 * System error.
 */
#include "traits.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "lib/json_sink.hpp"
#include "lib/saturating.hpp"

namespace ondac::platform {

std::string PlatformError::text() const {
  switch (kind_) {
    case Kind::ProcessNotFound:
      return "process not found (pid: " + std::to_string(pid_) + ")";
    case Kind::PermissionDenied:
      return "permission denied (pid: " + std::to_string(pid_) + ")";
    case Kind::NotSupported:
      return "not supported on this platform";
    case Kind::System:
      return "system error: " + message_;
  }
  // Reached only if `kind_` holds a value outside the cases above, each of which returns.
  return {};
}

std::string PlatformError::debug() const {
  switch (kind_) {
    case Kind::ProcessNotFound:
      return "ProcessNotFound(" + std::to_string(pid_) + ")";
    case Kind::PermissionDenied:
      return "PermissionDenied(" + std::to_string(pid_) + ")";
    case Kind::NotSupported:
      return "NotSupported";
    case Kind::System:
      return "System(\"" + message_ + "\")";
  }
  return {};
}

CpuTicks sum_ticks(std::span<const CpuTicks> per_core) {
  CpuTicks total;
  for (const auto& t : per_core) {
    // Unsigned 32-bit addition wraps, as the kernel's counters do.
    total.user += t.user;
    total.system += t.system;
    total.idle += t.idle;
    total.nice += t.nice;
  }
  total.cpus = static_cast<std::uint32_t>(per_core.size());
  return total;
}

// The totals stop at the largest 64-bit value instead of wrapping, unlike the tick sums above, so
// adding traffic never makes them smaller.
void HostBytes::add(std::uint64_t in, std::uint64_t out) {
  bytes_in = saturating_add(bytes_in, in);
  bytes_out = saturating_add(bytes_out, out);
}

std::string_view NetHealth::word() const {
  switch (kind) {
    case Kind::Ok:
      return "ok";
    case Kind::Unavailable:
      return "unavailable";
    case Kind::Broken:
      return "broken";
  }
  return "ok";
}

// The two inputs are not symmetric: either one makes the context switch counts include exited
// threads, but `kernel_reader` alone names the reader. Task statistics without the kernel reader
// thus give a true flag together with "proc".
PlatformCapabilities platform_capabilities(bool task_statistics, bool kernel_reader) {
  PlatformCapabilities caps;
  caps.context_switches_include_exited_threads = task_statistics || kernel_reader;
  caps.process_reader = kernel_reader ? "bpf" : "proc";
  return caps;
}

namespace {
struct CapabilityField {
  std::string_view name;
  bool PlatformCapabilities::*flag;
};
// A flag left out of this table appears neither in the JSON nor among the unmeasured names. The
// row order is the output order.
constexpr CapabilityField kCapabilityFields[] = {
    {"instructions_and_cycles", &PlatformCapabilities::instructions_and_cycles},
    {"process_energy", &PlatformCapabilities::process_energy},
    {"qos_cpu_times", &PlatformCapabilities::qos_cpu_times},
    {"package_idle_wakeups", &PlatformCapabilities::package_idle_wakeups},
    {"udp_traffic", &PlatformCapabilities::udp_traffic},
    {"code_signatures", &PlatformCapabilities::code_signatures},
    {"thread_qos", &PlatformCapabilities::thread_qos},
    {"thread_sleep_time", &PlatformCapabilities::thread_sleep_time},
    {"lifetime_peak_footprint", &PlatformCapabilities::lifetime_peak_footprint},
    {"cow_faults", &PlatformCapabilities::cow_faults},
    {"syscall_and_message_counts", &PlatformCapabilities::syscall_and_message_counts},
    {"context_switches", &PlatformCapabilities::context_switches},
    {"context_switches_include_exited_threads",
     &PlatformCapabilities::context_switches_include_exited_threads},
    {"tcp_connections_between_reads", &PlatformCapabilities::tcp_connections_between_reads},
};
}  // namespace

// The returned views point at the table's string literals, so they stay valid after `caps` is
// gone.
std::vector<std::string_view> not_measured(const PlatformCapabilities& caps) {
  std::vector<std::string_view> out;
  for (const auto& f : kCapabilityFields) {
    if (!(caps.*f.flag)) out.push_back(f.name);
  }
  return out;
}

void write_json(JsonSink& s, const PlatformCapabilities& v) {
  s.begin_object();
  for (const auto& f : kCapabilityFields) member(s, f.name, v.*f.flag);
  member(s, "process_reader", v.process_reader);
  s.end_object();
}

// `descriptor_shortage` searches for the exact words "errno = " followed by the number; change the
// wording in both places together.
std::string failure_text(int return_code, int error_number) {
  return "return code = " + std::to_string(return_code) + ", errno = " + std::to_string(error_number) +
         ", message = '" + std::strerror(error_number) + "'";
}

std::optional<int> descriptor_shortage(const PlatformError& error) {
  if (error.kind() != PlatformError::Kind::System) return std::nullopt;
  constexpr std::string_view kMarker = "errno = ";
  const std::string_view text = error.message();
  // Goes on past an errno of another kind, so with "errno = 2" before "errno = 24" the result on
  // Linux is 24 (EMFILE).
  for (auto pos = text.find(kMarker); pos != std::string_view::npos; pos = text.find(kMarker, pos + 1)) {
    const std::string_view digits = text.substr(pos + kMarker.size());
    int number = 0;
    // Parsing stops at the first character that is not a digit, so the comma `failure_text` puts
    // after the number does no harm. A marker with no number after it sets `ec` and is passed
    // over.
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (read.ec == std::errc{} && (number == EMFILE || number == ENFILE)) return number;
  }
  return std::nullopt;
}

}  // namespace ondac::platform
