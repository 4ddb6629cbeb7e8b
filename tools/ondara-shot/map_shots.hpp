#pragma once
// The Connections tab's world map over a scripted daemon and the "map" fixture: map (40 rows, no
// filter), map-de (Germany chosen), map-empty (no traffic in the window). Host names come from
// the fixture's table, never from a resolver.

#include <memory>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> map_shot_names();
// Null for a name that is not a map shot.
std::unique_ptr<ShellShot> make_map_shot(std::string_view name);

}  // namespace ondara::shots
