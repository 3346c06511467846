#include "core/servers/server_filter.h"

namespace halvex {

QList<VpnServer> filterServers(const QList<VpnServer>& servers, const PingMap& pings,
                               std::optional<ServerRegion> region) {
    QList<VpnServer> online;
    QList<VpnServer> offline;
    for (const VpnServer& server : servers) {
        if (region && server.region != *region) continue;
        const int ping = pings.value(server.id, 0);
        (server.online ? online : offline).append(ping > 0 ? server.copyWith(ping) : server);
    }
    return online + offline;
}

QList<VpnServer> applySearch(const QList<VpnServer>& servers, const QString& query) {
    if (query.isEmpty()) return servers;
    const QString q = query.toLower();
    QList<VpnServer> matching;
    for (const VpnServer& s : servers) {
        if (s.name.toLower().contains(q) || s.city.toLower().contains(q) || s.countryCode.toLower().contains(q) ||
            s.country.toLower().contains(q))
            matching.append(s);
    }
    return matching;
}

const QList<ServerRegion>& displayedRegions() {
    static const QList<ServerRegion> regions{ServerRegion::americas, ServerRegion::europe, ServerRegion::asia,
                                             ServerRegion::middleEast, ServerRegion::africa};
    return regions;
}

QString regionLabel(ServerRegion region) {
    switch (region) {
    case ServerRegion::americas: return QStringLiteral("Americas");
    case ServerRegion::europe: return QStringLiteral("Europe");
    case ServerRegion::asia: return QStringLiteral("Asia-Pacific");
    case ServerRegion::middleEast: return QStringLiteral("Middle East");
    case ServerRegion::africa: return QStringLiteral("Africa");
    }
    return {};
}

QList<RegionGroup> groupByRegion(const QList<VpnServer>& servers) {
    QList<RegionGroup> groups;
    for (ServerRegion region : displayedRegions()) {
        RegionGroup group{region, {}};
        for (const VpnServer& s : servers)
            if (s.region == region) group.servers.append(s);
        if (!group.servers.isEmpty()) groups.append(std::move(group));
    }
    return groups;
}

}  // namespace halvex
