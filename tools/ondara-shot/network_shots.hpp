#pragma once
// The Connections tab's overview, alerts and the sidebar's addresses over a scripted daemon and a
// fixed traffic fixture: 110 hosts of 10 organisations in Germany, the United States, Japan, the
// local network and nowhere known, a CDN address, IPv6, and two new-network alerts.

#include <memory>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> network_shot_names();
// Null for a name that is not a network shot.
std::unique_ptr<ShellShot> make_network_shot(std::string_view name);

}  // namespace ondara::shots
