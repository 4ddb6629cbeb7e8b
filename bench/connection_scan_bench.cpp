// The network scan's cost on this machine: `scan_connections` over the real process and connection
// providers, as the daemon runs it once per pass while a client watches (the pid list, then each
// process's connections). Reports the CPU of this process (user and kernel, the kernel's passes
// over every task included) per scan and per process listed.
//
// Usage: ondara_connection_scan_bench [scans]   (default 200)

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

#include "macos/connection.hpp"
#include "macos/process.hpp"
#include "monitor/monitor.hpp"
#include "monitor/net_probe.hpp"

namespace {

double cpu_secs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ondac;
  const int scans = argc > 1 ? std::atoi(argv[1]) : 200;
  platform::MacOSProcessProvider processes(platform::MacOSProcessProvider::Options{}, platform::start_net_stats());
  auto scanner = daemon::monitor::connection_scanner(std::make_shared<platform::MacOSConnectionProvider>());
  auto scan = [&] { return daemon::monitor::scan_connections(processes, scanner(), 0); };
  scan();  // the first reading of every process and of the kernel's sockets
  std::uint64_t listed = 0;
  std::size_t connections = 0;
  const double start = cpu_secs();
  for (int i = 0; i < scans; ++i) {
    const auto outcome = scan();
    if (const auto* s = std::get_if<ConnectionScan>(&outcome)) {
      listed += s->pids_scanned;
      connections = s->connections.size();
    } else {
      std::fprintf(stderr, "scan failed: %s\n", std::get<ConnectionScanFailure>(outcome).reason.c_str());
      return 1;
    }
  }
  const double cpu = cpu_secs() - start;
  std::printf("scans %d processes %.0f connections %zu cpu per scan %.0f us per process %.3f us\n", scans,
              static_cast<double>(listed) / scans, connections, cpu * 1e6 / scans,
              listed ? cpu * 1e6 / static_cast<double>(listed) : 0.0);
  return 0;
}
