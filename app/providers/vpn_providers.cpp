#include "providers/vpn_providers.h"

#include "core/branding/branding_service.h"
#include "core/platform/async.h"

namespace halvex {

const Slot<VpnSystemControl> vpnSystemControlProvider("vpnSystemControlProvider", [](AppScope&) {
    return std::make_shared<NoSystemVpnControl>();
});

const Slot<OpenVpnService> vpnServiceProvider("vpnServiceProvider", [](AppScope& scope) {
    auto service = createPlatformVpnService(
        scope.readShared(vpnSystemControlProvider), scope.channels(), scope.preferences(), scope.clock(),
        scope.config().publicIpUrl, [] { return BrandingService::instance().current().vpnLabel(); },
        scope.timings().vpn);
    startDetached(service->initialize());
    return service;
});

}  // namespace halvex
