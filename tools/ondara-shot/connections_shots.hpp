#pragma once
// The Connections tab over the "connections" fixture (a scripted daemon) or over a running daemon's
// socket: connections-table, connections-grouped (by organization), connections-off (the daemon
// collects no network detail). Host names come from the fixture's table, never from a resolver.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell_shots.hpp"

namespace ondara::shots {

std::vector<std::string_view> connections_shot_names();
// Null for a name that is not a Connections shot; `fixture` empty means "connections", and a
// `socket` path asks that daemon instead of the fixture (no host names then).
std::unique_ptr<ShellShot> make_connections_shot(std::string_view name, const std::string& fixture,
                                                 const std::string& socket, std::string* problem);

}  // namespace ondara::shots
