/*
 * Loads the server list through a shared Load record whose gate wakes waiting readers, then
 * measures its pings in the background. A newer list, once set, takes precedence over the loaded
 * one. The coroutines keep a QPointer to the object and test it after a wait, because the object
 * may be destroyed while they are suspended. Invalidating drops the current record and raises a
 * generation number, so loads, passes and refreshes begun earlier end without publishing.
 */
#include "core/servers/vpn_server_list.h"

#include <QDebug>
#include <QPointer>

namespace halvex {

VpnServerList::VpnServerList(Dependencies deps, QObject* parent) : QObject(parent), _deps(std::move(deps)) {}

VpnServerList::~VpnServerList() { dispose(); }

void VpnServerList::dispose() { _disposed = true; }

// A failed load opens the gate too, so this turns false with an empty list; after invalidate it is
// true again.
bool VpnServerList::loading() const { return !_refreshed && (!_load || !_load->done.isOpen()); }

QList<VpnServer> VpnServerList::value() const {
    if (_refreshed) return *_refreshed;
    return _load && _load->done.isOpen() ? _load->servers : QList<VpnServer>{};
}

void VpnServerList::ensureLoaded() {
    // A failed load stays in _load, so it is not retried until invalidate clears it.
    if (_load || _disposed) return;
    auto load = std::make_shared<Load>();
    // Stored before the start: runLoad compares _load with its own record, and a fetch that
    // completes without suspending would otherwise publish nothing.
    _load = load;
    fireAndForget(runLoad(load));
    // When the fetch completed at once, runLoad has already emitted the signal.
    if (!load->done.isOpen()) emit changed();
}

QCoro::Task<void> VpnServerList::runLoad(std::shared_ptr<Load> load) {
    QPointer<VpnServerList> self(this);
    try {
        load->servers = co_await _deps.fetch();
    } catch (...) {
        qInfo().noquote() << "[VPN] server list not loaded: " + describeCurrentException();
    }
    // Opened before the checks below, because readers of a discarded load still wait on this
    // record.
    load->done.open();
    if (!self || _disposed || _load != load) co_return;
    if (!_refreshed) startPingPass(load->servers);
    emit changed();
}

QCoro::Task<QList<VpnServer>> VpnServerList::servers() {
    if (_refreshed) {
        startPingPass(*_refreshed);
        co_return QList<VpnServer>(*_refreshed);
    }
    ensureLoaded();
    // This copy keeps the gate and the list alive if invalidate or destruction releases _load
    // during the wait.
    std::shared_ptr<Load> load = _load;
    if (!load) co_return {};  // disposed before anything was loaded
    QPointer<VpnServerList> self(this);
    if (!load->done.isOpen()) co_await qCoro(&load->done, &detail::Gate::opened);
    // Copies: co_return moves from what it is given, and these lists stay in use.
    if (self && !_disposed && _refreshed) co_return QList<VpnServer>(*_refreshed);  // found meanwhile
    co_return QList<VpnServer>(load->servers);
}

void VpnServerList::startPingPass(const QList<VpnServer>& servers) {
    // Pings are measured once per loaded list.
    if (servers.isEmpty() || !_pings.isEmpty() || _pingRunning || _disposed) return;
    // Set before the start, so a pass that finishes without suspending can clear it.
    _pingRunning = true;
    fireAndForget(runPingPass(servers, _generation));
}

QCoro::Task<void> VpnServerList::runPingPass(QList<VpnServer> servers, quint64 generation) {
    QPointer<VpnServerList> self(this);
    PingMap pings = co_await pingServers(std::move(servers), _deps.pinger, _deps.pingGroupSize);
    // An outdated pass leaves _pingRunning alone: invalidate has cleared it, and a newer pass may
    // have set it again.
    if (!self || _disposed || _generation != generation) co_return;
    _pingRunning = false;
    _pings = std::move(pings);
    emit pingsChanged();
}

void VpnServerList::setRefreshed(QList<VpnServer> servers) {
    if (_disposed) return;
    _refreshed = std::move(servers);
    startPingPass(*_refreshed);  // only when the loaded list was never pinged
    emit changed();
}

QCoro::Task<void> VpnServerList::refreshFromProvider() {
    QPointer<VpnServerList> self(this);
    if (_disposed || !_deps.signedIn()) co_return;
    try {
        // Taken before the first wait, so an invalidate during either wait is noticed.
        const quint64 generation = _generation;
        const QList<VpnServer> current = co_await servers();
        if (!self || _disposed) co_return;
        const QList<VpnServer> fresh = co_await _deps.fetch();
        // Signed out or in again meanwhile: the list belongs to another session.
        if (!self || _disposed || !_deps.signedIn() || _generation != generation || fresh.isEmpty()) co_return;
        if (!sameServers(current, fresh)) setRefreshed(fresh);
    } catch (...) {
        qInfo().noquote() << "[VPN] server list refresh failed: " + describeCurrentException();
    }
}

bool VpnServerList::sameServers(const QList<VpnServer>& a, const QList<VpnServer>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const VpnServer& x, const VpnServer& y) {
        return x.id == y.id && x.online == y.online && x.name == y.name && x.city == y.city &&
               x.countryCode == y.countryCode && x.ip == y.ip && x.lat == y.lat && x.lon == y.lon;
    });
}

void VpnServerList::invalidate() {
    if (_disposed) return;
    // A pass started under generation 4 finds 5 here and drops its result.
    ++_generation;
    _load.reset();
    _refreshed.reset();
    _pings.clear();
    _pingRunning = false;
    emit pingsChanged();
    emit changed();
}

}  // namespace halvex
