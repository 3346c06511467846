#pragma once
// App-wide slots of the server list, the pings, the region filter and the device's
// position.

#include "core/geo/user_position_notifier.h"
#include "core/servers/filtered_servers.h"
#include "core/servers/vpn_server_list.h"
#include "providers/app_scope.h"
#include "services/server_ping.h"

namespace halvex {

// How servers are pinged: a TCP connect to port 443 with a 2-second limit.
extern const Slot<ServerPinger> serverPingerProvider;
// The list the app works with: the provider's list, or a newer one found by a refresh;
// with its pings.
extern const Slot<VpnServerList> vpnServersProvider;
// The region chosen on the VPN screen; none = all.
extern const Slot<SelectedRegion> selectedRegionProvider;
// The list with pings, online servers first, the selected region, search and groups.
extern const Slot<FilteredServers> filteredServersProvider;
// The device's rough position for the nearest server.
extern const Slot<UserPositionNotifier> userPositionProvider;

// Discards the loaded list, the newer list and the pings, so the next read loads and
// pings again. Sign-in and sign-out call it.
void invalidateVpnServers(AppScope& scope);

}  // namespace halvex
