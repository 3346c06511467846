#pragma once
// What the server list shows: pings filled in, online servers first, one region or all,
// the search, and the grouping by region.

#include "models/vpn_models.h"
#include "services/server_ping.h"

#include <QList>
#include <QString>

#include <optional>

namespace halvex {

// Every server with a measured ping above 0 carries it; online servers in list order,
// then offline ones in list order; only `region`'s servers when one is given.
QList<VpnServer> filterServers(const QList<VpnServer>& servers, const PingMap& pings,
                               std::optional<ServerRegion> region);

// The servers whose name, city, country code or country contains the query, ignoring
// letter case; an empty query keeps them all. Order is kept.
QList<VpnServer> applySearch(const QList<VpnServer>& servers, const QString& query);

// The regions in display order, with their labels.
const QList<ServerRegion>& displayedRegions();
QString regionLabel(ServerRegion region);

struct RegionGroup {
    ServerRegion region;
    QList<VpnServer> servers;
};
// Servers bucketed by region in display order, order kept inside each bucket; regions
// without servers are left out.
QList<RegionGroup> groupByRegion(const QList<VpnServer>& servers);

}  // namespace halvex
