/*
 * Resolves a process to the key it is grouped under, trying its scope, its command's application
 * bundle, its coding agent and finally its own name. Both forms of application_of settle the first
 * two steps, and the key functions add the rest. The views borrow from their sources and must not
 * outlive them, whereas app_key returns a copy.
 */
#include "monitor/app_key.hpp"

#include "cpu/cpu.hpp"
#include "monitor/agents.hpp"

namespace ondac::daemon::monitor {

const AppScopes& no_app_scopes() {
  static const AppScopes empty;
  return empty;
}

std::string_view executable_path(const ProcessSample& sample) {
  return sample.command.empty() ? std::string_view(sample.name) : std::string_view(sample.command);
}

// "/usr/bin/git" gives "git"; a path that ends in "/" gives an empty text.
std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view executable_name(const ProcessSample& sample) {
  return last_component(executable_path(sample));
}

std::optional<std::string_view> application_of(const ProcessSample& sample,
                                               std::optional<std::string_view> scope) {
  // An empty scope counts as none, so it cannot become an empty key.
  if (scope && !scope->empty()) return scope;
  return cpu::app_name(sample.command);
}

std::optional<std::string_view> application_of(const ProcessSample& sample,
                                               const AppScopes& scopes) {
  // Without scopes, no run key is built for the lookup.
  if (!scopes.empty()) {
    if (auto it = scopes.find(run_key(sample)); it != scopes.end()) {
      return application_of(sample, std::string_view(it->second));
    }
  }
  return application_of(sample, std::nullopt);
}

namespace {

std::string_view app_key_from(const ProcessSample& sample, std::optional<std::string_view> app) {
  if (app) return *app;
  if (const agents::Agent* agent = agents::agent_of(sample)) return agent->name;
  return sample.name;
}

}  // namespace

std::string app_key(const ProcessSample& sample, std::optional<std::string_view> scope) {
  return std::string(app_key_from(sample, application_of(sample, scope)));
}

std::string app_key(const ProcessSample& sample, const AppScopes& scopes) {
  return std::string(app_key_view(sample, scopes));
}

std::string_view app_key_view(const ProcessSample& sample, const AppScopes& scopes) {
  return app_key_from(sample, application_of(sample, scopes));
}

// A null agent means the process is known to be none: agent_of is not asked again, so a caller
// that has not looked yet must use the form without this parameter.
std::string_view app_key_view(const ProcessSample& sample, const AppScopes& scopes, const agents::Agent* agent) {
  if (const auto app = application_of(sample, scopes)) return *app;
  if (agent != nullptr) return agent->name;
  return sample.name;
}

}  // namespace ondac::daemon::monitor
