#pragma once
// The Usage tab over the "usage" fixture (app/testkit/fixtures/usage.json, a scripted daemon):
// usage (the list and the overview), usage-session (the agent's session), usage-app (an app's
// inspector with its traffic per host), usage-search (a filter that matches nothing), usage-empty
// (a daemon with no usage stored), and class-chart-measured (the class chart where per-process
// energy is measured: 3 W, 1 W and a class without power). No name is asked of a resolver.

#include <memory>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> usage_shot_names();
// Null for a name that is not a Usage shot.
std::unique_ptr<ShellShot> make_usage_shot(std::string_view name);

}  // namespace ondara::shots
