#pragma once
// What the views derive from a process row: per-second rates, CPU shares and their label, the
// memory figure, the owner's name, the app bundle, the paused or slowed mark, the sort keys, the
// texts of resource readings and of signing classes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ondara/model/kit/reading_capabilities.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

// Rates divide by the sample's interval; every one is absent without an interval above 0. Network,
// wake-up and page-in rates also need their status word to be "measured" (an absent word counts).
std::optional<double> cpu_pct_of_core(const ProcessSample& s);        // children that exited included
std::optional<double> exited_child_pct_of_core(const ProcessSample& s);
std::optional<std::string> cpu_label(const ProcessSample& s);  // "1.3 cores, incl. exited children 0.3 cores"
std::optional<double> disk_bytes_per_sec(const ProcessSample& s);
std::optional<double> net_bytes_per_sec(const ProcessSample& s);
std::optional<double> wakeups_per_sec(const ProcessSample& s);
std::optional<double> pageins_per_sec(const ProcessSample& s);
// Absent also where the platform measures no energy per process (the daemon sends 0 there).
std::optional<double> energy_watts(const ProcessSample& s,
                                   ReadingCapabilities measured = ReadingCapabilities::this_platform());

// The physical footprint when reported and not 0, else the resident memory.
std::uint64_t footprint(const ProcessSample& s);
// The owner's user name (or the id in decimal); absent without a user id.
std::optional<std::string> owner(const ProcessSample& s);

struct HoldMark {
  std::string_view symbol;
  std::string_view help;
  bool operator==(const HoldMark&) const = default;
};
// The mark of a process a remedy paused (wins) or slowed; absent otherwise.
std::optional<HoldMark> hold_mark(const ProcessSample& s);

// The application bundle that holds the executable, only where applications are installed
// (cpu::is_app_root); its name without ".app".
std::optional<std::string> app_bundle_path(const ProcessSample& s);
std::optional<std::string> app_name(const ProcessSample& s);

Level level(const ScoredProcess& p);                // normal when not rated
double cpu_sort_key(const ScoredProcess& p);        // 0 without a CPU share
std::uint64_t footprint_sort_key(const ScoredProcess& p);
int level_sort_key(const ScoredProcess& p);         // 0, 1, 2; -1 when not rated

std::string label(const ResourceReading& r);      // "CPU", "Wake-ups", ... or the resource itself
std::string formatted(const ResourceReading& r);  // the value in the resource's unit

std::string_view label(Signing s);        // "Apple (part of macOS)", ...
std::string_view short_label(Signing s);  // "Apple", "Developer team", ...
std::string_view symbol(Signing s);       // "apple.logo", "checkmark.seal", ...
bool has_signer(Signing s);
bool is_anonymous(Signing s);

// User names by id, looked up in the password database once per id and kept for the life of the
// process; the id in decimal when no such user exists. Safe from any thread.
namespace owners {
std::string name(std::uint32_t uid);
}

}  // namespace ondara::model
