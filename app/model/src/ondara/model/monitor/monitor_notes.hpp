#pragma once
// The texts of the Monitor tab's three notes, without widgets: warning thresholds the daemon has
// raised, per-process network statistics it cannot read, and processes an AI agent left behind.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model {

namespace RaisedThresholdsNote {
// A factor counts as raised above this (rounding noise stays quiet).
inline constexpr double kRaisedAbove = 1.0005;
inline constexpr std::string_view kHelp =
    "More than 8 processes crossed these warning thresholds, so they rose. Critical thresholds "
    "never rise.";
// The resource's label ("Wake-ups"); a key outside the table as it is.
std::string label(std::string_view key);
// "Warning thresholds raised (many busy processes): CPU ×1.3, Memory ×2.0", by key; none when no
// factor is raised.
std::optional<std::string> text(const std::map<std::string, double>& factors);
}  // namespace RaisedThresholdsNote

namespace NetworkHealthNote {
inline constexpr std::string_view kHelp =
    "The kernel's socket statistics (sock_diag) cannot be read. Per-process network values are "
    "missing or zero.";
// None with no health or a healthy one; the daemon's reason is outside text and is made safe.
std::optional<std::string> text(const std::optional<NetworkHealth>& health);
}  // namespace NetworkHealthNote

namespace LeftBehindNote {
inline constexpr std::string_view kHelp =
    "Processes that an AI agent started and that still use CPU or memory after the agent exited";
// "node (pid 812) · from claude (pid 640) · CPU 0.50 cores · 120.0 MB", names made safe.
std::string row(const LeftBehindProcess& p);
// "1 process left behind by an AI agent", "2 processes left behind by AI agents".
std::string summary(const std::vector<LeftBehindProcess>& processes);
}  // namespace LeftBehindNote

}  // namespace ondara::model
