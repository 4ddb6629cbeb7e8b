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

#include "commands.hpp"
#include "lib/json_sink.hpp"
#include "storage/build_warning.hpp"
#include "storage/migrations.hpp"
#include "storage/mod.hpp"
#include "storage/settings.hpp"

namespace ondac::dev {
namespace {

using storage::Storage;

std::uint64_t now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? static_cast<std::uint64_t>(s.count()) : 0;
}

template <class N>
std::optional<N> number(std::string_view text) {
  N value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int usage_error(std::string_view usage) {
  std::cerr << "usage: ondac-dev store " << usage << '\n';
  return 2;
}

// Opens the store as the daemon's start-up does.
std::shared_ptr<Storage> open_store(const char* path) {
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
  auto r = Storage::wait(std::move(reply));
  if (!r) {
    std::cerr << "ondac-dev: " << r.error().message() << '\n';
    return std::nullopt;
  }
  return std::move(r).value();
}

void print_setting(std::string_view key, const std::optional<std::string>& value) {
  std::cout << key << '=';
  if (value) {
    std::cout << to_json_text(*value);
  } else {
    std::cout << "(absent)";
  }
  std::cout << '\n';
}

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
    if (key == storage::settings::kNetworkDetail) {
      if (value != "on" && value != "off") return usage_error("settings DB network_detail on|off");
      return get(store->set_network_detail(value == "on", now_secs())) ? 0 : 1;
    }
    return get(store->set_setting(std::string(key), std::string(value))) ? 0 : 1;
  }
  if (args.size() == 2) {
    auto value = get(store->setting(args[1]));
    if (!value) return 1;
    print_setting(args[1], *value);
    return 0;
  }
  auto detail = get(store->network_detail());
  auto sampling = get(store->sampling());
  auto interval = get(store->setting(std::string(storage::settings::kNetworkInterval)));
  auto build = get(store->setting(std::string(storage::settings::kBuildWarning)));
  auto learning = get(store->setting(std::string(storage::settings::kNetworkLearningSince)));
  if (!detail || !sampling || !interval || !build || !learning) return 1;
  std::cout << "network_detail=" << (*detail ? "on" : "off") << '\n';
  print_setting(storage::settings::kNetworkLearningSince, *learning);
  auto period = [](const std::optional<std::uint64_t>& p) {
    return p ? std::to_string(*p) : std::string("(default)");
  };
  std::cout << "process_interval_secs=" << period(sampling->process_secs) << '\n';
  std::cout << "system_interval_secs=" << period(sampling->system_secs) << '\n';
  print_setting(storage::settings::kNetworkInterval, *interval);
  std::cout << "build_warning=";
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
  std::optional<std::uint64_t> process, system;
  if (args.size() == 3) {
    process = number<std::uint64_t>(args[1]);
    system = number<std::uint64_t>(args[2]);
    if (!process || !system) return usage_error(kUsage);
  }
  auto store = open_store(args[0]);
  if (!store) return 1;
  if (process && !get(store->set_sampling(*process, *system))) return 1;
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
  if (auto valid = target->validate(); !valid) {
    std::cerr << "ondac-dev: " << valid.error().message() << '\n';
    return 1;
  }
  auto store = open_store(args[0]);
  if (!store) return 1;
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
  for (const auto& w : *list) std::cout << to_json_text(w) << '\n';
  return 0;
}

int watch_remove(std::span<char* const> args) {
  const auto id = args.size() == 2 ? number<std::int64_t>(args[1]) : std::nullopt;
  if (!id) return usage_error("watch-remove DB ID");
  auto store = open_store(args[0]);
  if (!store) return 1;
  auto removed = get(store->remove_watch(*id));
  if (!removed) return 1;
  std::cout << (*removed ? "removed" : "no such watch") << '\n';
  return *removed ? 0 : 1;
}

int recording_cost(std::span<char* const> args) {
  const auto processes = args.size() == 2 ? number<std::uint64_t>(args[1]) : std::nullopt;
  if (!processes) return usage_error("recording-cost DB PROCESSES");
  auto store = open_store(args[0]);
  if (!store) return 1;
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
    auto flag = [](std::string_view s) { return s == "0" || s == "1"; };
    if (!kind || !flag(enabled) || !flag(cli)) return usage_error(kUsage);
    if (!get(store->set_action_setting(*kind, enabled == "1", cli == "1"))) return 1;
  }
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
  if (args.size() == 5 && std::string_view(args[1]) == "add") {
    auto store = open_store(args[0]);
    if (!store) return 1;
    storage::actions::LogEntry entry{now_secs(), args[2], std::nullopt, std::nullopt,
                                     std::nullopt, static_cast<std::uint32_t>(::getuid()),
                                     "other", args[3], args[4]};
    return get(store->log_action(std::move(entry))) ? 0 : 1;
  }
  if (args.empty() || args.size() > 2) return usage_error(kUsage);
  const auto limit = args.size() == 2 ? number<std::uint32_t>(args[1]) : std::optional<std::uint32_t>(50);
  if (!limit) return usage_error(kUsage);
  auto store = open_store(args[0]);
  if (!store) return 1;
  auto entries = get(store->action_log(*limit));
  if (!entries) return 1;
  for (const auto& e : *entries) std::cout << to_json_text(e) << '\n';
  return 0;
}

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
};

const Registrar kRegistered{kStore};

}  // namespace
}  // namespace ondac::dev
