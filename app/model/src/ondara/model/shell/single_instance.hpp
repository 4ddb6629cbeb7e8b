#pragma once
// Whether a starting Ondara runs, gives way to the copy already running, or takes over from it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ondara::model {

enum class InstanceDecision : std::uint8_t { Run, Yield, TakeOver };

namespace SingleInstance {

// The autostart entry starts Ondara with ONDARA_SUPERVISED set to this.
inline constexpr std::string_view kSupervisedBy = "ondara-autostart";
inline constexpr std::string_view kSupervisedVariable = "ONDARA_SUPERVISED";

bool isSupervised(const std::map<std::string, std::string>& environment);
bool isSupervised();  // of this process's environment

// No other copy: run. Else the supervised copy takes over, a hand-started one yields.
InstanceDecision decide(bool supervised, int other_copies);

}  // namespace SingleInstance
}  // namespace ondara::model
