// The automatic side of the orchestrator: syncing with the tunnel at start and on
// return to the foreground, auto-connect with its pause and its throttle, the choice of
// server for automatic and one-tap connects, and the last server.

#include "core/vpn/connection_orchestrator.h"

#include "core/platform/clock.h"
#include "core/platform/preference_store.h"
#include "services/api_service.h"
#include "core/vpn/auto_connect_failure.h"
#include "services/notifications/vpn_notification_service.h"
#include "services/vpn_connection.h"

#include <QDebug>
#include <QPointer>

namespace halvex {

namespace {

// Asked after a co_await, because the orchestrator may have been destroyed or disposed while the
// coroutine was suspended. The pointer is tested first, since isDisposed() needs a living object.
bool gone(const QPointer<ConnectionOrchestrator>& self) { return !self || self->isDisposed(); }

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

// Acts only on connected and disconnected; while the tunnel is on its way up or down, nothing is
// done. A failed status read ends the call quietly and later failures are logged, so callers need
// not catch them.
QCoro::Task<void> ConnectionOrchestrator::syncAndRecover() {
    QPointer<ConnectionOrchestrator> self(this);
    const bool first = !_synced;
    // Set before the first suspension, so a second call that arrives while refreshStatus() is
    // pending does not also count as the first.
    _synced = true;
    if (_disposed) co_return;
    try {
        VpnConnectionStatus status;
        try {
            status = co_await _deps.vpn->refreshStatus();
        } catch (...) {
            // Not synced after all: the next call still counts as the first of this run.
            if (!gone(self) && first) _synced = false;
            co_return;
        }
        if (gone(self)) co_return;
        if (status == VpnConnectionStatus::connected) {
            co_await showConnected();
        } else if (status == VpnConnectionStatus::disconnected) {
            stopNotificationGuard();
            co_await _deps.notifications->dismiss();
            if (gone(self)) co_return;
            co_await autoConnectIfWanted(first);
        }
    } catch (...) {
        qDebug().noquote() << "[VPN] sync failed:" << describeCurrentException();
    }
}

bool ConnectionOrchestrator::autoConnectWanted() const {
    return _deps.autoConnectSetting && _deps.autoConnectSetting();
}

QCoro::Task<void> ConnectionOrchestrator::autoConnectIfWanted(bool first) {
    QPointer<ConnectionOrchestrator> self(this);
    if (!autoConnectWanted() || !signedIn()) co_return;
    if (first)
        setPaused(false);  // a pause from an earlier run of the app does not survive a restart
    else if (_deps.preferences->getBool(key(kAutoConnectPausedKey)).value_or(false))
        co_return;

    const std::optional<Target> target = co_await automaticTarget();
    if (gone(self)) co_return;
    bool hasServers = false;
    if (!target) {
        const QList<VpnServer> list = co_await servers();
        hasServers = !list.isEmpty();
        if (gone(self)) co_return;
    }
    // Checked after the lookups, because the user may have started a connect, or the tunnel may
    // have changed state, while they were suspended.
    if (_phase == Phase::loading || _deps.vpn->status() != VpnConnectionStatus::disconnected) co_return;
    if (!target) {
        reportAutoConnectFailure(std::make_exception_ptr(NoVpnServerException(hasServers)));
        co_return;
    }
    // The time is stored only when an attempt really starts, so skipped syncs do not extend the
    // wait. With a throttle of 30000 ms and an attempt at 0, a sync at 20000 ms stops here and one
    // at 30000 ms connects.
    const QDateTime now = _deps.clock->now();
    if (_lastAutoConnectAt && _lastAutoConnectAt->msecsTo(now) < _deps.timings.autoConnectThrottle.count()) co_return;
    _lastAutoConnectAt = now;
    co_await autoConnect(*target);
}

// Connect failures are logged and reported here, not thrown, which lets setAutoConnect() start
// this without waiting. On failure _autoConnecting is cleared before the report goes out.
QCoro::Task<void> ConnectionOrchestrator::autoConnect(Target target) {
    QPointer<ConnectionOrchestrator> self(this);
    _autoConnecting = true;
    std::exception_ptr failure;
    try {
        const ConnectOptions options{false, target.remember, target.autoPicked};
        co_await connect(target.server, options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || gone(self)) co_return;
    _autoConnecting = false;
    // Thrown again because describeCurrentException() needs an exception being handled; the second
    // rethrow below sorts it by type.
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        qDebug().noquote() << "[VPN] Auto-connect failed:" << describeCurrentException();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const VpnNotAllowedException&) {
        // The account banner explains this one.
    } catch (...) {
        reportAutoConnectFailure(failure);
    }
}

// Prefers the user's own last server, then the nearest one, then the last server even if it was
// picked automatically. Target carries the server, whether to remember it and whether it was
// picked automatically. With a chosen server, a failing servers() call is not caught here and
// reaches the caller.
QCoro::Task<std::optional<ConnectionOrchestrator::Target>> ConnectionOrchestrator::automaticTarget() {
    QPointer<ConnectionOrchestrator> self(this);
    const std::optional<VpnServer> chosen = co_await chosenServer();
    if (gone(self)) co_return std::nullopt;
    if (!chosen) {
        if (auto nearest = co_await defaultServer()) co_return Target{*nearest, true, true};
        if (gone(self)) co_return std::nullopt;
        // Not remembered again, as it is the stored server already; it still counts as picked
        // automatically.
        if (auto last = co_await lastServer()) co_return Target{*last, false, true};
        co_return std::nullopt;
    }
    const QList<VpnServer> list = co_await servers();
    if (gone(self)) co_return std::nullopt;
    // Example: the chosen id is 7 and the list has 5 online and 7 offline. Entry 5 is passed over
    // by its id, 7 gets through and the nearest server is asked for. If 7 is online or not in the
    // list, the stored copy is used.
    for (const VpnServer& entry : list) {
        if (entry.id != chosen->id || entry.online) continue;
        // The user's server is offline: use the nearest one this time and keep the choice.
        std::optional<VpnServer> nearest;
        // A failed or empty lookup does not end the attempt: the chosen server is then tried
        // although it is listed as offline.
        try {
            if (_deps.nearestServer) nearest = co_await _deps.nearestServer(list);
        } catch (...) {
            qDebug().noquote() << "[VPN] nearest server unavailable:" << describeCurrentException();
        }
        if (nearest) co_return Target{*nearest, false, false};
        break;
    }
    co_return Target{*chosen, true, false};
}

// A failure becomes an empty result, so automaticTarget() can go on to the last server.
QCoro::Task<std::optional<VpnServer>> ConnectionOrchestrator::defaultServer() {
    try {
        const QList<VpnServer> list = co_await servers();
        if (list.isEmpty() || !_deps.nearestServer) co_return std::nullopt;
        co_return co_await _deps.nearestServer(list);
    } catch (...) {
        qDebug().noquote() << "[VPN] nearest server unavailable:" << describeCurrentException();
        co_return std::nullopt;
    }
}

// A missing flag counts as the user's own choice; saveLastServer() removes it for such servers.
QCoro::Task<std::optional<VpnServer>> ConnectionOrchestrator::chosenServer() {
    if (_deps.preferences->getBool(key(kLastServerAutoKey)).value_or(false)) co_return std::nullopt;
    co_return co_await lastServer();
}

QCoro::Task<std::optional<VpnServer>> ConnectionOrchestrator::lastServer() {
    const std::optional<QString> stored = _deps.preferences->getString(key(kLastServerKey));
    if (!stored || stored->isEmpty()) co_return std::nullopt;
    co_return VpnServer::fromJsonText(*stored);
}

// Server and flag are written together, since chosenServer() judges the stored server by the flag.
// A flag left over from an automatic pick would make the user's own choice be passed over.
void ConnectionOrchestrator::saveLastServer(const VpnServer& server, bool autoPicked) {
    _deps.preferences->setString(key(kLastServerKey), server.toJsonText());
    if (autoPicked)
        _deps.preferences->setBool(key(kLastServerAutoKey), true);
    else
        _deps.preferences->remove(key(kLastServerAutoKey));
}

void ConnectionOrchestrator::setPaused(bool paused) {
    if (paused)
        _deps.preferences->setBool(key(kAutoConnectPausedKey), true);
    else
        _deps.preferences->remove(key(kAutoConnectPausedKey));
}

void ConnectionOrchestrator::reportAutoConnectFailure(std::exception_ptr failure) {
    if (_disposed || !_deps.autoConnectFailure) return;
    _deps.autoConnectFailure->set(std::move(failure));
}

// Asks neither the pause nor the throttle, and lets failures through to the caller instead of
// reporting them as auto-connect failures.
QCoro::Task<void> ConnectionOrchestrator::quickConnect() {
    QPointer<ConnectionOrchestrator> self(this);
    const std::optional<Target> target = co_await automaticTarget();
    if (gone(self)) co_return;
    if (!target) {
        const QList<VpnServer> list = co_await servers();
        throw NoVpnServerException(!list.isEmpty());
    }
    const ConnectOptions options{true, target->remember, target->autoPicked};
    co_await connect(target->server, options);
}

QCoro::Task<AutoConnectOutcome> ConnectionOrchestrator::setAutoConnect(bool on) {
    QPointer<ConnectionOrchestrator> self(this);
    if (_deps.setAutoConnectSetting) co_await _deps.setAutoConnectSetting(on);
    if (gone(self)) co_return on ? AutoConnectOutcome::waiting : AutoConnectOutcome::off;
    if (!on) co_return AutoConnectOutcome::off;
    setPaused(false);
    if (_deps.vpn->status() == VpnConnectionStatus::connected) co_return AutoConnectOutcome::armed;
    if (_deps.vpn->status() != VpnConnectionStatus::disconnected || _phase == Phase::loading || !signedIn())
        co_return AutoConnectOutcome::waiting;
    const std::optional<Target> target = co_await automaticTarget();
    if (gone(self) || !target) co_return AutoConnectOutcome::waiting;
    // Counts as an automatic attempt, so a sync soon after it is held back by the throttle in
    // autoConnectIfWanted().
    _lastAutoConnectAt = _deps.clock->now();
    // Not awaited: the caller gets its answer while the connection is still being made, and a
    // failure goes to reportAutoConnectFailure().
    fireAndForget(autoConnect(*target));
    co_return AutoConnectOutcome::connecting;
}

QCoro::Task<VpnOptions> ConnectionOrchestrator::readOptions() {
    QPointer<ConnectionOrchestrator> self(this);
    // Awaited first, because autoConnectWanted() below reads the setting.
    if (_deps.settingsReady) co_await _deps.settingsReady();
    if (gone(self)) co_return VpnOptions{};
    VpnOptions options;
    if (auto control = _deps.systemControl) {
        try {
            options.systemState = co_await control->readState();
        } catch (...) {
            qDebug().noquote() << "[VPN] system VPN call failed:" << describeCurrentException();
        }
        if (gone(self)) co_return options;
    }
    const bool paused = _deps.preferences->getBool(key(kAutoConnectPausedKey)).value_or(false);
    options.autoConnectPaused = autoConnectWanted() && paused;
    co_return options;
}

QCoro::Task<void> ConnectionOrchestrator::refreshServers() {
    if (!signedIn() || !_deps.refreshServerList) co_return;
    try {
        co_await _deps.refreshServerList();
    } catch (...) {
        qDebug().noquote() << "[VPN] server list refresh failed:" << describeCurrentException();
    }
}

}  // namespace halvex
