#pragma once
// Which program and which application a process is. One answer for every caller that asks "which
// application is this" (the store's row filter, the CPU breakdown, significant apps, session roots
// and who started a session), so they never disagree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/process.hpp"
#include "monitor/run_key.hpp"

namespace ondac::daemon::monitor {

namespace agents {
struct Agent;
}  // namespace agents

// The desktop application each run was started as (its systemd scope on Linux), for the runs the
// platform layer found one for. The sampler reads it once per run.
using AppScopes = std::unordered_map<RunKey, std::string, RunKeyHash>;

// A shared empty map, for callers without scopes.
const AppScopes& no_app_scopes();

// The executable path: the command, or the name when the command is empty.
std::string_view executable_path(const ProcessSample& sample);
// The last "/"-separated component of the executable path (the whole text when it has no "/").
std::string_view executable_name(const ProcessSample& sample);
// The last "/"-separated component of a path.
std::string_view last_component(std::string_view path);

// The application a process belongs to: its scope when it has one, else the application bundle
// of its command (`cpu::app_name`). None for a process outside any application. The view points
// into `scope` or into the sample.
std::optional<std::string_view> application_of(const ProcessSample& sample,
                                               std::optional<std::string_view> scope);
std::optional<std::string_view> application_of(const ProcessSample& sample,
                                               const AppScopes& scopes);

// The application key: the application, else the display name of the coding agent the process
// is, else the process name.
std::string app_key(const ProcessSample& sample,
                    std::optional<std::string_view> scope = std::nullopt);
std::string app_key(const ProcessSample& sample, const AppScopes& scopes);
// The same as a view into the sample, `scopes` or the agent table, for callers that only compare it.
std::string_view app_key_view(const ProcessSample& sample, const AppScopes& scopes);
// The same with the coding agent the process is (none: it is no agent) recognised already.
std::string_view app_key_view(const ProcessSample& sample, const AppScopes& scopes, const agents::Agent* agent);

}  // namespace ondac::daemon::monitor
