#pragma once
// The server list as the VPN screen shows it: pings filled in, online servers first,
// the selected region, the search text, and the grouping by region when all regions
// are shown.

#include "core/servers/server_filter.h"
#include "core/servers/vpn_server_list.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace halvex {

// The region chosen on the VPN screen; none = all regions.
class SelectedRegion : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const std::optional<ServerRegion>& value() const { return _value; }
    void set(std::optional<ServerRegion> region);

signals:
    void changed();

private:
    std::optional<ServerRegion> _value;
};

class FilteredServers : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Servers)
    QML_SINGLETON
    // No list yet: the screen shows a spinner.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // The servers to show (VpnServer values), region and search applied.
    Q_PROPERTY(QVariantList servers READ serversForQml NOTIFY changed)
    // The same servers grouped by region in display order:
    // [{region: "europe", label: "Europe", servers: [...]}, …]; regions without
    // servers are left out.
    Q_PROPERTY(QVariantList sections READ sectionsForQml NOTIFY changed)
    // The selected region's name ("middleEast"…), "" for all regions.
    Q_PROPERTY(QString region READ regionName WRITE setRegionName NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    // The region chips in display order: [{region: "americas", label: "Americas"}, …].
    Q_PROPERTY(QVariantList regions READ regionsForQml CONSTANT)

public:
    FilteredServers(std::shared_ptr<VpnServerList> list, std::shared_ptr<SelectedRegion> region,
                    QObject* parent = nullptr);

    // The scope's holder (filteredServersProvider), for QML.
    static FilteredServers* create(QQmlEngine*, QJSEngine*);

    // Region applied, no search.
    const QList<VpnServer>& value() const { return _filtered; }
    // Region and search applied.
    const QList<VpnServer>& shown() const { return _shown; }

    bool loading() const { return _list->loading(); }
    QString regionName() const;
    void setRegionName(const QString& name);
    const QString& searchText() const { return _searchText; }
    void setSearchText(const QString& text);

    // Loads the list from the provider again, and pings it again.
    Q_INVOKABLE void reload();
    // A server of the list by id (for a tap), or an empty value when none.
    Q_INVOKABLE QVariant serverById(const QString& id) const;

    QVariantList serversForQml() const;
    QVariantList sectionsForQml() const;
    static QVariantList regionsForQml();

signals:
    void changed();

private:
    void recompute();

    std::shared_ptr<VpnServerList> _list;
    std::shared_ptr<SelectedRegion> _region;
    QString _searchText;
    QList<VpnServer> _filtered;
    QList<VpnServer> _shown;
};

}  // namespace halvex
