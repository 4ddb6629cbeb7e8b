/*
 * Ties a NetworkIdentity to the shell and to the daemon client through stored callbacks. The shell
 * drives the identity through its probes, and the identity asks the client for places. The
 * callbacks hold QPointers, so a call that comes after its target is destroyed does nothing or
 * yields an empty result.
 */
#include "ondara/ui/shell/network_hooks.hpp"

#include <QtCore/QPointer>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/core/network/network_identity.hpp"
#include "ondara/ui/shell/sidebar_network_view.hpp"

namespace ondara::ui {

void useNetworkIdentity(AppController::Probes& probes, core::NetworkIdentity& identity) {
  QPointer<core::NetworkIdentity> network(&identity);
  probes.networkStart = [network] {
    if (network) network->start();
  };
  probes.networkStop = [network] {
    if (network) network->stop();
  };
  probes.networkRefresh = [network] {
    if (network) network->refresh(false);
  };
  probes.windowHooks.sidebarNetwork = [network]() -> QWidget* {
    return network ? new SidebarNetworkView(*network) : nullptr;
  };
}

void resolvePlacesThrough(core::NetworkIdentity& identity, core::DaemonClient& client) {
  QPointer<core::DaemonClient> linked(&client);
  identity.resolvePlace = [linked](const std::string& ip, std::function<void(std::optional<model::GeoPlace>)> done) {
    if (!linked) {
      done(std::nullopt);
      return;
    }
    // The reply is searched for the very address asked for, and a reply without it counts as no
    // place.
    auto sent = linked->lookupGeo({ip}, [ip, done](const core::DaemonClient::Places& places) {
      const auto it = places.find(ip);
      done(it != places.end() ? std::optional<model::GeoPlace>(it->second) : std::nullopt);
    });
    // No reply can be expected for a request that was not sent, so the caller gets its empty
    // answer here.
    if (!sent) done(std::nullopt);
  };
}

}  // namespace ondara::ui
