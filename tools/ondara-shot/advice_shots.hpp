#pragma once
// The advice views: the why-slow card in its four states, the stored advice as this system shows
// it (no model), the advice explained by a scripted model, and the AI button's pop-up.

#include <memory>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> advice_shot_names();
// Null for a name that is not an advice shot.
std::unique_ptr<ShellShot> make_advice_shot(std::string_view name);

}  // namespace ondara::shots
