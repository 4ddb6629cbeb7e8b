#pragma once
// The Connections tab in Diagnose mode over the "diagnose" fixture (a scripted daemon):
// diagnose-idle (quick targets, tunnels, the resolver comparison), diagnose-run (a finished run
// with its verdict, chart and route), diagnose-unserved (a daemon without the diagnose methods).
// Host names come from the fixture's table, never from a resolver.

#include <memory>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> diagnose_shot_names();
// Null for a name that is not a Diagnose shot.
std::unique_ptr<ShellShot> make_diagnose_shot(std::string_view name);

}  // namespace ondara::shots
