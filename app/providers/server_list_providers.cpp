/*
 * Wires the server list, its pings, the region filter and the position lookup to one another. The
 * list and the position both ask the shared API client, and the filter works on the same list and
 * region objects that other readers of those slots get.
 */
#include "providers/server_list_providers.h"

#include "providers/api_providers.h"
#include "providers/vpn_providers.h"

namespace halvex {

const Slot<ServerPinger> serverPingerProvider("serverPingerProvider", [](AppScope&) {
    return std::make_shared<TcpServerPinger>();
});

const Slot<VpnServerList> vpnServersProvider("vpnServersProvider", [](AppScope& scope) {
    std::shared_ptr<ApiService> api = scope.readShared(apiServiceProvider);
    VpnServerList::Dependencies deps;
    // The callbacks hold the shared pointer, so the API client lives at least as long as the list.
    deps.fetch = [api] { return api->vpnServers(); };
    deps.signedIn = [api] { return api->isLoggedIn(); };
    deps.pinger = scope.readShared(serverPingerProvider);
    return makeHolder<VpnServerList>(std::move(deps));
});

const Slot<SelectedRegion> selectedRegionProvider("selectedRegionProvider", [](AppScope&) {
    return makeHolder<SelectedRegion>();
});

const Slot<FilteredServers> filteredServersProvider("filteredServersProvider", [](AppScope& scope) {
    return makeHolder<FilteredServers>(scope.readShared(vpnServersProvider), scope.readShared(selectedRegionProvider));
});

const Slot<UserPositionNotifier> userPositionProvider("userPositionProvider", [](AppScope& scope) {
    std::shared_ptr<ApiService> api = scope.readShared(apiServiceProvider);
    UserPositionNotifier::Dependencies deps;
    // Preferences and clock are plain pointers, and the callbacks below refer to the scope itself,
    // so the scope must outlive the notifier.
    deps.preferences = &scope.preferences();
    deps.clock = &scope.clock();
    deps.signedIn = [api] { return api->isLoggedIn(); };
    // The tunnel service is read when asked: creating it starts the engine.
    deps.vpnStatus = [&scope] { return scope.read(vpnConnectionProvider).status(); };
    deps.refreshVpnStatus = [&scope] { return scope.read(vpnConnectionProvider).refreshStatus(); };
    deps.lookup = [api] { return api->geoip(); };
    return makeHolder<UserPositionNotifier>(std::move(deps));
});

void invalidateVpnServers(AppScope& scope) {
    // A list that has not been made has nothing to discard, so peek's null simply ends the call.
    if (VpnServerList* list = scope.peek(vpnServersProvider)) list->invalidate();
}

FilteredServers* FilteredServers::create(QQmlEngine*, QJSEngine*) { return qmlSingletonFrom(filteredServersProvider); }

}  // namespace halvex
