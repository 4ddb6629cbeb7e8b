// store: the daemon's SQLite store, opened as start-up opens it (unknown-migration check, then
// the open sequence), with one command per store operation.

#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "lib/json_sink.hpp"
#include "storage/build_warning.hpp"
#include "storage/migrations.hpp"
#include "storage/mod.hpp"
#include "storage/settings.hpp"
#include "storage/tiers.hpp"

// The tool's JSON form of the store's traffic records (the daemon's replies have their own), in
// the store's namespace so that the JSON writers find them (lookup by argument ignores an
// anonymous namespace).
namespace ondac::storage {
// The calls fix the member order of the printed object, alphabetical here. The query command
// reaches this through to_json_text when it prints host-traffic.
void write_json(JsonSink& s, const HostTrafficTotal& v) {
  s.begin_object();
  member(s, "bytes_in", v.bytes_in);
  member(s, "bytes_out", v.bytes_out);
  member(s, "process", v.process);
  member(s, "remote_ip", v.remote_ip);
  s.end_object();
}

void write_json(JsonSink& s, const HostPair& v) {
  s.begin_object();
  member(s, "last_bucket", v.last_bucket);
  member(s, "process", v.process);
  member(s, "remote_ip", v.remote_ip);
  s.end_object();
}

}  // namespace ondac::storage

namespace ondac::dev {
namespace {

using storage::Storage;

// Wall-clock seconds since the epoch. A clock set before 1970 gives a negative count, which
// becomes 0 here instead of wrapping to a huge unsigned value. The history commands don't use
// this; they take their time from --now.
std::uint64_t now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? static_cast<std::uint64_t>(s.count()) : 0;
}

// The whole text must be one number in the range of N. from_chars skips no blanks and takes no
// plus sign, so "", " 5", "+5" and "30s" all give none, as does 4294967296 for a 32-bit unsigned
// N.
template <class N>
std::optional<N> number(std::string_view text) {
  N value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Status 2 marks wrong arguments, while a store operation that fails gives 1. The text goes to
// standard error, so standard output carries results only.
int usage_error(std::string_view usage) {
  std::cerr << "usage: ondac-dev store " << usage << '\n';
  return 2;
}

// Opens the store as the daemon's start-up does.
std::shared_ptr<Storage> open_store(const char* path) {
  // Runs on the bare path before Storage::open. When it fails, the open is not attempted and the
  // caller gets a null pointer with the error already printed.
  if (auto r = storage::migrations::recreate_if_unknown(path); !r) {
    std::cerr << "ondac-dev: " << r.error().message() << '\n';
    return nullptr;
  }
  auto opened = Storage::open(path);
  if (!opened) {
    std::cerr << "ondac-dev: " << opened.error().message() << '\n';
    return nullptr;
  }
  return std::move(opened).value();
}

// Waits for a reply; prints the error and gives none on failure.
template <class T, class E>
std::optional<T> get(storage::Reply<T, E>&& reply) {
  // The commands rely on this having printed the error, so after an empty result they just return
  // 1.
  auto r = Storage::wait(std::move(reply));
  if (!r) {
    std::cerr << "ondac-dev: " << r.error().message() << '\n';
    return std::nullopt;
  }
  // T may itself be an optional, and the two levels then mean different things: an empty outer one
  // is a failed call, an empty inner one is a successful read that found nothing.
  return std::move(r).value();
}

// A stored value is printed as JSON text, with quotes and escapes. So a stored "(absent)" can't be
// mistaken for a missing key, and a value with a line break stays on one line.
void print_setting(std::string_view key, const std::optional<std::string>& value) {
  std::cout << key << '=';
  if (value) {
    std::cout << to_json_text(*value);
  } else {
    std::cout << "(absent)";
  }
  std::cout << '\n';
}

// Opening is the whole operation: open_store has done the check and the open by the time the path
// is printed. The path comes from the store object, not from the argument.
int open(std::span<char* const> args) {
  if (args.size() != 1) return usage_error("open DB");
  auto store = open_store(args[0]);
  if (!store) return 1;
  std::cout << "opened " << store->path().string() << '\n';
  return 0;
}

// Without a key: the start-up reads and how they are taken. With a key: its stored text. With a
// key and a value: stores it ("network_detail" on/off through the detail switch).
int settings(std::span<char* const> args) {
  constexpr std::string_view kUsage = "settings DB [KEY [VALUE]]";
  if (args.empty() || args.size() > 3) return usage_error(kUsage);
  auto store = open_store(args[0]);
  if (!store) return 1;
  if (args.size() == 3) {
    const std::string_view key = args[1];
    const std::string_view value = args[2];
    // This key needs more than its text: the switch also takes the time of the change, which
    // set_setting has no argument for.
    if (key == storage::settings::kNetworkDetail) {
      if (value != "on" && value != "off") return usage_error("settings DB network_detail on|off");
      return get(store->set_network_detail(value == "on", now_secs())) ? 0 : 1;
    }
    return get(store->set_setting(std::string(key), std::string(value))) ? 0 : 1;
  }
  if (args.size() == 2) {
    // Two levels of optional: the test below catches a failed read, while a key with nothing
    // stored passes it, prints "(absent)" and exits 0.
    auto value = get(store->setting(args[1]));
    if (!value) return 1;
    print_setting(args[1], *value);
    return 0;
  }
  // All five reads finish before the first line is printed, so a failure leaves standard output
  // empty. Each read that fails still prints its own error.
  auto detail = get(store->network_detail());
  auto sampling = get(store->sampling());
  auto interval = get(store->setting(std::string(storage::settings::kNetworkInterval)));
  auto build = get(store->setting(std::string(storage::settings::kBuildWarning)));
  auto learning = get(store->setting(std::string(storage::settings::kNetworkLearningSince)));
  if (!detail || !sampling || !interval || !build || !learning) return 1;
  std::cout << "network_detail=" << (*detail ? "on" : "off") << '\n';
  print_setting(storage::settings::kNetworkLearningSince, *learning);
  // An unset period is shown as "(default)", not as a number, so the output tells a stored value
  // from one that was never stored.
  auto period = [](const std::optional<std::uint64_t>& p) {
    return p ? std::to_string(*p) : std::string("(default)");
  };
  std::cout << "process_interval_secs=" << period(sampling->process_secs) << '\n';
  std::cout << "system_interval_secs=" << period(sampling->system_secs) << '\n';
  print_setting(storage::settings::kNetworkInterval, *interval);
  std::cout << "build_warning=";
  // *build is the stored text, itself optional, and **build its content. Nothing stored prints the
  // defaults, text that from_stored accepts prints the parsed settings, and rejected text prints
  // the reason followed by the defaults.
  if (!*build) {
    std::cout << "(default) " << to_json_text(storage::BuildWarningSettings{}) << '\n';
  } else if (auto parsed = storage::BuildWarningSettings::from_stored(**build)) {
    std::cout << to_json_text(*parsed) << '\n';
  } else {
    std::cout << "(rejected: " << parsed.error() << ") "
              << to_json_text(storage::BuildWarningSettings{}) << '\n';
  }
  return 0;
}

int sampling(std::span<char* const> args) {
  constexpr std::string_view kUsage = "sampling DB [PROCESS_SECS SYSTEM_SECS]";
  if (args.size() != 1 && args.size() != 3) return usage_error(kUsage);
  // Either both are set or neither is, which is why the later test looks at process alone before
  // it dereferences both. They are parsed before the store is opened, so a bad number never
  // touches the database.
  std::optional<std::uint64_t> process, system;
  if (args.size() == 3) {
    process = number<std::uint64_t>(args[1]);
    system = number<std::uint64_t>(args[2]);
    if (!process || !system) return usage_error(kUsage);
  }
  auto store = open_store(args[0]);
  if (!store) return 1;
  if (process && !get(store->set_sampling(*process, *system))) return 1;
  // Read back even after a write, so the printed periods are what the store holds and not an echo
  // of the arguments.
  auto stored = get(store->sampling());
  if (!stored) return 1;
  auto period = [](const std::optional<std::uint64_t>& p) {
    return p ? std::to_string(*p) : std::string("(default)");
  };
  std::cout << "process_interval_secs=" << period(stored->process_secs) << '\n'
            << "system_interval_secs=" << period(stored->system_secs) << '\n';
  return 0;
}

int watch_add(std::span<char* const> args) {
  constexpr std::string_view kUsage =
      "watch-add DB TTL_SECS (group NAME | instance PID START_TIME BOOT_SESSION | all)";
  if (args.size() < 3) return usage_error(kUsage);
  const auto ttl = number<std::uint64_t>(args[1]);
  const std::string_view kind = args[2];
  // Stays empty for an unknown kind, a wrong argument count for the kind, or a bad pid or start
  // time. One test after the branches therefore covers all of them. The counts include DB, TTL and
  // the kind itself: "DB 600 group foo" has four, the instance form six.
  std::optional<storage::WatchTarget> target;
  if (kind == "group" && args.size() == 4) {
    target = storage::WatchTarget::group(args[3]);
  } else if (kind == "instance" && args.size() == 6) {
    const auto pid = number<std::int32_t>(args[3]);
    const auto start = number<std::uint64_t>(args[4]);
    if (pid && start) target = storage::WatchTarget::instance(*pid, *start, args[5]);
  } else if (kind == "all" && args.size() == 3) {
    target = storage::WatchTarget::all();
  }
  if (!ttl || !target) return usage_error(kUsage);
  // Checked before the store is opened, so a refused target leaves the database untouched. The
  // arguments were well formed, hence status 1 and not the usage error.
  if (auto valid = target->validate(); !valid) {
    std::cerr << "ondac-dev: " << valid.error().message() << '\n';
    return 1;
  }
  auto store = open_store(args[0]);
  if (!store) return 1;
  // Read once and used for both times, so that the watch lasts exactly the TTL: at 1000 with a TTL
  // of 600 the store gets 1000 and 1600. Two clock reads could differ by a second.
  const auto now = now_secs();
  auto watch = get(store->add_watch(*target, now, now + *ttl));
  if (!watch) return 1;
  std::cout << to_json_text(*watch) << '\n';
  return 0;
}

int watch_list(std::span<char* const> args) {
  if (args.size() != 1) return usage_error("watch-list DB");
  auto store = open_store(args[0]);
  if (!store) return 1;
  auto list = get(store->list_watches(now_secs()));
  if (!list) return 1;
  // One JSON text per line. An empty list prints nothing and still exits 0.
  for (const auto& w : *list) std::cout << to_json_text(w) << '\n';
  return 0;
}

int watch_remove(std::span<char* const> args) {
  // A wrong argument count and an unreadable id both end as an empty id, so the single test below
  // handles both before the store is opened.
  const auto id = args.size() == 2 ? number<std::int64_t>(args[1]) : std::nullopt;
  if (!id) return usage_error("watch-remove DB ID");
  auto store = open_store(args[0]);
  if (!store) return 1;
  auto removed = get(store->remove_watch(*id));
  if (!removed) return 1;
  // An id that matches no watch is an answer from the store, so it is printed on standard output,
  // yet the status is 1 as for a failed call.
  std::cout << (*removed ? "removed" : "no such watch") << '\n';
  return *removed ? 0 : 1;
}

int recording_cost(std::span<char* const> args) {
  const auto processes = args.size() == 2 ? number<std::uint64_t>(args[1]) : std::nullopt;
  if (!processes) return usage_error("recording-cost DB PROCESSES");
  auto store = open_store(args[0]);
  if (!store) return 1;
  // The row size comes from the opened store. The cost is then worked out from it and the given
  // process count, without a further call to the store.
  auto per_row = get(store->bytes_per_snapshot_row());
  if (!per_row) return 1;
  std::cout << to_json_text(storage::watches::recording_cost(*processes, *per_row)) << '\n';
  return 0;
}

int action_settings(std::span<char* const> args) {
  constexpr std::string_view kUsage = "action-settings DB [KIND ENABLED(0|1) CLI(0|1)]";
  if (args.size() != 1 && args.size() != 4) return usage_error(kUsage);
  auto store = open_store(args[0]);
  if (!store) return 1;
  if (args.size() == 4) {
    const auto kind = ondac::actions::parse_kind(args[1]);
    const std::string_view enabled = args[2];
    const std::string_view cli = args[3];
    // Only the exact texts "0" and "1" pass. Without this check the comparisons with "1" below
    // would silently take a word such as "yes" as off.
    auto flag = [](std::string_view s) { return s == "0" || s == "1"; };
    if (!kind || !flag(enabled) || !flag(cli)) return usage_error(kUsage);
    if (!get(store->set_action_setting(*kind, enabled == "1", cli == "1"))) return 1;
  }
  // Runs in both forms, so after a write the list shows the stored state, including the kinds that
  // were not changed.
  auto settings = get(store->action_settings());
  if (!settings) return 1;
  for (const auto& [kind, setting] : *settings) {
    std::cout << name_of(kind) << ' ' << to_json_text(setting) << '\n';
  }
  return 0;
}

// Lists the newest entries, or logs one attempt by this user.
int action_log(std::span<char* const> args) {
  constexpr std::string_view kUsage = "action-log DB [LIMIT] | action-log DB add ACTION OUTCOME DETAIL";
  // Tested first because five arguments would fail the count check of the list form below. "add"
  // with any other count falls through and ends as a usage error, since "add" is no number either.
  if (args.size() == 5 && std::string_view(args[1]) == "add") {
    auto store = open_store(args[0]);
    if (!store) return 1;
    // The fields are given by position and must follow the order of LogEntry. ACTION and OUTCOME
    // are passed on as typed, not parsed, and the user is the real user id of this process.
    storage::actions::LogEntry entry{now_secs(), args[2], std::nullopt, std::nullopt,
                                     std::nullopt, static_cast<std::uint32_t>(::getuid()),
                                     "other", args[3], args[4]};
    return get(store->log_action(std::move(entry))) ? 0 : 1;
  }
  if (args.empty() || args.size() > 2) return usage_error(kUsage);
  // Without a LIMIT the newest 50 are listed. The explicit optional gives both arms one type, so
  // an empty limit can only mean unreadable text.
  const auto limit = args.size() == 2 ? number<std::uint32_t>(args[1]) : std::optional<std::uint32_t>(50);
  if (!limit) return usage_error(kUsage);
  auto store = open_store(args[0]);
  if (!store) return 1;
  auto entries = get(store->action_log(*limit));
  if (!entries) return 1;
  for (const auto& e : *entries) std::cout << to_json_text(e) << '\n';
  return 0;
}

// ---- history ----------------------------------------------------------------------------------

// Takes "--now T" out of the arguments; the rest keep their order.
std::optional<std::uint64_t> take_now(std::vector<std::string_view>& args) {
  // Looks for a pair, so a "--now" in last place with no value after it is not taken. Writing the
  // bound as i + 1 also keeps an empty list from wrapping below zero.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--now") continue;
    auto now = number<std::uint64_t>(args[i + 1]);
    // Both words go even when T was unreadable, and the result is then none. Callers treat that
    // like a missing --now. Example: "DB --now 900 host-pairs" leaves "DB host-pairs" and returns
    // 900. Only the first pair is taken.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return now;
  }
  return std::nullopt;
}

// The views refer to the caller's argument strings and copy nothing, so removing entries from the
// list leaves the strings themselves alone.
std::vector<std::string_view> arg_list(std::span<char* const> args) {
  return {args.begin(), args.end()};
}

// A synthetic week ending at --now, written through the daemon's own write paths in the order the
// monitor uses them: a store tick every 30 s with its CPU minutes, host traffic and downsampling
// every 300 s, cleanup every hour and once more at the end.
int fixture(std::span<char* const> raw) {
  constexpr std::string_view kUsage = "fixture DB --now T";
  auto args = arg_list(raw);
  const auto now = take_now(args);
  if (!now || args.size() != 1) return usage_error(kUsage);
  // A string_view promises no terminating zero, so the path is copied into a string. That
  // temporary lives until the whole statement ends, which covers the call.
  auto store = open_store(std::string(args[0]).c_str());
  if (!store) return 1;

  const auto process = [](std::string name, std::int32_t pid, std::uint64_t start,
                          std::uint8_t score, std::uint64_t cpu_ns, std::string app_key) {
    storage::TickProcess p;
    p.process.sample.pid = pid;
    p.process.sample.name = std::move(name);
    // Built from the stored name, because the parameter was moved from on the line above and can
    // no longer be relied on.
    p.process.sample.command = "/usr/bin/" + p.process.sample.name;
    p.process.sample.start_time = start;
    // The CPU time used within one tick: foo's 2'000'000'000 ns in 30 s is about 6.7 percent of
    // one core.
    p.process.sample.cpu_time_delta = cpu_ns;
    p.process.sample.mem_resident = 64u << 20;
    p.process.sample.disk_read_delta = 4096;
    p.process.score.total = score;
    p.app_key = std::move(app_key);
    return p;
  };

  // Saturating, so a --now smaller than a week starts at 0 instead of wrapping to a huge time,
  // which would leave the loop without a single tick.
  const std::uint64_t first = storage::tiers::saturating_sub(*now, storage::tiers::kWeekSecs);
  std::uint64_t ticks = 0;
  // The first tick ends 30 s after the start and the last falls on --now: a week of 604800 s makes
  // 20160 ticks. Since t moves in steps of 30, it keeps the remainder of its start. The minute,
  // five-minute and hour steps below test t itself, so they need a --now divisible by 30.
  for (std::uint64_t t = first + 30; t <= *now; t += 30) {
    storage::StoreTick tick;
    tick.now = t;
    tick.covered_secs = 30;
    tick.boot_session = "fixture-boot";
    // Matches the app key of the process named "bar", which differs from its process name in case.
    tick.significant_apps = {"Bar"};
    tick.battery = BatteryState{80, 100, 12000, -500, false, false, 30.5, 100, t};
    tick.system.timestamp = t;
    tick.system.total_ram = 16ull << 30;
    tick.system.available_ram = 8ull << 30;
    tick.system.load_avg = {1.0, 0.8, 0.5};
    // "worker" runs under a reused pid: a new run every six hours.
    tick.processes = {process("foo", 100, 1, 20, 2'000'000'000, "foo"),
                      process("bar", 200, 1, 0, 1'000'000, "Bar"),
                      process("idle", 300, 1, 0, 0, "idle"),
                      process("worker", 400, t / 21600, 5, 500'000'000, "worker")};
    // The key is the pid and start time of "foo" above; change one and the other must follow for
    // the label to belong to it.
    tick.labels[{100, 1}] = storage::SessionLabel{"make", "/src/app", "", "Terminal"};
    // Waited for before the next write, so the store gets the ticks in time order. A failure ends
    // the run at once and leaves the earlier ticks in place.
    if (!get(store->store_tick_at(std::move(tick)))) return 1;
    ++ticks;
    if (t % 60 == 0) {
      // The record is stamped with the start of the minute that has just ended: at t = 120 it
      // covers 60 to 120.
      storage::CpuMinute m{t - 60, 8, 60, 5.0, 2.5, 1.0, 0.5, {{"foo", {4.0, 1.0}}, {"Bar", {0.5, 0.1}}}};
      if (!get(store->store_cpu_minutes({m}))) return 1;
    }
    if (t % 300 == 0) {
      // Traffic is booked under the five minutes that have just ended, so t = 900 gives 600. The
      // smallest t that gets here is 300, so the subtraction can't go below zero.
      if (!get(store->store_host_traffic({{"foo", "10.0.0.1", 1000, 200},
                                          {"foo", "2001:db8::1", 50, 5}},
                                         storage::tiers::floor_bucket(t) - 300))) {
        return 1;
      }
      // On a full hour this runs before the cleanup below, so raw rows can be folded into
      // five-minute rows before those past their retention are deleted.
      if (!get(store->downsample(storage::retention::downsample_before(t)))) return 1;
    }
    if (t % 3600 == 0 && !get(store->cleanup(storage::CleanupCutoffs::at(t)))) return 1;
  }
  // Once more for --now itself, which need not lie on a five-minute or hour boundary, and again in
  // the order fold, then delete.
  if (!get(store->downsample(storage::retention::downsample_before(*now)))) return 1;
  if (!get(store->cleanup(storage::CleanupCutoffs::at(*now)))) return 1;
  std::cout << "stored " << ticks << " ticks ending at " << *now << '\n';
  return 0;
}

int downsample(std::span<char* const> raw) {
  auto args = arg_list(raw);
  const auto now = take_now(args);
  if (!now || args.size() != 1) return usage_error("downsample DB --now T");
  auto store = open_store(std::string(args[0]).c_str());
  if (!store) return 1;
  // The cutoff is derived from --now just as in the fixture command, so the same time gives the
  // same cutoff in both.
  auto added = get(store->downsample(storage::retention::downsample_before(*now)));
  if (!added) return 1;
  std::cout << "{\"added\":" << *added << "}\n";
  return 0;
}

int cleanup(std::span<char* const> raw) {
  auto args = arg_list(raw);
  const auto now = take_now(args);
  if (!now || args.size() != 1) return usage_error("cleanup DB --now T");
  auto store = open_store(std::string(args[0]).c_str());
  if (!store) return 1;
  // One --now yields all the cutoffs, so the battery, raw and system rows are judged against the
  // same moment.
  auto removed = get(store->cleanup(storage::CleanupCutoffs::at(*now)));
  if (!removed) return 1;
  std::cout << "{\"battery_rows\":" << removed->battery_rows << ",\"raw_rows\":" << removed->raw_rows
            << ",\"system_rows\":" << removed->system_rows << "}\n";
  return 0;
}

// Prints a query's answer as JSON; 1 when it failed.
template <class T>
int print_reply(storage::Reply<T>&& reply) {
  // T is deduced from the store call, so each query needs just a JSON writer for its answer. The
  // error, if any, has been printed by the time this returns.
  auto value = get(std::move(reply));
  if (!value) return 1;
  std::cout << to_json_text(*value) << '\n';
  return 0;
}

// Queries over the window ending at --now, with the arguments the request handlers pass.
int query(std::span<char* const> raw) {
  constexpr std::string_view kUsage =
      "query DB KIND ... --now T, KIND one of: history NAME WINDOW [PID START BOOT] | "
      "instances NAME WINDOW | top-at AT SPAN METRIC [LIMIT] | rate-by-name WINDOW METRIC "
      "[NAME...] | top-consumers WINDOW [LIMIT] | cpu-history WINDOW | class-breakdown WINDOW | "
      "battery-history WINDOW | system-history WINDOW | resource-history WINDOW | "
      "session-usage SECS [LIMIT] [agents] | host-traffic SECS [PROCESS] | host-pairs";
  auto args = arg_list(raw);
  // Taken out before anything is counted, so --now may stand anywhere on the line and the counts
  // below see only DB, KIND and the arguments of the kind.
  const auto now_arg = take_now(args);
  if (!now_arg || args.size() < 2) return usage_error(kUsage);
  const std::uint64_t now = *now_arg;
  const std::string_view kind = args[1];
  const std::vector<std::string_view> rest(args.begin() + 2, args.end());
  // Gives none both for a missing argument and for a name that is no TimeWindow, so callers test
  // the result without checking the count first.
  const auto window_at = [&](std::size_t i) -> std::optional<TimeWindow> {
    return i < rest.size() ? enum_from_name<TimeWindow>(rest[i]) : std::nullopt;
  };
  auto store = open_store(std::string(args[0]).c_str());
  if (!store) return 1;

  if (kind == "history" && (rest.size() == 2 || rest.size() == 5)) {
    const auto window = window_at(1);
    if (!window) return usage_error(kUsage);
    const std::string name(rest[0]);
    const auto since = window_start(*window, now);
    // Five arguments narrow the history from all processes of that name to one run. They come as
    // PID START BOOT, while ProcessInstance takes the boot session first.
    if (rest.size() == 5) {
      const auto pid = number<std::int32_t>(rest[2]);
      const auto start = number<std::uint64_t>(rest[3]);
      if (!pid || !start) return usage_error(kUsage);
      return print_reply(store->get_instance_history(
          name, ProcessInstance{std::string(rest[4]), *pid, *start}, since, now,
          bucket_secs(*window), now));
    }
    return print_reply(store->get_process_history(name, since, now, bucket_secs(*window), now));
  }
  if (kind == "instances" && rest.size() == 2) {
    const auto window = window_at(1);
    if (!window) return usage_error(kUsage);
    return print_reply(
        store->get_process_instances(std::string(rest[0]), window_start(*window, now), now));
  }
  if (kind == "top-at" && (rest.size() == 3 || rest.size() == 4)) {
    // This kind looks at a chosen moment and a span in seconds instead of a named window, and
    // --now is passed along beside them.
    const auto at = number<std::uint64_t>(rest[0]);
    const auto span = number<std::uint64_t>(rest[1]);
    const auto metric = storage::top_metric::parse(rest[2]);
    const auto limit = rest.size() == 4 ? number<std::uint32_t>(rest[3]) : std::optional<std::uint32_t>(5);
    if (!at || !span || !metric || !limit) return usage_error(kUsage);
    return print_reply(store->get_top_at(*at, *span, now, *limit, *metric));
  }
  if (kind == "rate-by-name" && rest.size() >= 2) {
    const auto window = window_at(0);
    const auto metric = storage::top_metric::parse(rest[1]);
    if (!window || !metric) return usage_error(kUsage);
    // Stays empty when no names are given, which the store can tell apart from a list with no
    // entries.
    std::optional<std::vector<std::string>> names;
    if (rest.size() > 2) names.emplace(rest.begin() + 2, rest.end());
    auto rates = get(store->rate_by_name(std::move(names), window_start(*window, now), now,
                                         bucket_secs(*window), now, *metric));
    if (!rates) return 1;
    // Written by hand because the answer is a map of maps: one object per name, holding one member
    // per bucket. JSON keys must be text, so bucket 600 becomes "600", as in {"foo":{"600":1.5}}.
    TextWriter w;
    w.begin_object();
    for (const auto& [name, buckets] : *rates) {
      w.key(name);
      w.begin_object();
      for (const auto& [bucket, value] : buckets) member(w, std::to_string(bucket), value);
      w.end_object();
    }
    w.end_object();
    std::cout << w.text() << '\n';
    return 0;
  }
  if (kind == "top-consumers" && (rest.size() == 1 || rest.size() == 2)) {
    const auto window = window_at(0);
    const auto limit = rest.size() == 2 ? number<std::uint64_t>(rest[1]) : std::optional<std::uint64_t>(5);
    if (!window || !limit) return usage_error(kUsage);
    return print_reply(store->get_top_consumers_timeseries(window_start(*window, now), now,
                                                           bucket_secs(*window), *limit, now));
  }
  // The window test belongs to the condition: "session-usage 3600" and "host-traffic 3600" also
  // have one argument, but 3600 names no window, so they pass on to their own branches below. A
  // kind that isn't listed inside falls through too.
  if (rest.size() == 1 && window_at(0)) {
    const auto window = *window_at(0);
    const auto since = window_start(window, now);
    const auto bucket = bucket_secs(window);
    // Gets a fixed 12 where the neighbouring histories get the bucket width of the window.
    if (kind == "cpu-history") return print_reply(store->get_cpu_history(since, now, 12, now));
    if (kind == "class-breakdown") return print_reply(store->get_class_breakdown(since, now, now));
    if (kind == "battery-history") return print_reply(store->get_battery_history(since, now, bucket));
    if (kind == "system-history") {
      return print_reply(store->get_system_state_history(since, now, bucket));
    }
    if (kind == "resource-history") {
      return print_reply(store->get_system_resource_history(since, now, bucket, now));
    }
  }
  if (kind == "session-usage" && !rest.empty() && rest.size() <= 3) {
    const auto secs = number<std::uint64_t>(rest[0]);
    const auto limit = rest.size() >= 2 ? number<std::size_t>(rest[1]) : std::optional<std::size_t>(50);
    // The word counts only in third place, so LIMIT has to be given with it. Any other third word
    // is refused by the check below rather than ignored.
    const bool agents = rest.size() == 3 && rest[2] == "agents";
    if (!secs || !limit || (rest.size() == 3 && !agents)) return usage_error(kUsage);
    return print_reply(store->get_session_usage(storage::tiers::saturating_sub(now, *secs), now,
                                                *limit, now, agents));
  }
  if (kind == "host-traffic" && (rest.size() == 1 || rest.size() == 2)) {
    const auto secs = number<std::uint64_t>(rest[0]);
    if (!secs) return usage_error(kUsage);
    // Left empty without a PROCESS argument, so that the store can tell "no process named" from an
    // empty name.
    std::optional<std::string> process;
    if (rest.size() == 2) process = std::string(rest[1]);
    return print_reply(store->get_host_traffic(std::move(process),
                                               storage::tiers::saturating_sub(now, *secs), now, 100));
  }
  if (kind == "host-pairs" && rest.empty()) {
    // Takes no window: the lower bound is always a week before --now, or 0 when --now is smaller
    // than that.
    return print_reply(store->host_pairs(storage::tiers::saturating_sub(now, storage::tiers::kWeekSecs)));
  }
  // Reached by an unknown kind, by a wrong argument count, and by an unknown window name for the
  // kinds that take just a window.
  return usage_error(kUsage);
}

// Ties each command word to its help text and function. The functions check their own arguments,
// so a change to a form must be made in the usage text there and in the help text here.
constexpr std::array kStore{
    Command{"store", "open", "DB: unknown-migration check, then open and migrate", open},
    Command{"store", "settings", "DB [KEY [VALUE]]: start-up reads, or one setting", settings},
    Command{"store", "sampling", "DB [PROCESS SYSTEM]: stored sampling periods", sampling},
    Command{"store", "watch-add", "DB TTL group NAME | instance PID START BOOT | all", watch_add},
    Command{"store", "watch-list", "DB: active watches with their samples", watch_list},
    Command{"store", "watch-remove", "DB ID: remove one watch", watch_remove},
    Command{"store", "recording-cost", "DB PROCESSES: cost of a full recording", recording_cost},
    Command{"store", "action-settings", "DB [KIND ENABLED CLI]: action settings",
            action_settings},
    Command{"store", "action-log", "DB [LIMIT] | DB add ACTION OUTCOME DETAIL", action_log},
    Command{"store", "fixture", "DB --now T: a synthetic week through the write paths", fixture},
    Command{"store", "downsample", "DB --now T: fold raw rows into five-minute rows", downsample},
    Command{"store", "cleanup", "DB --now T: delete rows past their retention", cleanup},
    Command{"store", "query", "DB KIND ARGS... --now T: one history query as JSON", query},
};

// Its constructor runs during static initialization, before main. kStore is constexpr and
// therefore ready by then, and it lives as long as the program, so a reference to it stays valid.
const Registrar kStoreRegistered{kStore};

}  // namespace
}  // namespace ondac::dev
