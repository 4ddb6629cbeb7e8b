/*
 * Reads or changes one boolean of the daemon with a single call, chosen by whether a state was
 * given. The reply goes through the same checks in both cases, and a change succeeds only when the
 * confirmed value equals the requested one.
 */
#include "ondac/network_detail.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/json_value.hpp"

namespace ondac::cli::commands {

Result<Output, CliError> network_detail(Client& client, std::optional<Switch> state) {
  Json params = Json::object();
  if (state) params["on"] = *state == Switch::On;
  auto reply = client.call(state ? "SetNetworkDetail" : "GetNetworkDetail", std::move(params));
  if (!reply.ok()) return Failure{std::move(reply).error()};
  const Json& result = *reply;
  // The key is tested before indexing, because operator[] on a const object requires it to exist.
  const Json* on = result.is_object() && result.contains("on") ? &result["on"] : nullptr;
  if (!on || !on->is_boolean()) return Failure{internal("the daemon's network detail reply has no boolean 'on'")};
  const bool value = on->get<bool>();
  const std::string word = value ? "on" : "off";
  // For a request of "on" answered with false, the error reads "network detail off, not the state
  // requested".
  if (state && value != (*state == Switch::On)) {
    return Failure{internal(fmt::format("the daemon answered network detail {}, not the state requested", word))};
  }
  Output out;
  out.text = fmt::format("network detail: {}", word);
  Json data = Json::object();
  data["on"] = value;
  out.data = std::move(data);
  out.command = "network-detail";
  return out;
}

}  // namespace ondac::cli::commands
