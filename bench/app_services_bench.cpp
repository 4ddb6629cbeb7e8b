// The app's services as the GUI thread runs them at each redraw (targets in release: at most 1 ms
// each): the alert health of 150 process alerts through the settled levels, a process family over
// 500 rows, the hosts and countries of 500 traffic rows. Then the application registry looking up
// a pid among 50 windows of a private Xvfb (at most 5 ms); skipped without Xvfb.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "ondara/core/inspector/x11_app_registry.hpp"
#include "ondara/model/advice/security_agents.hpp"
#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/usage/usage.hpp"

namespace {

using namespace ondara::model;

// Times model computations on rows built once before each loop, then a window lookup against a
// display server of its own. The model benchmarks need no outside process; the lookup depends on
// Desktop, which starts the server, learns its display number through a pipe, fills it with
// windows and reports itself ready only when all of that worked. The registry under test then
// opens that display by name, and the benchmark is skipped if the server or its windows cannot be
// found.
void BM_AlertHealth150(benchmark::State& state) {
  SystemState system;
  system.timestamp = 1'700'000'000;
  system.memory_pressure_level = 2;
  std::vector<ProcessAlert> alerts;
  for (int i = 0; i < 150; ++i) {
    ProcessAlert a;
    a.name = "process-" + std::to_string(i % 120);  // some names repeat
    // Names repeat after 120, a multiple of 3, so both alerts of a repeated name have the same
    // level: process-5 gets 2 from i = 5 and from i = 125.
    a.level = static_cast<Level>(i % 3);
    alerts.push_back(a);
  }
  // Lives outside the loop, so the settled levels carry over from one pass to the next, as they do
  // between redraws.
  SettledLevels settled;
  double now = 1'700'000'000;
  for (auto _ : state) {
    // Each pass moves the clock by 1 ms, so 1000 passes make one second of settling time.
    now += 0.001;
    const AlertHealth health(system, 42.0, 1'000'000, alerts, now,
                             [&](const ConditionLevels& raw) { return settled.update(raw, now); });
    benchmark::DoNotOptimize(health.causes.size());
  }
}
BENCHMARK(BM_AlertHealth150)->Unit(benchmark::kMicrosecond);

void BM_ProcessFamily500(benchmark::State& state) {
  std::vector<ScoredProcess> rows;
  for (int i = 0; i < 500; ++i) {
    ScoredProcess p;
    p.sample.pid = 1000 + i;
    // Rows 1 to 3 get parent 1000, rows 4 to 6 parent 1001, and row 499 gets 1000 + 498 / 3 =
    // 1166. Each parent comes earlier in the list, so there is no cycle and all 500 rows belong to
    // the family of 1000.
    p.sample.ppid = i == 0 ? 1 : 1000 + (i - 1) / 3;  // a tree three children wide
    p.sample.interval_secs = 2;
    p.sample.cpu_time_delta = 10'000'000;
    p.sample.phys_footprint = 50'000'000;
    p.sample.disk_read_delta = 4096;
    rows.push_back(std::move(p));
  }
  for (auto _ : state) {
    const auto totals = ProcessFamily::totals(1000, rows);
    benchmark::DoNotOptimize(totals);
  }
}
BENCHMARK(BM_ProcessFamily500)->Unit(benchmark::kMicrosecond);

void BM_HostsAndCountries500(benchmark::State& state) {
  const char* countries[] = {"us", "de", "fr", "nl", "jp", "gb", "", "br"};
  std::vector<HostTraffic> rows;
  for (int i = 0; i < 500; ++i) {
    HostTraffic r;
    r.process = "app-" + std::to_string(i % 40);
    // 200 is a multiple of 40, so an address always comes with the same process: rows 5, 205 and
    // 405 are all app-5 at 192.0.2.5. The 500 rows hold 200 such pairs.
    r.remote_ip = "192.0.2." + std::to_string(i % 200);
    r.bytes_in = 1000u * static_cast<unsigned>(i);
    r.bytes_out = 10u * static_cast<unsigned>(i);
    r.place.scope = i % 10 == 0 ? GeoScope::Local : GeoScope::Public;
    r.place.country = countries[i % 8];
    rows.push_back(std::move(r));
  }
  for (auto _ : state) {
    const auto hosts = HostUsage::group(rows);
    const CountryTraffic by_country(rows);
    benchmark::DoNotOptimize(hosts.size() + by_country.countries.size());
  }
}
BENCHMARK(BM_HostsAndCountries500)->Unit(benchmark::kMicrosecond);

// A private Xvfb with 50 windows of made-up pids, all with the properties of regular apps.
class Desktop {
 public:
  Desktop() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends close on exec; the copy made here does not, so the server gets the write end
    // as descriptor 3, the number passed to -displayfd.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string args[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                    nullptr};
    // The pid is reset on failure because the read loop and the destructor take a positive value
    // for a running server.
    if (posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv, environ) != 0) server_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Reads the display number up to the newline: "99" and a newline make display ":99". Our write
    // end is closed by now, so a server that exits ends the loop through end of file; a silent one
    // ends it after 30 seconds.
    while (server_ > 0 && ::poll(&p, 1, 30'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    c_ = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, and the destructor still has to release
    // it.
    if (xcb_connection_has_error(c_) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const auto atom = [&](const char* name) {
      auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
      const xcb_atom_t a = r != nullptr ? r->atom : XCB_NONE;
      std::free(r);
      return a;
    };
    const xcb_atom_t pid_atom = atom("_NET_WM_PID");
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t delete_window = atom("WM_DELETE_WINDOW");
    char host[HOST_NAME_MAX + 1] = {};
    ::gethostname(host, sizeof host - 1);
    for (std::uint32_t i = 0; i < 50; ++i) {
      const xcb_window_t w = xcb_generate_id(c_);
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
      const std::uint32_t pid = 4'000'000 + i;
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING,
                          8, static_cast<std::uint32_t>(std::strlen(host)), host);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1,
                          &delete_window);
      xcb_map_window(c_, w);
    }
    // The server handles a connection's requests in order, so this reply means all 50 windows
    // exist before the registry looks from its own connection.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // a round trip
    ready_ = true;
  }
  ~Desktop() {
    // Disconnects while the server still runs; the server is then ended and waited for, so no
    // zombie process remains.
    if (c_ != nullptr) xcb_disconnect(c_);
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }

 private:
  pid_t server_ = -1;
  xcb_connection_t* c_ = nullptr;
  std::string display_;
  bool ready_ = false;
};

void BM_CanQuitAmong50Windows(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; being
  // static, the server is started once and kept until exit.
  static Desktop desktop;
  if (!desktop.ready()) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  ondara::core::X11AppRegistry registry(desktop.display());
  // 4'000'049 is the pid of the last window made. Checking it first keeps a failed lookup from
  // being timed as a result.
  if (!registry.is_regular_app(4'000'049)) {
    state.SkipWithError("the test windows were not found");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.is_regular_app(4'000'049));
  }
}
BENCHMARK(BM_CanQuitAmong50Windows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
