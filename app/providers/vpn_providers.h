#pragma once
// App-wide slots of the tunnel side.

#include "providers/app_scope.h"
#include "services/vpn_connection.h"
#include "services/vpn_engines.h"

namespace halvex {

// Operating-system VPN integration; nothing to integrate with on this platform.
extern const Slot<VpnSystemControl> vpnSystemControlProvider;
// The VPN connection; its start-up runs in the background from first use, and
// discarding the slot disposes it.
extern const Slot<VpnConnection> vpnConnectionProvider;

}  // namespace halvex
