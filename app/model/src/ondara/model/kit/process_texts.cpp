/*
 * Turns a process sample's raw counters into rates, labels, sort keys and an owner name. The rates
 * pass through interval(), which refuses a missing or non-positive interval, and some also need
 * their reading to be marked as measured; otherwise they are absent rather than 0. The texts and
 * sort keys build on these rates. The only shared state is the cache of user names in
 * owners::name, guarded by a mutex.
 */
#include "ondara/model/kit/process_texts.hpp"

#include <pwd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "cpu/cpu.hpp"
#include "ondara/model/kit/format.hpp"

namespace ondara::model {
namespace {

constexpr double kNanos = 1'000'000'000.0;

std::optional<double> interval(const ProcessSample& s) {
  // Written as !(x > 0) so that NaN is refused along with zero and negatives; the rates divide by
  // this value.
  if (!s.interval_secs || !(*s.interval_secs > 0)) return std::nullopt;
  return *s.interval_secs;
}

// No status word counts as measured, so samples without a status still give rates; any other word
// withholds them.
bool measured(const std::optional<std::string>& word) { return !word || *word == "measured"; }

bool task_measured(const ProcessSample& s) { return !s.status || measured(s.status->task); }
bool network_measured(const ProcessSample& s) { return !s.status || measured(s.status->network); }

// Counter sums in double: two 64-bit counters may pass 64 bits together.
double d(std::uint64_t v) { return static_cast<double>(v); }

}  // namespace

std::optional<double> cpu_pct_of_core(const ProcessSample& s) {
  const auto i = interval(s);
  if (!i) return std::nullopt;
  // Nanoseconds of CPU time per second of interval: 3,000,000,000 ns over 2 s is 150, one and a
  // half cores. A missing child counter adds 0.
  return (d(s.cpu_time_delta) + d(s.exited_child_cpu_delta.value_or(0))) / *i / kNanos * 100.0;
}

std::optional<double> exited_child_pct_of_core(const ProcessSample& s) {
  const auto i = interval(s);
  // No exited-child time gives no value, not 0, unlike the total above, which can be 0.
  if (!i || s.exited_child_cpu_delta.value_or(0) == 0) return std::nullopt;
  return d(*s.exited_child_cpu_delta) / *i / kNanos * 100.0;
}

std::optional<std::string> cpu_label(const ProcessSample& s) {
  const auto pct = cpu_pct_of_core(s);
  if (!pct) return std::nullopt;
  std::string out = format::cores(*pct / 100.0);
  if (s.exited_child_cpu_delta.value_or(0) != 0) {
    // The raw interval can be read directly because `pct` exists only when interval() accepted it.
    // The children's share is already part of the total before it.
    out += fmt::format(", incl. exited children {:.1f} cores",
                       d(*s.exited_child_cpu_delta) / *s.interval_secs / kNanos);
  }
  return out;
}

std::optional<double> disk_bytes_per_sec(const ProcessSample& s) {
  const auto i = interval(s);
  if (!i) return std::nullopt;
  return (d(s.disk_read_delta) + d(s.disk_write_delta)) / *i;
}

std::optional<double> net_bytes_per_sec(const ProcessSample& s) {
  const auto i = interval(s);
  // A counter that was not measured must not appear as a rate of 0, so the answer is absent.
  if (!i || !network_measured(s)) return std::nullopt;
  return d(s.net_io_delta) / *i;
}

std::optional<double> wakeups_per_sec(const ProcessSample& s) {
  const auto i = interval(s);
  if (!i || !task_measured(s) || !s.wakeups) return std::nullopt;
  return (d(s.wakeups->interrupt) + d(s.wakeups->pkg_idle)) / *i;
}

std::optional<double> pageins_per_sec(const ProcessSample& s) {
  const auto i = interval(s);
  if (!i || !task_measured(s) || !s.pageins_delta) return std::nullopt;
  return d(*s.pageins_delta) / *i;
}

// Inside this function `measured` is the capabilities argument and hides the helper of the same
// name. 5,000,000,000 nJ over 2 s is 2.5 W.
std::optional<double> energy_watts(const ProcessSample& s, ReadingCapabilities measured) {
  const auto i = interval(s);
  if (!i || !s.energy_nj || !measured.process_energy) return std::nullopt;
  return d(*s.energy_nj) / *i / kNanos;
}

std::uint64_t footprint(const ProcessSample& s) {
  // A footprint of 0 is treated like a missing one, and resident memory stands in.
  return s.phys_footprint.value_or(0) != 0 ? *s.phys_footprint : s.mem_resident;
}

std::optional<std::string> owner(const ProcessSample& s) {
  if (!s.identity || !s.identity->uid) return std::nullopt;
  return owners::name(*s.identity->uid);
}

std::optional<HoldMark> hold_mark(const ProcessSample& s) {
  // Tested first, so a process both paused and slowed shows the paused mark.
  if (s.paused.value_or(false)) {
    return HoldMark{"pause.circle.fill", "Paused: stopped by a signal, it runs no code until resumed"};
  }
  if (s.slowed.value_or(false)) {
    return HoldMark{"tortoise.fill",
                    "Slowed down: held at background CPU and disk priority until restored"};
  }
  return std::nullopt;
}

std::optional<std::string> app_bundle_path(const ProcessSample& s) {
  if (!s.command) return std::nullopt;
  const std::string_view command = *s.command;
  // The first match is the outermost bundle, so a helper app nested inside another app is
  // attributed to the outer one.
  std::size_t at = command.find(".app/");
  if (at == std::string_view::npos) {
    if (!command.ends_with(".app")) return std::nullopt;
    // A command that ends at the bundle itself has no slash after ".app"; its last four characters
    // are cut so that both cases leave the same prefix.
    at = command.size() - 4;
  }
  const std::string_view prefix = command.substr(0, at);
  const std::size_t slash = prefix.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The folder is passed with its trailing slash: "/Applications/" for
  // /Applications/Foo.app/Contents/MacOS/Foo. A bundle in a folder that is_app_root refuses gives
  // no path.
  if (!ondac::cpu::is_app_root(prefix.substr(0, slash + 1))) return std::nullopt;
  return std::string(prefix) + ".app";
}

std::optional<std::string> app_name(const ProcessSample& s) {
  const auto path = app_bundle_path(s);
  if (!path) return std::nullopt;
  // app_bundle_path returns a path that contains a slash and ends in ".app", so neither needs
  // testing before the cuts here.
  const std::string_view last = std::string_view(*path).substr(path->rfind('/') + 1);
  return std::string(last.substr(0, last.size() - 4));
}

Level level(const ScoredProcess& p) { return p.severity ? p.severity->level : Level::Normal; }

// A process without a usable interval sorts together with idle ones, at 0.
double cpu_sort_key(const ScoredProcess& p) { return cpu_pct_of_core(p.sample).value_or(0); }

std::uint64_t footprint_sort_key(const ScoredProcess& p) { return footprint(p.sample); }

int level_sort_key(const ScoredProcess& p) {
  // level() calls an unrated row Normal, but the sort gives it -1 to keep it apart from rated
  // rows.
  return p.severity ? static_cast<int>(p.severity->level) : -1;
}

std::string label(const ResourceReading& r) {
  if (r.resource == "cpu") return "CPU";
  if (r.resource == "memory") return "Memory";
  if (r.resource == "disk") return "Disk";
  if (r.resource == "energy") return "Energy";
  if (r.resource == "wakeups") return "Wake-ups";
  if (r.resource == "network") return "Network";
  // An unknown resource keeps its own key as label, and formatted() gives it a plain number with
  // one decimal.
  return r.resource;
}

std::string formatted(const ResourceReading& r) {
  // The reading is in percent of one core, so 250 becomes "2.5 cores".
  if (r.resource == "cpu") return format::cores(r.value / 100.0);
  if (r.resource == "memory") {
    // Negative (and NaN) counts as 0; beyond 64 bits clamps to the largest count.
    std::uint64_t b = 0;
    // The constant is 2 to the power 64, the first double too large for the type. Converting it
    // would be undefined, so this test must come before the cast.
    if (r.value >= 18446744073709551616.0) {
      b = std::numeric_limits<std::uint64_t>::max();
    } else if (r.value > 0) {
      b = static_cast<std::uint64_t>(r.value);
    }
    return format::bytes(b);
  }
  if (r.resource == "disk" || r.resource == "network") return format::rate(r.value);
  if (r.resource == "energy") return fmt::format("{:.1f} W", r.value);
  if (r.resource == "wakeups") return fmt::format("{:.0f}/s", r.value);
  return fmt::format("{:.1f}", r.value);
}

std::string_view label(Signing s) {
  // Without a default case a compiler can warn when an enumerator is left out; the return after
  // the switch handles numbers that name none. The two functions below follow the same pattern.
  switch (s) {
    case Signing::Apple: return "Apple (part of macOS)";
    case Signing::Developer: return "Signed by a developer team";
    case Signing::Signed: return "Signed, no developer team";
    case Signing::AdHoc: return "Ad hoc: signed without an identity";
    case Signing::Unsigned: return "Not validly signed";
  }
  return "";
}

std::string_view short_label(Signing s) {
  switch (s) {
    case Signing::Apple: return "Apple";
    case Signing::Developer: return "Developer team";
    case Signing::Signed: return "Signed, no team";
    case Signing::AdHoc: return "Ad hoc";
    case Signing::Unsigned: return "Not valid";
  }
  return "";
}

std::string_view symbol(Signing s) {
  switch (s) {
    case Signing::Apple: return "apple.logo";
    case Signing::Developer:
    case Signing::Signed: return "checkmark.seal";
    case Signing::AdHoc: return "seal";
    case Signing::Unsigned: return "exclamationmark.triangle";
  }
  return "";
}

// Apple is in neither this group nor the anonymous one, so the two are not opposites.
bool has_signer(Signing s) { return s == Signing::Developer || s == Signing::Signed; }
bool is_anonymous(Signing s) { return s == Signing::AdHoc || s == Signing::Unsigned; }

namespace owners {

std::string name(std::uint32_t uid) {
  static std::mutex lock;
  static std::map<std::uint32_t, std::string> cache;
  // Held during the lookup too, so threads asking for the same new uid look it up once, while a
  // slow lookup makes other callers wait.
  std::lock_guard guard(lock);
  if (const auto it = cache.find(uid); it != cache.end()) return it->second;

  std::vector<char> buffer(1024);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  // A long entry does not fit the first buffer: grow it (bounded) and ask again.
  while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    // Doubles from 1024 up to 1,048,576 bytes; that last size is still tried once before the loop
    // gives up.
    buffer.resize(buffer.size() * 2);
  }
  // A return code of 0 alone is not success: an unknown uid can also give 0, with `found` left
  // null.
  if (rc == 0 && found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    // The entry's name points into `buffer`, so it is copied into the cache before the buffer is
    // freed.
    return cache.emplace(uid, found->pw_name).first->second;
  }
  // Any miss or failure shows the number itself, so owner() has a text whenever the uid is known.
  std::string decimal = std::to_string(uid);
  // Only "no such user" is an answer worth keeping; a failing lookup (a directory service that
  // did not answer, no memory) is asked again next time.
  if ((rc == 0 && found == nullptr) || rc == ENOENT || rc == ESRCH) cache.emplace(uid, decimal);
  return decimal;
}

}  // namespace owners

}  // namespace ondara::model
