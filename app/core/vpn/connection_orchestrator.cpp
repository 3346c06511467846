// Connecting, disconnecting, the reaction to the tunnel's status, the connection
// notification, account enforcement and sign-out. The automatic side is in
// vpn_auto_connect.cpp.

#include "core/vpn/connection_orchestrator.h"

#include "core/l10n/app_localizations.h"
#include "core/l10n/failure_text.h"
#include "core/platform/clock.h"
#include "core/platform/package_info.h"
#include "core/platform/preference_store.h"
#include "core/settings/app_settings.h"
#include "services/api_service.h"
#include "core/vpn/auto_connect_failure.h"
#include "services/notifications/vpn_notification_service.h"
#include "services/vpn_connection.h"

#include <QDebug>
#include <QPointer>
#include <QRandomGenerator>

namespace halvex {

namespace {

const QString kDeviceName = QStringLiteral("Windows");
const QString kClientPlatform = QStringLiteral("windows");

// The QPointer turns null once the object is destroyed, while a disposed object may still be
// alive, so both are tested. A coroutine has to ask this after a wait and before it touches a
// member, because its `this` may dangle by then.
bool gone(const QPointer<ConnectionOrchestrator>& self) { return !self || self->isDisposed(); }

// The translation key of why an account that is not active may not connect.
QString notAllowedKey(AccountStatus status) {
    switch (status) {
    case AccountStatus::suspended: return QStringLiteral("accountSuspendedMessage");
    case AccountStatus::expired: return QStringLiteral("accountExpiredMessage");
    default: return QStringLiteral("accountInactiveMessage");
    }
}

// Provider refusals that are about the account or the server, not about WireGuard.
bool isProviderRefusal(const std::optional<int>& status) {
    // A request that got no status answers false here. A 403, for example, reaches the user as the
    // provider's own exception, while a 500 ends as a "tunnel_config" failure in
    // connectWithWireGuard().
    return status && (*status == 401 || *status == 403 || *status == 409);
}

// Why WireGuard could not be asked for: the host's reason for "no" ("service",
// "service_blocked"…) names what is wrong with the VPN service; the others do not.
VpnConnectFailure unsupportedFailure(const std::optional<QString>& reason) {
    // "service_blocked" becomes the code "vpn_service_blocked". A reason without the "service"
    // prefix is passed along as the second argument of "unsupported", and a missing reason as an
    // empty string.
    if (reason && reason->startsWith(QLatin1String("service"))) return VpnConnectFailure(QStringLiteral("vpn_") + *reason);
    return VpnConnectFailure(QStringLiteral("unsupported"), reason.value_or(QString()));
}

// The app's version as "version+build", when the package reports a version.
std::optional<QString> loadClientVersion(PackageInfo* info) {
    // Version "1.4.0" with build "27" gives "1.4.0+27"; a build that is not a number gives
    // "1.4.0+0". Without a version there is no result, and clientTag() then sends the platform
    // alone.
    if (!info) return std::nullopt;
    const QString version = info->version().trimmed();
    if (version.isEmpty()) return std::nullopt;
    bool ok = false;
    const int build = info->buildNumber().trimmed().toInt(&ok);
    return version + QLatin1Char('+') + QString::number(ok ? build : 0);
}

// Tells the provider something it should know, within `limit`. A request cut off by a
// connection reset (the tunnel has just changed, and the client drops its connections
// then) is sent once more.
QCoro::Task<void> noticeToProvider(std::function<QCoro::Task<void>()> request, Millis limit, QString what) {
    // Only an ApiException without a status code, on the first attempt, leads to a second one; any
    // other exception leaves at once. The limit applies to each attempt separately, so with 5000
    // ms two attempts can take about 10 s. `request` is called anew each time and must be callable
    // twice.
    for (int attempt = 0;; ++attempt) {
        try {
            co_await withTimeout(request(), limit, what);
            co_return;
        } catch (const ApiException& e) {
            if (attempt > 0 || e.statusCode()) throw;
        }
    }
}

}  // namespace

// The initializers rely on the member order in the class: `_deps` has to be filled before
// `_lastStatus` reads the connection, and `_lastStatus` before `_tunnelInPlay`. A tunnel that is
// already up at construction therefore counts as in play, and its end is announced.
ConnectionOrchestrator::ConnectionOrchestrator(Dependencies deps, QObject* parent)
    : QObject(parent), _deps(std::move(deps)), _lastStatus(_deps.vpn->status()),
      _tunnelInPlay(_lastStatus != VpnConnectionStatus::disconnected) {
    _guard.setInterval(_deps.timings.notificationGuard);
    QObject::connect(&_guard, &QTimer::timeout, this, &ConnectionOrchestrator::onGuardTick);
    if (_deps.notifications) {
        // The notification service is not owned here and keeps the action, so the lambda holds a
        // guarded pointer and a late tap on a vanished orchestrator does nothing.
        QPointer<ConnectionOrchestrator> self(this);
        _deps.notifications->setReconnectAction([self] {
            if (!gone(self)) fireAndForget(self->quickConnect());
        });
    }
    _statusSubscription = QObject::connect(_deps.vpn.get(), &VpnConnection::statusEvent, this,
                                           [this](VpnConnectionStatus s) { fireAndForget(handleStatusChange(s)); });
    _clientVersion = loadClientVersion(_deps.packageInfo);
    // Deferred to the event loop so that the constructor returns first and its caller can connect
    // to stateChanged. With `this` as context, the call is dropped if the object is destroyed
    // before then.
    QTimer::singleShot(0, this, [this] { fireAndForget(syncAndRecover()); });
}

ConnectionOrchestrator::~ConnectionOrchestrator() { dispose(); }

// Can be called repeatedly; the destructor calls it again. It does not cancel running operations:
// they find the flag at their next gone() check and stop there.
void ConnectionOrchestrator::dispose() {
    if (_disposed) return;
    _disposed = true;
    stopNotificationGuard();
    QObject::disconnect(_statusSubscription);
}

QString ConnectionOrchestrator::stateName() const {
    switch (_phase) {
    case Phase::idle: return QStringLiteral("idle");
    case Phase::loading: return QStringLiteral("loading");
    case Phase::failed: return QStringLiteral("failed");
    }
    return {};
}

// Phase, error and message change together before the signal. Calls without an error clear the
// previous one, so entering `loading` removes the last failure's text. The signal is emitted even
// when the phase stays the same.
void ConnectionOrchestrator::setPhase(Phase phase, std::exception_ptr error) {
    if (_disposed) return;
    _phase = phase;
    _error = std::move(error);
    _errorMessage = _error ? failureText(_error) : QString();
    emit stateChanged();
}

void ConnectionOrchestrator::fire(Feedback feedback) {
    if (_deps.feedback) _deps.feedback(feedback);
}

bool ConnectionOrchestrator::signedIn() const { return _deps.api && _deps.api->isLoggedIn(); }

// ---- connect ---------------------------------------------------------------------

QCoro::Task<void> ConnectionOrchestrator::connect(VpnServer server, ConnectOptions options) {
    // The failure is caught, put into the state and then thrown again, so callers in C++ and
    // observers of the state both learn of it. If the orchestrator has gone meanwhile, the state
    // is left alone but the exception still reaches the caller.
    QPointer<ConnectionOrchestrator> self(this);
    reportAutoConnectFailure(nullptr);
    // A manual connect takes over from an automatic one. If the flag stayed set,
    // handleStatusChange() would report a tunnel lost while connecting as a failed automatic
    // connect.
    if (options.manual) _autoConnecting = false;
    _hapticPending = true;
    setPhase(Phase::loading);
    std::exception_ptr failure;
    try {
        co_await connectBody(std::move(server), options);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!gone(self)) {
        setPhase(failure ? Phase::failed : Phase::idle, failure);
        // handleStatusChange() clears the flag when it handles the end of the same attempt, so
        // whichever of the two comes first gives the feedback and the other stays silent.
        if (failure && _hapticPending) {
            _hapticPending = false;
            fire(Feedback::failed);
        }
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ConnectionOrchestrator::connectBody(VpnServer server, ConnectOptions options) {
    QPointer<ConnectionOrchestrator> self(this);
    _deps.api->resetConnections();
    server = co_await listedServer(std::move(server));
    if (gone(self)) co_return;
    const UserProfile profile = co_await _deps.api->getProfile();
    if (gone(self)) co_return;
    if (profile.status != AccountStatus::active) {
        // The provider has just answered that the account is not active, so the profile the
        // screens loaded earlier may be out of date.
        if (_deps.invalidateProfile) _deps.invalidateProfile();
        throw VpnNotAllowedException(notAllowedKey(profile.status));
    }
    // Both writes wait for the account check, so a refused account changes neither the pause nor
    // the last server. They come before the tunnel attempt, so a server whose tunnel then fails is
    // still remembered.
    if (options.manual) setPaused(false);
    if (options.remember) saveLastServer(server, options.autoPicked);

    const std::optional<VpnConnectFailure> failed = co_await connectWithWireGuard(server);
    if (gone(self) || !failed) co_return;
    co_await _deps.notifications->dismiss();
    if (gone(self)) co_return;
    _deps.vpn->abandonFallback();
    throw *failed;
}

// Answers why the tunnel did not come up, or none when there is nothing more to do.
QCoro::Task<std::optional<VpnConnectFailure>> ConnectionOrchestrator::connectWithWireGuard(VpnServer server) {
    // Problems come back in two ways: trouble with WireGuard is returned as a value, which
    // connectBody() throws after its cleanup, while a provider refusal is thrown from here. An
    // empty result covers a connected tunnel, a cancelled attempt and a disposed orchestrator.
    QPointer<ConnectionOrchestrator> self(this);
    if (!server.wireGuard) co_return VpnConnectFailure(QStringLiteral("no_wireguard"));

    std::optional<QString> key;
    WgTunnelConfig config;
    // C++ does not allow co_await inside a catch handler. The exception is kept here so that the
    // notification can be dismissed with a wait below, before it is thrown again.
    std::exception_ptr requestFailure;
    try {
        key = co_await _deps.vpn->wireGuardPublicKey();
        if (gone(self)) co_return std::nullopt;
        if (!key) co_return unsupportedFailure(_deps.vpn->wireGuardUnsupportedReason());
        const QString device = deviceId();
        const QString client = clientTag();
        config = co_await _deps.api->wgConnect(client, device, kDeviceName, *key, server.id);
        if (gone(self)) co_return std::nullopt;
        _notifServerName = server.name;
    } catch (...) {
        requestFailure = std::current_exception();
    }
    if (requestFailure) {
        try {
            std::rethrow_exception(requestFailure);
        } catch (const ApiException& e) {
            if (!isProviderRefusal(e.statusCode())) {
                qDebug().noquote() << "[VPN] WireGuard not used:" << e.message();
                co_return VpnConnectFailure(QStringLiteral("tunnel_config"), e.code());
            }
        } catch (...) {
            const QString text = describeCurrentException();
            qDebug().noquote() << "[VPN] WireGuard not used:" << text;
            co_return VpnConnectFailure(QStringLiteral("tunnel_config"), text);
        }
        // A refusal of the account or the server: the user gets the provider's text.
        co_await _deps.notifications->dismiss();
        std::rethrow_exception(requestFailure);
    }

    WgConnectOutcome outcome;
    try {
        outcome = co_await _deps.vpn->connectWireGuard(server, config);
    } catch (...) {
        const QString text = describeCurrentException();
        qDebug().noquote() << "[VPN] WireGuard failed:" << text;
        co_return VpnConnectFailure(QStringLiteral("wireguard"), text);
    }
    if (gone(self)) co_return std::nullopt;
    switch (outcome) {
    case WgConnectOutcome::connected: co_return std::nullopt;
    case WgConnectOutcome::failed:
        qDebug().noquote() << "[VPN] no WireGuard handshake";
        // The provider has already answered with a configuration for this key, so it is told that
        // the tunnel is not in use. This runs in the background so that the user need not wait for
        // that answer to see the failure.
        fireAndForget(tellWireGuardClosed(server.id, *key));
        // The connection's own reason takes precedence; "handshake_timeout" is used only when it
        // has none.
        co_return _deps.vpn->wgFailure().value_or(VpnConnectFailure(QStringLiteral("handshake_timeout")));
    case WgConnectOutcome::cancelled:
        // The user disconnected meanwhile, or another attempt is running.
        co_await _deps.notifications->dismiss();
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<void> ConnectionOrchestrator::tellWireGuardClosed(QString serverId, QString key) {
    if (!signedIn()) co_return;
    // The request holds its own reference to the API and copies of the key and server id instead
    // of `this`, so it can finish, including a second attempt, after the orchestrator is
    // destroyed.
    std::shared_ptr<ApiService> api = _deps.api;
    auto request = [api, key, serverId] { return api->wgDisconnect(key, serverId); };
    const QString what = QStringLiteral("tunnel close notice");
    try {
        co_await noticeToProvider(request, _deps.timings.providerNotice, what);
    } catch (...) {
        qDebug().noquote() << "[VPN] provider not told of the closed tunnel:" << describeCurrentException();
    }
}

// ---- disconnect ------------------------------------------------------------------

QCoro::Task<void> ConnectionOrchestrator::disconnect(bool userInitiated) {
    QPointer<ConnectionOrchestrator> self(this);
    stopNotificationGuard();
    _autoConnecting = false;
    if (userInitiated) reportAutoConnectFailure(nullptr);
    // Set before the tunnel is asked to stop, so that the status event it causes falls inside the
    // window. A disconnect at 12:00:00 with the default 8000 ms is quiet until 12:00:08.
    // Disconnects not made by the user open the window too.
    _quietUntil = _deps.clock->now().addMSecs(_deps.timings.quietWindow.count());
    setPhase(Phase::loading);
    std::exception_ptr failure;
    try {
        co_await disconnectBody(userInitiated);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!gone(self)) setPhase(failure ? Phase::failed : Phase::idle, failure);
}

QCoro::Task<void> ConnectionOrchestrator::disconnectBody(bool userInitiated) {
    QPointer<ConnectionOrchestrator> self(this);
    // Only a user's disconnect pauses auto-connect. Sign-out and account enforcement pass false
    // and leave the stored pause as it is.
    if (userInitiated) setPaused(true);
    std::optional<QString> serverId;
    // Taken before the disconnect, because the notice to the provider is sent afterwards and must
    // name the server that was in use.
    if (_deps.vpn->protocol() == VpnProtocol::wireGuard && _deps.vpn->server()) serverId = _deps.vpn->server()->id;
    co_await _deps.vpn->disconnect();
    if (gone(self)) co_return;
    co_await _deps.notifications->dismiss();
    if (gone(self)) co_return;
    co_await tellProviderDisconnected(serverId);
}

// Best effort: the tunnel is already down whatever the provider answers.
QCoro::Task<void> ConnectionOrchestrator::tellProviderDisconnected(std::optional<QString> serverId) {
    QPointer<ConnectionOrchestrator> self(this);
    if (!signedIn()) co_return;
    try {
        std::optional<QString> key;
        // The key is needed only to name a WireGuard tunnel. With both the server id and the key
        // that one tunnel is reported closed; if either is missing, the general disconnect call is
        // sent instead.
        if (serverId) key = co_await _deps.vpn->wireGuardPublicKey();
        if (gone(self)) co_return;
        std::shared_ptr<ApiService> api = _deps.api;
        std::function<QCoro::Task<void>()> request;
        if (serverId && key)
            request = [api, key = *key, serverId = *serverId] { return api->wgDisconnect(key, serverId); };
        else
            request = [api] { return api->vpnDisconnect(); };
        const QString what = QStringLiteral("disconnect notice");
        co_await noticeToProvider(request, _deps.timings.providerNotice, what);
    } catch (...) {
        qDebug().noquote() << "[VPN] provider not told of the disconnect:" << describeCurrentException();
    }
}

// ---- status events ---------------------------------------------------------------

QCoro::Task<void> ConnectionOrchestrator::handleStatusChange(VpnConnectionStatus status) {
    QPointer<ConnectionOrchestrator> self(this);
    if (_disposed) co_return;
    // The previous status is taken and replaced before the first wait. Another event may arrive
    // while this one is suspended, and it has to compare itself with this status, not with an
    // older one.
    const VpnConnectionStatus prev = _lastStatus;
    _lastStatus = status;
    const bool wasConnected = prev == VpnConnectionStatus::connected;
    const bool wasConnecting = prev == VpnConnectionStatus::connecting;
    if (status == VpnConnectionStatus::connecting || status == VpnConnectionStatus::connected) _tunnelInPlay = true;
    // Must be worked out before the next line clears the flag. Connected, disconnecting,
    // disconnected gives true at the last step; disconnected, disconnecting, disconnected gives
    // false, since no tunnel was in play, and nothing is announced.
    const bool left = wasConnected || wasConnecting || (prev == VpnConnectionStatus::disconnecting && _tunnelInPlay);
    if (status == VpnConnectionStatus::disconnected) _tunnelInPlay = false;

    if (status == VpnConnectionStatus::connected) {
        // Connections opened before the tunnel changed the route may no longer work, so the client
        // starts afresh. Repeated `connected` events skip this and the feedback, but still refresh
        // the notification.
        if (!wasConnected) _deps.api->resetConnections();
        // A tunnel is up again: whatever ends it now is not the user's last disconnect,
        // even within that disconnect's quiet window.
        _quietUntil.reset();
        _autoConnecting = false;
        reportAutoConnectFailure(nullptr);
        if (!wasConnected) {
            // Feedback needs a connect requested here or a tunnel seen coming up. One that is
            // first noticed when already connected gives none.
            if (_hapticPending || wasConnecting) fire(Feedback::connected);
            _hapticPending = false;
        }
        co_await showConnected();
        co_return;
    }
    if (status != VpnConnectionStatus::disconnected) co_return;

    if (prev != VpnConnectionStatus::disconnected) _deps.api->resetConnections();
    stopNotificationGuard();
    _notifServerName.reset();
    // Inside the window the end was asked for, so it gets the plain disconnected feedback and
    // notification. Past it, the same event is treated as a failed start or an unexpected drop.
    if (_quietUntil && _deps.clock->now() < *_quietUntil) {
        _hapticPending = false;
        if (left) {
            fire(Feedback::disconnected);
            co_await _deps.notifications->showDisconnected();
        }
        co_return;
    }
    // A tunnel that ends while still connecting never came up, so it counts as a failure and not
    // as a disconnect. The feedback is skipped if connect() has already given it.
    if (wasConnecting) {
        if (_hapticPending) fire(Feedback::failed);
        if (_autoConnecting) {
            _autoConnecting = false;
            reportAutoConnectFailure(
                std::make_exception_ptr(VpnConnectFailure(QStringLiteral("tunnel_lost"), QStringLiteral("the tunnel did not start"))));
        }
    } else if (left) {
        fire(Feedback::disconnected);
    }
    _hapticPending = false;
    if (!left) co_return;
    co_await _deps.notifications->dismiss();
    if (gone(self)) co_return;
    co_await _deps.notifications->showVpnDisconnected();
}

// ---- connection notification -----------------------------------------------------

QCoro::Task<void> ConnectionOrchestrator::showConnected() {
    // The name comes from the first source that has one: the connection's server, the last name
    // noted here, the stored last server, then the translated word for VPN. The stored server
    // matters when the app finds a running tunnel it did not start in this session.
    QPointer<ConnectionOrchestrator> self(this);
    std::optional<QString> name;
    if (const auto& server = _deps.vpn->server()) name = server->name;
    if (!name) name = _notifServerName;
    if (!name) {
        const auto last = co_await lastServer();
        if (gone(self)) co_return;
        if (last) name = last->name;
    }
    const QString shown = name.value_or(AppLocalizations::translate(QStringLiteral("vpn")));
    const QString detail = connectedDetail();
    // Arguments stay out of the co_await expression: g++ 12 may destroy such
    // temporaries twice.
    co_await _deps.notifications->showConnected(shown, detail);
    if (gone(self)) co_return;
    startNotificationGuard(shown);
}

void ConnectionOrchestrator::startNotificationGuard(const QString& name) {
    // The name is kept for the ticks, which show the notification again without looking it up.
    // Starting a running QTimer restarts its interval, so repeated calls do not add up to more
    // ticks.
    _notifServerName = name;
    _guard.start();
}

void ConnectionOrchestrator::stopNotificationGuard() { _guard.stop(); }

void ConnectionOrchestrator::onGuardTick() {
    // The guard may still be running when the tunnel is no longer connected; without this check a
    // tick would claim a connection that is not there.
    if (_disposed || _deps.vpn->status() != VpnConnectionStatus::connected) return;
    fireAndForget(_deps.notifications->showConnected(_notifServerName.value_or(AppLocalizations::translate(QStringLiteral("vpn"))),
                                                     connectedDetail()));
}

QString ConnectionOrchestrator::connectedDetail() const {
    const QString ip = _deps.vpn->vpnIp();
    return ip.isEmpty() ? AppLocalizations::translate(QStringLiteral("connected")) : ip;
}

// ---- account and sign-out --------------------------------------------------------

QCoro::Task<void> ConnectionOrchestrator::enforceAccountStatus(UserProfile profile) {
    // An active profile arms the alert again. For the sequence expired, expired, active, expired
    // the user is alerted on the first and the last. The disconnect below does not depend on the
    // alert, so a tunnel started in between is stopped too.
    if (profile.status == AccountStatus::active) {
        _accountAlertShown = false;
        co_return;
    }
    const QString key = notAllowedKey(profile.status);
    if (!_accountAlertShown) {
        _accountAlertShown = true;
        const QString title = AppLocalizations::translate(profile.status == AccountStatus::expired
                                                              ? QStringLiteral("accountExpiredTitle")
                                                              : QStringLiteral("accountSuspendedTitle"));
        fireAndForget(_deps.notifications->showAlert(title, AppLocalizations::translate(key)));
    }
    const VpnConnectionStatus status = _deps.vpn->status();
    if (status == VpnConnectionStatus::connected || status == VpnConnectionStatus::connecting)
        co_await disconnect(false);
}

// The order matters: disconnect() reads the WireGuard key to tell the provider which tunnel
// closed, so the key may be forgotten only afterwards. Those two steps swallow their own failures,
// so a connection that cannot be stopped cleanly does not keep the stored state from being
// removed.
QCoro::Task<void> ConnectionOrchestrator::clearForSignOut() {
    QPointer<ConnectionOrchestrator> self(this);
    try {
        co_await disconnect(false);
    } catch (...) {
    }
    if (gone(self)) co_return;
    try {
        co_await _deps.vpn->forgetWireGuard();
    } catch (...) {
    }
    if (gone(self)) co_return;
    if (_deps.resetSettingsForSignOut) co_await _deps.resetSettingsForSignOut();
    if (gone(self)) co_return;
    for (const QString& key : settings::signOutStateKeys()) _deps.preferences->remove(key);
}

// ---- servers and identity --------------------------------------------------------

QCoro::Task<QList<VpnServer>> ConnectionOrchestrator::servers() {
    // A missing source and a failing one both give an empty list, so callers have one case to
    // handle.
    if (!_deps.servers) co_return QList<VpnServer>{};
    try {
        co_return co_await _deps.servers();
    } catch (...) {
        qDebug().noquote() << "[VPN] server list unavailable:" << describeCurrentException();
        co_return QList<VpnServer>{};
    }
}

// The list's newest entry for the server, so a connect uses its current address and
// flags; the given server when the list is slow or lacks it.
QCoro::Task<VpnServer> ConnectionOrchestrator::listedServer(VpnServer server) {
    QList<VpnServer> list;
    try {
        const QString what = QStringLiteral("server list");
        // The wait is bounded so that a slow list cannot hold up a connect; past the limit the
        // connect goes on with the server it was given.
        list = co_await withTimeout(servers(), _deps.timings.serverListWait, what);
    } catch (...) {
        co_return server;
    }
    for (const VpnServer& entry : list)
        if (entry.id == server.id) co_return entry;
    co_return server;
}

// A random 62-letter alphabet id of 32 characters, made once per device.
QString ConnectionOrchestrator::deviceId() {
    const QString key = QString::fromLatin1(kDeviceIdKey);
    // A stored id is accepted from 16 characters up; a shorter or missing one is replaced by a new
    // id.
    if (const auto stored = _deps.preferences->getString(key); stored && stored->size() > 15) return *stored;
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(32);
    QRandomGenerator* random = QRandomGenerator::system();
    while (id.size() < 32) {
        const quint32 byte = random->generate() & 0xFF;
        if (byte >= 248) continue;  // 248 = 4 × 62: above it the letters would not be equally likely
        // Byte 247 gives index 61, the last character "9"; byte 248 would wrap round to "A" and is
        // drawn again instead.
        id.append(QLatin1Char(alphabet[byte % 62]));
    }
    _deps.preferences->setString(key, id);
    return id;
}

QString ConnectionOrchestrator::clientTag() const {
    // Gives "windows/1.4.0+27" for example, or just "windows" when the package reported no
    // version.
    if (!_clientVersion) return kClientPlatform;
    return kClientPlatform + QLatin1Char('/') + *_clientVersion;
}

// ---- QML -------------------------------------------------------------------------

namespace {

// Runs `task` for QML: a failure is already in the orchestrator's state.
QCoro::Task<void> swallowed(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

}  // namespace

QCoro::QmlTask ConnectionOrchestrator::connectTo(const QVariant& server) {
    // value() would turn an unrelated variant into a default-constructed server, so the type is
    // checked first. The task returned for a wrong argument is already finished, which lets the
    // script await it as usual.
    if (!server.canConvert<VpnServer>()) {
        qWarning("ConnectionOrchestrator.connectTo needs a server");
        return swallowed([]() -> QCoro::Task<void> { co_return; }());
    }
    return swallowed(connect(server.value<VpnServer>()));
}

QCoro::QmlTask ConnectionOrchestrator::toggle() {
    // Any status other than disconnected leads to a disconnect, so toggling during `connecting`
    // gives up that attempt. disconnect() needs no wrapper because it keeps its failure in the
    // state itself.
    if (_deps.vpn->status() == VpnConnectionStatus::disconnected) return swallowed(quickConnect());
    return disconnect();
}

QCoro::QmlTask ConnectionOrchestrator::quickConnectFromQml() {
    // The pointer is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, whereas captures live in the lambda object, which is destroyed at the end of this
    // statement while the coroutine may still be waiting. The QML calls below follow the same
    // pattern.
    return [](QPointer<ConnectionOrchestrator> self) -> QCoro::Task<void> {
        if (gone(self)) co_return;
        try {
            co_await self->quickConnect();
        } catch (const NoVpnServerException&) {
            // Nothing was connected, so the state does not hold it yet.
            if (!gone(self)) self->setPhase(Phase::failed, std::current_exception());
        } catch (...) {
        }
    }(this);
}

QCoro::QmlTask ConnectionOrchestrator::setAutoConnectFromQml(bool on) {
    return [](QPointer<ConnectionOrchestrator> self, bool on) -> QCoro::Task<QString> {
        // The empty string tells the script that the orchestrator was gone and nothing was
        // changed.
        if (gone(self)) co_return QString();
        const AutoConnectOutcome outcome = co_await self->setAutoConnect(on);
        co_return nameOf(outcome);
    }(this, on);
}

QCoro::QmlTask ConnectionOrchestrator::chosenServerFromQml() {
    return [](QPointer<ConnectionOrchestrator> self) -> QCoro::Task<QVariant> {
        if (gone(self)) co_return QVariant();
        const auto server = co_await self->chosenServer();
        QVariant value;
        if (server) value = QVariant::fromValue(*server);
        co_return value;
    }(this);
}

QCoro::QmlTask ConnectionOrchestrator::readOptionsFromQml() {
    return [](QPointer<ConnectionOrchestrator> self) -> QCoro::Task<QVariant> {
        if (gone(self)) co_return QVariant();
        const VpnOptions options = co_await self->readOptions();
        QVariantMap value;
        // QML reads the map as a script object, so this key is the property name scripts use and
        // must change together with them.
        value.insert(QStringLiteral("autoConnectPaused"), options.autoConnectPaused);
        co_return QVariant(value);
    }(this);
}

}  // namespace halvex
