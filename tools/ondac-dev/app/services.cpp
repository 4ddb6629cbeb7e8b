// ondac-dev app health|quit|usage: the app's services from a shell. `health` polls a daemon as the
// app does and prints the settled conditions, then the advice for the processes behind them;
// `quit` asks a desktop application to quit; `usage` sums a traffic list per host and country.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "../commands.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "ondara/core/inspector/x11_app_registry.hpp"
#include "ondara/model/advice/advice.hpp"
#include "ondara/model/advice/security_agents.hpp"
#include "ondara/model/inspector/code_signer.hpp"
#include "ondara/model/kit/alert_health.hpp"
#include "ondara/model/kit/machine_texts.hpp"
#include "ondara/model/shell/daemon_choice.hpp"
#include "ondara/model/usage/usage.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/json_records.hpp"
#include "ondara/model/wire/line_splitter.hpp"

// A namespace of its own: the driver's app sources share one unity file.
namespace ondara::model::services_commands {
namespace {

using ondac::Json;
using ondac::dev::Command;
using ondac::dev::Registrar;

// Wall-clock seconds since the Unix epoch, as a double. The freshness test, the swap trend and the
// sleep in health_command all count on this one scale.
double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes the text as a quoted, escaped JSON string, so a quote or line break inside a name can't
// split the output line.
std::string json_string(std::string_view text) { return ondac::write_json_value(Json(std::string(text))); }

// One blocking request at a time over the daemon's socket: the app's requests, without its
// event loop.
class Link {
 public:
  // A failure leaves fd_ at -1 and reports nothing, so the caller must test open() before the
  // first call().
  explicit Link(const std::string& path) {
    // This check must come before the memcpy below, which copies the whole path into the
    // fixed-size sun_path.
    if (path.size() > kMaxSocketPathBytes) return;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Link() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would share the descriptor, and both destructors would close it.
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  bool open() const { return fd_ >= 0; }

  // The result of `method`, or none (with the reason on stderr).
  std::optional<Json> call(const std::string& method, const std::string& params = "{}") {
    // `method` and `params` are pasted in unescaped, so `params` must already be valid JSON. The
    // first GetStatus request reads {"jsonrpc":"2.0","method":"GetStatus","params":{},"id":1}, and
    // the newline ends it.
    const std::string line = R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params +
                             R"(,"id":)" + std::to_string(next_id_) + "}\n";
    const std::int64_t id = next_id_++;
    // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE would end
    // the program. A partial send counts as failure too, since the daemon would hold only half a
    // line.
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      std::fprintf(stderr, "ondac-dev: the daemon closed the connection\n");
      return std::nullopt;
    }
    // The steady clock keeps the 30 second limit exact even if the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<Json> answer;
      bool mine = false;
      // Buffered lines are scanned before waiting on the socket, because an earlier recv may
      // already have brought the answer.
      splitter_.scan([&](std::string_view text) {
        if (mine) return;  // one request at a time: nothing else is waiting
        auto parsed = ondac::read_json(text);
        if (!parsed.ok() || !parsed->is_object()) return;
        const auto it = parsed->find("id");
        // Lines with another id are passed over. This also drops a late answer to a request that
        // has already timed out, so it can't be taken for this one's.
        if (it == parsed->end() || !it->is_number_integer() || it->get<std::int64_t>() != id) return;
        // Set for an error as well as for a result, so a refused request returns none at once
        // instead of waiting for the deadline.
        mine = true;
        if (const auto error = parsed->find("error"); error != parsed->end()) {
          std::fprintf(stderr, "ondac-dev: %s: %s\n", method.c_str(),
                       ondac::write_json_value(*error).c_str());
        } else if (const auto result = parsed->find("result"); result != parsed->end()) {
          answer = *result;
        }
      });
      if (mine) return answer;
      pollfd p{fd_, POLLIN, 0};
      // Waits a second at most, so the deadline is tested regularly. A timeout and an interrupted
      // poll both just go round again.
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        std::fprintf(stderr, "ondac-dev: the daemon closed the connection\n");
        return std::nullopt;
      }
      // One recv may end in the middle of a line; the splitter holds that piece until the next one
      // completes it.
      splitter_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    std::fprintf(stderr, "ondac-dev: no answer to %s\n", method.c_str());
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  std::int64_t next_id_ = 1;
  // A member, so that bytes received after one answer are still there for the next call().
  LineSplitter splitter_;
};

template <class T>
std::optional<std::vector<T>> as_list(const std::optional<Json>& result, std::string_view what) {
  // A missing or null result passes through silently, since call() has already printed the reason
  // for a failure. Only a result that can't be decoded is reported here.
  if (!result || result->is_null()) return std::nullopt;
  auto decoded = decode_list<T>(ondac::write_json_value(*result));
  if (!decoded.ok()) {
    std::fprintf(stderr, "ondac-dev: unreadable %.*s: %s\n", static_cast<int>(what.size()),
                 what.data(), decoded.error().text.c_str());
    return std::nullopt;
  }
  return std::move(decoded).value();
}

template <class T>
std::optional<T> as(const std::optional<Json>& result, std::string_view what) {
  // Works as as_list does, but decodes the JSON value directly instead of writing it out as text
  // first.
  if (!result || result->is_null()) return std::nullopt;
  auto decoded = decode_value<T>(*result);
  if (!decoded.ok()) {
    std::fprintf(stderr, "ondac-dev: unreadable %.*s: %s\n", static_cast<int>(what.size()),
                 what.data(), decoded.error().text.c_str());
    return std::nullopt;
  }
  return std::move(decoded).value();
}

std::string level_name(Level l) { return std::string(ondac::name_of(l)); }

// Joins the lists by hand: a comma goes in front of each item but the first, so causes a and b
// give causes=["a","b"]. In the format string the doubled braces print as literal ones around the
// levels. The time is rounded, so 5.02 shows as t=5.
std::string health_line(double at, const AlertHealth& h) {
  std::string causes;
  for (const auto& c : h.causes) causes += (causes.empty() ? "" : ",") + json_string(c);
  std::string levels;
  for (const auto& [key, level] : h.levels) {
    levels += (levels.empty() ? "" : ",") + json_string(key) + ":" + json_string(level_name(level));
  }
  return fmt::format("t={:.0f} current={} worst={} causes=[{}] busy={} levels={{{}}}", at,
                     h.current, level_name(h.worst), causes,
                     h.busy_pct ? fmt::format("{:.1f}", *h.busy_pct) : std::string("none"), levels);
}

// Shared by `health` and `quit`. An empty optional means the flag was not given, and the -1 in
// `seconds` fails the range check of `health`.
struct Options {
  std::string socket;
  long seconds = -1;
  std::optional<std::int32_t> family;
  std::optional<std::int32_t> pid;
  std::optional<std::string> name;
  std::optional<std::string> file;
};

std::optional<long> number(const char* text) {
  char* end = nullptr;
  // Cleared first because strtol sets errno on overflow but does not reset it on success. Together
  // the three tests below refuse numbers too large for a long, empty text and trailing characters
  // such as "12x".
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return std::nullopt;
  return v;
}

int health_command(std::span<char* const> args) {
  Options o;
  bool bad = false;
  for (std::size_t i = 0; i < args.size() && !bad; ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--socket" && has_value) {
      o.socket = args[++i];
    } else if (a == "--seconds" && has_value) {
      o.seconds = number(args[++i]).value_or(-1);
    } else if (a == "--family" && has_value) {
      const auto v = number(args[++i]);
      // The missing value is tested before it is dereferenced, and the upper bound keeps the cast
      // to 32 bits exact.
      bad = !v || *v <= 0 || *v > INT32_MAX;
      if (!bad) o.family = static_cast<std::int32_t>(*v);
    } else {
      bad = true;
    }
  }
  if (bad || o.seconds < 1 || o.seconds > 86'400) {
    std::fputs("usage: ondac-dev app health [--socket S] --seconds N [--family PID]\n", stderr);
    return 2;
  }
  // Without --socket the root daemon is preferred if it answers, and the user's own socket is the
  // fallback.
  if (o.socket.empty()) o.socket = root_daemon_answers() ? std::string(kSystemSocketPath) : user_socket_path();
  Link link(o.socket);
  if (!link.open()) {
    std::fprintf(stderr, "ondac-dev: cannot connect to %s\n", o.socket.c_str());
    return 1;
  }

  // The app's state: the latest records, the swap trend and the one settled-levels value.
  SwapTrend swap;
  // Kept outside the loop, since each poll updates it with the new raw levels; one made afresh on
  // each pass would have no earlier polls to go by.
  SettledLevels settled;
  std::optional<StatusResponse> status;
  std::optional<SystemState> system;
  std::optional<CpuBreakdown> breakdown;
  const double start = unix_now();
  // Has no end condition of its own; the break after printing decides, so at least one line is
  // printed.
  for (long tick = 0;; ++tick) {
    // An unanswered or unreadable request leaves the previous record in place, here and for the
    // two below, so one lost answer does not blank the line.
    if (auto s = as<StatusResponse>(link.call("GetStatus"), "StatusResponse")) status = std::move(s);
    if (auto s = as<SystemState>(link.call("GetSystemState"), "SystemState")) {
      system = std::move(s);
      // Recorded only for a newly received state, so a kept record is not entered again under a
      // later time.
      swap.record(system->swap_used, unix_now());
    }
    if (auto b = as<CpuBreakdown>(link.call("GetCpuBreakdown"), "CpuBreakdown")) breakdown = std::move(b);
    // Taken after the requests, each of which may wait up to 30 seconds, and then used for the
    // whole evaluation so that all ages are measured from one moment.
    const double now = unix_now();
    std::optional<double> busy;
    // The CPU figures in the system state win. The breakdown serves only while fresh, as it may be
    // left over from an earlier poll; with neither, the line says busy=none.
    if (system && system->cpu) {
      busy = busy_pct(*system->cpu);
    } else if (breakdown && is_fresh(*breakdown, now)) {
      busy = busy_pct(*breakdown);
    }
    const auto alerts = status && status->process_alerts ? *status->process_alerts
                                                          : std::vector<ProcessAlert>{};
    const AlertHealth health(system, busy, swap.growth(now), alerts, now,
                             [&](const ConditionLevels& raw) { return settled.update(raw, now); });
    std::printf("%s\n", health_line(now - start, health).c_str());
    std::fflush(stdout);
    // Stops when the next poll would fall beyond the limit. With --seconds 12 the polls come at
    // about 0, 5 and 10, and at 10 the sum 15 exceeds 12.
    if (now - start + 5 > static_cast<double>(o.seconds)) break;
    // Sleeps until a fixed point counted from `start`, so time spent on requests does not add up:
    // after tick 2 it wakes at start + 15. If that moment has passed, the next poll begins at
    // once.
    std::this_thread::sleep_until(std::chrono::system_clock::time_point() +
                                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      std::chrono::duration<double>(start + 5.0 * (tick + 1))));
  }

  // Asked once after the last poll. The list serves both the advice and the --family totals, so a
  // failure here skips the first and makes the second exit 1.
  const auto processes = as_list<ScoredProcess>(link.call("GetProcesses", R"({"top_n":500})"),
                                                        "Array<ScoredProcess>");
  const auto settings = as<RemedySettings>(link.call("GetActionSettings"), "RemedySettings");
  core::X11AppRegistry apps;
  if (processes && status && status->process_alerts) {
    std::set<std::string> seen;
    for (const auto& alert : *status->process_alerts) {
      // A normal alert is skipped before its name enters `seen`, so it does not hide a more
      // serious one of the same name further on. Each name gets advice once.
      if (alert.level == Level::Normal || !seen.insert(alert.name).second) continue;
      // Alerts are matched to processes by name, so where several share it the first in the list
      // is described.
      const auto p = std::find_if(processes->begin(), processes->end(),
                                  [&](const ScoredProcess& s) { return s.sample.name == alert.name; });
      if (p == processes->end()) continue;
      const auto advice = Advice::for_process(*p, ManagedPolicy::evidence(p->sample));
      std::string offers;
      for (const auto a : RemedyOffer::actions(*p, advice, settings)) {
        offers += (offers.empty() ? "" : ",") + std::string(raw_value(a));
      }
      std::printf("advice %s: meaning=%s action=%s hands_off=%s offers=[%s] can_quit=%s\n",
                  alert.name.c_str(), json_string(advice.meaning).c_str(), json_string(advice.action).c_str(),
                  advice.hands_off ? "true" : "false", offers.c_str(),
                  RemedyOffer::can_quit(p->sample.pid, advice, apps) ? "true" : "false");
    }
  }
  // Uses the last breakdown received, even if it was too old to count towards `busy`.
  if (breakdown) std::printf("culprits=%s\n", json_string(CpuCulprits::text(breakdown->apps)).c_str());
  if (o.family) {
    // With --family the exit code depends on the totals: no process list or no such family gives
    // 1.
    if (!processes) return 1;
    const auto totals = ProcessFamily::totals(*o.family, *processes);
    if (!totals) {
      std::printf("family pid=%d none\n", *o.family);
      return 1;
    }
    std::printf("family pid=%d children=%lld cpu=%.1f footprint=%llu disk=%.0f\n", *o.family,
                static_cast<long long>(totals->children), totals->cpu_pct_of_core,
                static_cast<unsigned long long>(totals->footprint), totals->disk_bytes_per_sec);
  }
  return 0;
}

int quit_command(std::span<char* const> args) {
  Options o;
  bool bad = false;
  for (std::size_t i = 0; i < args.size() && !bad; ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--pid" && has_value) {
      const auto v = number(args[++i]);
      // The bounds keep the cast to 32 bits exact, as a long can be wider.
      bad = !v || *v < INT32_MIN || *v > INT32_MAX;
      if (!bad) o.pid = static_cast<std::int32_t>(*v);
    } else if (a == "--name" && has_value) {
      o.name = args[++i];
    } else {
      bad = true;
    }
  }
  if (bad || !o.pid || !o.name) {
    std::fputs("usage: ondac-dev app quit --pid PID --name NAME\n", stderr);
    return 2;
  }
  core::X11AppRegistry apps;
  // Neutral advice with no text and no hands-off mark, so can_quit is not refused on account of
  // the advice.
  const Advice::Text ordinary{"", "", false};
  std::printf("can_quit=%s\n", RemedyOffer::can_quit(*o.pid, ordinary, apps) ? "true" : "false");
  // Attempted whatever can_quit said; that line is printed for information only.
  const std::string outcome = RemedyOffer::quit(*o.pid, *o.name, apps);
  std::printf("%s\n", outcome.c_str());
  // The exit code hangs on the wording of the outcome, so a change to the text that begins with
  // "Asked " must be followed here.
  return outcome.starts_with("Asked ") ? 0 : 1;
}

int usage_command(std::span<char* const> args) {
  if (args.size() > 1) {
    std::fputs("usage: ondac-dev app usage [FILE]   (a GetHostTraffic result; stdin without FILE)\n",
               stderr);
    return 2;
  }
  std::string text;
  if (args.size() == 1) {
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "ondac-dev: cannot read %s\n", args[0]);
      return 2;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  // The whole list is decoded before anything is printed, so unreadable input gives no partial
  // output. It exits 1, while wrong usage or an unreadable file exits 2.
  const auto rows = decode_list<HostTraffic>(text);
  if (!rows.ok()) {
    std::fprintf(stderr, "Array<HostTraffic>: %s\n", rows.error().text.c_str());
    return 1;
  }
  for (const auto& host : HostUsage::group(*rows)) {
    std::string apps;
    // Each entry brings its own leading space, so the host line needs no separator and a host
    // without apps ends cleanly after its total.
    for (const auto& a : host.apps) apps += fmt::format(" {}:{}", a.process, a.total());
    std::printf("host %s %llu%s\n", host.remote_ip.c_str(),
                static_cast<unsigned long long>(host.total()), apps.c_str());
  }
  const CountryTraffic countries(*rows);
  std::vector<std::pair<std::string, std::uint64_t>> ranked;
  for (const auto& [code, bytes] : countries.countries) ranked.emplace_back(code, bytes.total());
  // Largest total first. The sort is stable, so countries with equal totals keep the order they
  // had in `countries`.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [code, total] : ranked) {
    // The shade is worked out against the largest country total, so it compares countries within
    // this one list and not between runs.
    std::printf("country %s %llu shade=%.3f\n", code.c_str(), static_cast<unsigned long long>(total),
                TrafficShade::level(total, countries.largest()));
  }
  // Traffic that belongs to no country is reported apart from the ranking. Both lines are printed
  // even when zero, so the output ends the same way for an empty list.
  std::printf("local %llu rows=%lld\n", static_cast<unsigned long long>(countries.local.total()),
              static_cast<long long>(countries.local.rows));
  std::printf("unknown %llu rows=%lld\n", static_cast<unsigned long long>(countries.unknown.total()),
              static_cast<long long>(countries.unknown.rows));
  return 0;
}

constexpr Command kCommands[] = {
    {"app", "health", "[--socket S] --seconds N [--family PID]: settled conditions every 5 s, then advice",
     health_command},
    {"app", "quit", "--pid PID --name NAME: ask a desktop application to quit", quit_command},
    {"app", "usage", "[FILE]: a GetHostTraffic result per host and country", usage_command},
};
const Registrar kRegistrar{kCommands};

}  // namespace
}  // namespace ondara::model::services_commands
