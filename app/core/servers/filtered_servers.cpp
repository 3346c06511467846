/*
 * Combines the server list, its pings, the chosen region and the search text into what the screen
 * shows. A change to any of them leads to recompute(), which rebuilds the region-filtered list,
 * narrows it by the search and emits one changed() for all the notifying properties. The region is
 * kept in a shared SelectedRegion, so a region set here takes effect only when that object's
 * signal comes back.
 */
#include "core/servers/filtered_servers.h"

namespace halvex {

void SelectedRegion::set(std::optional<ServerRegion> region) {
    // Setting the same region again must stay silent, or each listener would rebuild its lists for
    // nothing.
    if (_value == region) return;
    _value = region;
    emit changed();
}

FilteredServers::FilteredServers(std::shared_ptr<VpnServerList> list, std::shared_ptr<SelectedRegion> region,
                                 QObject* parent)
    : QObject(parent), _list(std::move(list)), _region(std::move(region)) {
    connect(_list.get(), &VpnServerList::changed, this, [this] {
        _list->ensureLoaded();  // a discarded list loads again while it is shown
        recompute();
    });
    connect(_list.get(), &VpnServerList::pingsChanged, this, &FilteredServers::recompute);
    connect(_region.get(), &SelectedRegion::changed, this, &FilteredServers::recompute);
    // The signals are connected before loading starts, so no change is missed; recompute() then
    // takes in whatever the list already holds.
    _list->ensureLoaded();
    recompute();
}

void FilteredServers::recompute() {
    _filtered = filterServers(_list->value(), _list->pings(), _region->value());
    _shown = applySearch(_filtered, _searchText);
    emit changed();
}

QString FilteredServers::regionName() const { return _region->value() ? nameOf(*_region->value()) : QString(); }

// No recompute() is needed here, because the holder's changed() triggers it.
void FilteredServers::setRegionName(const QString& name) { _region->set(serverRegionFromName(name)); }

void FilteredServers::setSearchText(const QString& text) {
    if (text == _searchText) return;
    _searchText = text;
    recompute();
}

void FilteredServers::reload() {
    _list->invalidate();
    _list->ensureLoaded();
}

QVariant FilteredServers::serverById(const QString& id) const {
    // Searches the region's servers before the text search, so a server hidden by the search text
    // is still found, while one outside the selected region is not.
    for (const VpnServer& s : _filtered)
        if (s.id == id) return QVariant::fromValue(s);
    return {};
}

namespace {
QVariantList toVariants(const QList<VpnServer>& servers) {
    QVariantList list;
    list.reserve(servers.size());
    for (const VpnServer& s : servers) list.append(QVariant::fromValue(s));
    return list;
}
}  // namespace

QVariantList FilteredServers::serversForQml() const { return toVariants(_shown); }

QVariantList FilteredServers::sectionsForQml() const {
    QVariantList sections;
    for (const RegionGroup& group : groupByRegion(_shown)) {
        sections.append(QVariantMap{{QStringLiteral("region"), nameOf(group.region)},
                                    {QStringLiteral("label"), regionLabel(group.region)},
                                    {QStringLiteral("servers"), toVariants(group.servers)}});
    }
    return sections;
}

QVariantList FilteredServers::regionsForQml() {
    QVariantList regions;
    for (ServerRegion region : displayedRegions())
        regions.append(QVariantMap{{QStringLiteral("region"), nameOf(region)},
                                   {QStringLiteral("label"), regionLabel(region)}});
    return regions;
}

}  // namespace halvex
