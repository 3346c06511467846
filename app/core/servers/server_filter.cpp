/*
 * Turns the raw server list into what is displayed, as functions that change none of their inputs.
 * filterServers() picks the region, fills in pings and puts online servers first; applySearch()
 * then narrows that result, and groupByRegion() splits it into sections. Each step keeps the order
 * it is given, so the online-first order also holds inside a section.
 */
#include "core/servers/server_filter.h"

#include "core/l10n/app_localizations.h"

namespace halvex {

QList<VpnServer> filterServers(const QList<VpnServer>& servers, const PingMap& pings,
                               std::optional<ServerRegion> region) {
    QList<VpnServer> online;
    QList<VpnServer> offline;
    for (const VpnServer& server : servers) {
        if (region && server.region != *region) continue;
        // An id missing from the map reads as 0. Zero and negative pings leave the server as it
        // came: with pings 35 and -1, only the first is copied in.
        const int ping = pings.value(server.id, 0);
        (server.online ? online : offline).append(ping > 0 ? server.copyWith(ping) : server);
    }
    return online + offline;
}

QList<VpnServer> applySearch(const QList<VpnServer>& servers, const QString& query) {
    if (query.isEmpty()) return servers;
    // The query is lowered once, and each field is lowered to match it.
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
    // This order drives both the region chips and the sections. A region left out here would have
    // its servers dropped by groupByRegion().
    static const QList<ServerRegion> regions{ServerRegion::americas, ServerRegion::europe, ServerRegion::asia,
                                             ServerRegion::middleEast, ServerRegion::africa};
    return regions;
}

QString regionLabel(ServerRegion region) {
    switch (region) {
    case ServerRegion::americas: return AppLocalizations::translate(QStringLiteral("regionAmericas"));
    case ServerRegion::europe: return AppLocalizations::translate(QStringLiteral("regionEurope"));
    case ServerRegion::asia: return AppLocalizations::translate(QStringLiteral("regionAsia"));
    case ServerRegion::middleEast: return AppLocalizations::translate(QStringLiteral("regionMiddleEast"));
    case ServerRegion::africa: return AppLocalizations::translate(QStringLiteral("regionAfrica"));
    }
    // Reached only for a value that is none of the cases above.
    return {};
}

QList<RegionGroup> groupByRegion(const QList<VpnServer>& servers) {
    QList<RegionGroup> groups;
    // One pass over the servers for each region gives display order without sorting and keeps list
    // order within a group.
    for (ServerRegion region : displayedRegions()) {
        RegionGroup group{region, {}};
        for (const VpnServer& s : servers)
            if (s.region == region) group.servers.append(s);
        if (!group.servers.isEmpty()) groups.append(std::move(group));
    }
    return groups;
}

}  // namespace halvex
