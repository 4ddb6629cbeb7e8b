#pragma once
// How the app's shell uses the network identity: started and stopped with the data gate,
// refreshed without force with the data, shown in the sidebar, and its public addresses placed
// through the daemon's geo-IP lookup.

#include "ondara/ui/shell/app_controller.hpp"

namespace ondara::core {
class DaemonClient;
class NetworkIdentity;
}  // namespace ondara::core

namespace ondara::ui {

// Fills the shell's network hooks and the sidebar's address rows over `identity`.
void useNetworkIdentity(AppController::Probes& probes, core::NetworkIdentity& identity);

// Places public addresses with one LookupGeo each; absent at once when the client is gone or
// not linked, or when the reply does not name the address.
void resolvePlacesThrough(core::NetworkIdentity& identity, core::DaemonClient& client);

}  // namespace ondara::ui
