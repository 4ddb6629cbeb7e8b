#pragma once
// The text of a critical-condition notification: the condition and the figure that made it
// critical, as the attention banner gives it ("ninja critical: disk 42.8 MB/s", "CPU critical:
// 97 % busy"), so that a notification read later still says what happened.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ondara/model/wire/records.hpp"

namespace ondara::model::CriticalNotice {

// Condition key (as `AlertHealth::conditions` names it) to the figure that rates it now; a
// condition without a figure to give is left out.
using Figures = std::map<std::string, std::string>;
Figures figures(const std::optional<SystemState>& system, std::optional<double> busy_pct,
                std::optional<std::int64_t> swap_growth, const std::vector<ProcessAlert>& alerts);

// "<label> critical", followed by ": <figure>" when the condition has one. Names from outside are
// shown as plain text.
std::string body(const std::string& key, const Figures& figures);

}  // namespace ondara::model::CriticalNotice
