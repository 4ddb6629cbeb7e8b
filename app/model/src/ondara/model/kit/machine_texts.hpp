#pragma once
// What the views derive from the machine, battery, CPU and status records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

std::string_view label(ThermalState s);  // "OK", "Fair", "High", "Crit", "?"

// Percent of the RAM not available, from 0 to 100; 0 without a total.
double unavailable_ram_pct(const SystemState& s);
// The logical cores as a count, below 2 counting as 1; absent when not reported.
std::optional<double> cores(const SystemState& s);
// Busy cores in percent of the cores (a count below 2 counts as 1); not clamped.
double busy_pct(const MachineLoad& l);
double busy_pct(const CpuBreakdown& b);
// Whether a breakdown still describes now: at most max(3 intervals, 10 s) old. One from the
// future is fresh.
bool is_fresh(const CpuBreakdown& b, double now_unix_secs);

double percentage(const BatteryState& b);  // 0 without a full charge
// Volts times amperes, negative while discharging; absent without a voltage.
std::optional<double> power_watts(const BatteryState& b);
std::optional<double> charging_watts(const BatteryState& b);
// "on battery", "on power adapter", "charging · 25.2 W" or "charging".
std::string power_source_label(const BatteryState& b);

// The version the app shows for a daemon that reported none.
inline constexpr std::string_view kUnreportedVersion = "unknown";
// The notice shown while the daemon runs another version than the app; absent when they agree or
// either is not known.
std::optional<std::string> daemon_version_notice(const std::optional<std::string>& daemon,
                                                 const std::optional<std::string>& bundle);

// The notice shown while the daemon reports that it found its store damaged at start-up.
std::string damaged_store_notice(const DamagedStore& damaged);

// The severity's reading of its dominant resource, if it has one.
std::optional<ResourceReading> dominant_reading(const ProcessSeverity& s);
// An alert for a rated row: level normal and no reading when it is not rated.
ProcessAlert alert_of(const ScoredProcess& p);

std::string id_of(const NewNetworkAlert& a);       // "1700-curl-64500"
std::string network_of(const NewNetworkAlert& a);  // "Example Org (AS64500)" or "AS64500"

}  // namespace ondara::model
