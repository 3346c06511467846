#pragma once
// App-wide slots of the connection orchestrator and what screens read of the tunnel.

#include "providers/app_scope.h"
#include "core/vpn/auto_connect_failure.h"
#include "core/vpn/connection_orchestrator.h"
#include "core/vpn/vpn_status.h"

namespace halvex {

// The last automatic-connect failure, for the VPN screen's notice.
extern const Slot<AutoConnectFailure> autoConnectFailureProvider;
// The one orchestrator; its first sync with the tunnel starts from the event loop
// right after it is created.
extern const Slot<ConnectionOrchestrator> connectionOrchestratorProvider;
// The tunnel's status and what is derived from it.
extern const Slot<VpnStatus> vpnStatusProvider;

}  // namespace halvex
