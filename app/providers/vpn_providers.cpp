#include "providers/vpn_providers.h"

#include "core/branding/branding_service.h"
#include "core/platform/async.h"

namespace halvex {

const Slot<VpnSystemControl> vpnSystemControlProvider("vpnSystemControlProvider", [](AppScope&) {
    return std::make_shared<NoSystemVpnControl>();
});

const Slot<VpnConnection> vpnConnectionProvider("vpnConnectionProvider", [](AppScope& scope) {
    auto service = createVpnConnection(
        scope.channels(), scope.preferences(), scope.clock(),
        scope.config().publicIpUrl, [] { return BrandingService::instance().current().vpnLabel(); },
        scope.timings().vpn);
    // Nobody waits for the start-up, so a reader can receive the connection before initialize()
    // has finished.
    fireAndForget(service->initialize());
    return service;
});

}  // namespace halvex
