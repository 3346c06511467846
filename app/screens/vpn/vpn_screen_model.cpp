/*
 * Turns the port's connection state into texts and flags for the VPN screen, and taps into calls
 * on the port. attach() joins the two: the port's change signal is passed on as the model's own
 * and also starts or stops the timer that reads duration and traffic. Connecting and disconnecting
 * run as coroutines that can outlast the screen, so they hold the port themselves and check that
 * the model still exists after waiting. _connecting marks a connect begun here and keeps a second
 * one from starting. Without a port the getters give defaults and the actions do nothing.
 */
#include "screens/vpn/vpn_screen_model.h"

#include <QDebug>

#include <QQmlEngine>

#include "core/l10n/app_localizations.h"
#include "core/l10n/failure_text.h"
#include "core/platform/async.h"
#include "core/platform/preference_store.h"
#include "models/failures.h"
#include "screens/screen_context.h"
#include "screens/vpn/vpn_screen_port.h"
#include "widgets/haptics.h"

namespace halvex {

namespace {

// Returned by reference so setDefaultTimings() can replace the value. A model copies it in
// attach(), so a later change does not reach models already attached.
VpnScreenModel::Timings& defaultTimings() {
    static VpnScreenModel::Timings timings;
    return timings;
}

}  // namespace

// Connects the timers without starting them; their intervals arrive with attach().
VpnScreenModel::VpnScreenModel(QObject* parent) : QObject(parent) {
    QObject::connect(&_messageTimer, &QTimer::timeout, this, [this] {
        // Wraps round the four messages: 0, 1, 2, 3, then (3 + 1) % 4 = 0.
        _messageIndex = (_messageIndex + 1) % int(connectingMessages().size());
        emit changed();
    });
    QObject::connect(&_durationTimer, &QTimer::timeout, this, &VpnScreenModel::readService);
}

VpnScreenModel::~VpnScreenModel() = default;

void VpnScreenModel::setDefaultTimings(Timings timings) { defaultTimings() = timings; }

void VpnScreenModel::componentComplete() {
    // A model already wired by hand keeps its port.
    if (_port) return;
    const std::optional<ScreenContext> app = screenContext();
    if (!app) {
        qWarning("[VPN] VpnScreenModel created before the app scope exists");
        return;
    }
    attach(app->vpnScreen(), StartupLaunch::forThisSystem(), defaultTimings());
}

void VpnScreenModel::attach(std::shared_ptr<VpnScreenPort> port, std::unique_ptr<StartupLaunch> launch,
                            Timings timings) {
    _port = std::move(port);
    _launch = std::move(launch);
    _timings = timings;
    _messageTimer.setInterval(_timings.messageInterval);
    _durationTimer.setInterval(_timings.durationTick);
    QObject::connect(_port.get(), &VpnScreenPort::changed, this, &VpnScreenModel::changed);
    // The readings tick only while a tunnel is up, so a still screen lets the app sleep.
    auto followTunnel = [this] {
        // Follows serviceStatus(), not the status() that the card shows.
        const bool up = _port->serviceStatus() == VpnConnectionStatus::connected;
        // The port's signal can come for other reasons, so nothing happens unless the tunnel went
        // up or down since the last call.
        if (up == _durationTimer.isActive()) return;
        if (up) _durationTimer.start();
        else _durationTimer.stop();
        // Reads at once: going up fills the card without waiting for the first tick, going down
        // clears the traffic.
        readService();
    };
    QObject::connect(_port.get(), &VpnScreenPort::changed, this, followTunnel);
    // The tunnel may be up before the screen opens, and then no signal would announce it.
    followTunnel();
    fireAndForget(loadPreferences());
    // Resolve the position early, so the nearest server is quick to pick later.
    QPointer<VpnScreenModel> self(this);
    // Runs from the event loop after attach() has returned, by which time the model may be gone.
    QTimer::singleShot(0, this, [self] {
        if (self && self->_port) fireAndForget(self->_port->resolvePosition());
    });
    // Bindings read before the port was there hold defaults; this makes them read again.
    emit changed();
}

QCoro::Task<void> VpnScreenModel::loadPreferences() {
    QPointer<VpnScreenModel> self(this);
    // Own copy, so the port lives through the waits even if the model is destroyed.
    std::shared_ptr<VpnScreenPort> port = _port;
    const bool launch = co_await port->launchOnStartup();
    // The screen may have closed during the wait; touching a member after that would use freed
    // memory.
    if (!self) co_return;
    const std::optional<VpnServer> chosen = co_await port->chosenServer();
    if (!self) co_return;
    _launchOnStartup = launch;
    // A tile tapped while this was loading wins over the stored choice.
    if (!_chosen) _chosen = chosen;
    emit changed();
}

// --- Readings ----------------------------------------------------------------------------

VpnConnectionStatus VpnScreenModel::observedStatus() const {
    return _port ? _port->status() : VpnConnectionStatus::disconnected;
}

QString VpnScreenModel::cardStatusName() const {
    // Shows connecting from the tap on, even while the port still reports disconnected, for
    // instance while the server list loads.
    return _connecting ? nameOf(VpnConnectionStatus::connecting) : statusName();
}

QString VpnScreenModel::message() const {
    // The index moves only during this screen's own connect; when the port connects by itself the
    // first message stays.
    if (_connecting || observedStatus() == VpnConnectionStatus::connecting)
        return connectingMessages().at(_messageIndex);
    return {};
}

bool VpnScreenModel::cancellable() const {
    // Matches handleConnectionToggle(), which ignores a tap during a connect started here.
    return !_connecting && observedStatus() == VpnConnectionStatus::connecting;
}

QVariant VpnScreenModel::connectedServer() const {
    const auto server = _port ? _port->connectedServer() : std::nullopt;
    return server ? QVariant::fromValue(*server) : QVariant();
}

QString VpnScreenModel::connectedServerId() const {
    const auto server = _port ? _port->connectedServer() : std::nullopt;
    return server ? server->id : QString();
}

bool VpnScreenModel::autoConnect() const { return _port && _port->autoConnect(); }

QString VpnScreenModel::realIp() const {
    const QString ip = _port ? _port->realIp() : QString();
    // The port's marker for an unavailable address becomes a translated text; other values pass
    // unchanged.
    return ip == kRealIpUnavailable ? AppLocalizations::translate(QStringLiteral("serverUnavailable")) : ip;
}

QString VpnScreenModel::vpnIp() const { return _port ? _port->vpnIp() : QString(); }

// Without a port the answer is true, so WireGuard is the default.
bool VpnScreenModel::wireGuard() const { return !_port || _port->protocol() == VpnProtocol::wireGuard; }

QString VpnScreenModel::accountMessage() const {
    const auto status = _port ? _port->accountStatus() : std::nullopt;
    // An account status not yet known counts like an active one: no banner.
    if (!status) return {};
    switch (*status) {
    case AccountStatus::active: return {};
    case AccountStatus::suspended: return AppLocalizations::translate(QStringLiteral("accountSuspendedMessage"));
    case AccountStatus::expired: return AppLocalizations::translate(QStringLiteral("accountExpiredMessage"));
    case AccountStatus::unknown: return AppLocalizations::translate(QStringLiteral("accountInactiveMessage"));
    }
    return {};
}

QString VpnScreenModel::accountTitle() const {
    const auto status = _port ? _port->accountStatus() : std::nullopt;
    if (!status || *status == AccountStatus::active) return {};
    // Expired has its own title; suspended and unknown share the other, though their messages
    // differ.
    return AppLocalizations::translate(*status == AccountStatus::expired ? QStringLiteral("accountExpiredTitle")
                                                                         : QStringLiteral("accountSuspendedTitle"));
}

QString VpnScreenModel::autoConnectFailureText() const {
    if (!_port || _connecting) return {};
    const std::exception_ptr failure = _port->autoConnectFailure();
    if (!failure) return {};
    bool reconnectFailed = false;
    // Rethrowing is the way to learn the type inside an exception_ptr. The catch-all keeps other
    // failures from escaping the getter.
    try {
        std::rethrow_exception(failure);
    } catch (const VpnReconnectFailedException&) {
        reconnectFailed = true;
    } catch (...) {
    }
    // An ordinary failure is hidden once the status leaves disconnected, as it no longer matters.
    // A failed reconnect shows in any status.
    if (observedStatus() != VpnConnectionStatus::disconnected && !reconnectFailed) return {};
    return failureText(failure);
}

QStringList VpnScreenModel::connectingMessages() {
    QStringList messages;
    // Translated anew on each call, so the texts follow a language change.
    for (const char* key : {"connecting", "connectingSettingUp", "connectingHoldTight", "connectingAlmostThere"})
        messages.append(AppLocalizations::translate(QString::fromLatin1(key)));
    return messages;
}

QString VpnScreenModel::formatDuration(qint64 seconds) {
    // Negative input counts as 0. For 3725: 3725 / 3600 = 1, 3725 / 60 % 60 = 62 % 60 = 2 and 3725
    // % 60 = 5, giving 01:02:05. Hours do not wrap: 360000 gives 100:00:00.
    seconds = std::max<qint64>(seconds, 0);
    auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') + two(seconds % 60);
}

// --- Actions -----------------------------------------------------------------------------

void VpnScreenModel::toggleConnection() { fireAndForget(handleConnectionToggle(observedStatus())); }

void VpnScreenModel::tapServer(const QVariant& server) {
    // QML may pass undefined or another type, which is ignored.
    if (!server.canConvert<VpnServer>() || !_port) return;
    fireAndForget(handleServerTap(server.value<VpnServer>(), observedStatus(), _port->connectedServer()));
}

void VpnScreenModel::setAutoConnect(bool value) {
    if (!_port) return;
    Haptics::instance().fire(AppHaptic::selection);
    // The switch follows the stored setting; the outcome shows no message.
    fireAndForget(_port->setAutoConnect(value));
}

void VpnScreenModel::setLaunchOnStartup(bool value) { fireAndForget(applyLaunchOnStartup(value)); }

void VpnScreenModel::openHelp() {
    if (_port) _port->openHelp();
}

QCoro::Task<void> VpnScreenModel::applyLaunchOnStartup(bool value) {
    if (!_port) co_return;
    // The switch moves at once, before the setting is stored and then handed to the system.
    _launchOnStartup = value;
    emit changed();
    std::shared_ptr<VpnScreenPort> port = _port;
    QPointer<VpnScreenModel> self(this);
    co_await port->setLaunchOnStartup(value);
    if (self && _launch) co_await _launch->setEnabled(value);
}

QCoro::Task<void> VpnScreenModel::handleConnectionToggle(VpnConnectionStatus status) {
    QPointer<VpnScreenModel> self(this);
    std::shared_ptr<VpnScreenPort> port = _port;
    if (!port) co_return;
    // One branch serves both: it ends a tunnel that is up and cancels a connect begun elsewhere.
    if (status == VpnConnectionStatus::connected || status == VpnConnectionStatus::connecting) {
        // A connect this screen started cannot be cancelled from the card.
        if (_connecting) co_return;
        Haptics::instance().fire(AppHaptic::press);
        try {
            co_await port->disconnect();
        } catch (...) {
            if (self) showConnectError(std::current_exception());
        }
        if (self) setDuration(0);
        co_return;
    }
    // Ignores a tap while disconnecting, and a second tap while a connect runs but the port still
    // says disconnected.
    if (status != VpnConnectionStatus::disconnected || _connecting) co_return;

    Haptics::instance().fire(AppHaptic::press);
    // Set before the first wait, so a tap that comes during it already sees the flag.
    setConnecting(true);
    startConnectingMessages();
    try {
        co_await connectChosenOrNearest();
    } catch (...) {
        // Catching here lets the lines below run after a failure too; otherwise the card would
        // stay on connecting.
        if (self) showConnectError(std::current_exception());
    }
    if (!self) co_return;
    stopConnectingMessages();
    setConnecting(false);
}

QCoro::Task<void> VpnScreenModel::connectChosenOrNearest() {
    QPointer<VpnScreenModel> self(this);
    std::shared_ptr<VpnScreenPort> port = _port;
    QList<VpnServer> servers = port->filteredServers();
    if (servers.isEmpty()) servers = co_await port->loadServers();
    if (!self) co_return;
    // A copy, so a tile tapped during the connect can't change the server in use.
    if (const std::optional<VpnServer> chosen = _chosen) {
        co_await port->connect(*chosen, false);
        co_return;
    }
    const std::optional<GeoPosition> position = co_await port->resolvePosition();
    // If the screen closed while the position was sought, no connection is started.
    if (!self) co_return;
    const std::optional<VpnServer> nearest = port->pickNearest(servers, position);
    // The flag tells an empty list (false) from one where no server could be picked (true). The
    // caller's catch turns it into the message shown.
    if (!nearest) throw NoVpnServerException(!servers.isEmpty());
    co_await port->connect(*nearest, true);
}

// The parameters are taken by value because the coroutine may go on after the caller's temporaries
// are gone.
QCoro::Task<void> VpnScreenModel::handleServerTap(VpnServer server, VpnConnectionStatus status,
                                                  std::optional<VpnServer> connected) {
    QPointer<VpnScreenModel> self(this);
    std::shared_ptr<VpnScreenPort> port = _port;
    if (!port) co_return;
    // Kept even when this tap connects nothing, so a tap while connecting sets the server for the
    // next connect.
    _chosen = server;
    emit changed();
    if (status == VpnConnectionStatus::connected || status == VpnConnectionStatus::disconnected)
        Haptics::instance().fire(AppHaptic::selection);

    // A tap on the connected server's own tile disconnects it.
    if (status == VpnConnectionStatus::connected && connected && connected->id == server.id) {
        try {
            co_await port->disconnect();
        } catch (...) {
            if (self) showConnectError(std::current_exception());
        }
        if (self) setDuration(0);
        co_return;
    }
    if (status != VpnConnectionStatus::connected && status != VpnConnectionStatus::disconnected) co_return;
    // A tap while this screen's own connect runs would start a second one.
    if (_connecting) co_return;

    setConnecting(true);
    setDuration(0);
    startConnectingMessages();
    emit scrollToTopRequested();
    try {
        // Switching servers takes the old tunnel down first. Both steps share one try, so a failed
        // disconnect skips the new connect.
        if (status == VpnConnectionStatus::connected) co_await port->disconnect();
        // If the screen closed during the disconnect, the new connection is not started.
        if (self) co_await port->connect(server, false);
    } catch (...) {
        if (self) showConnectError(std::current_exception());
    }
    if (!self) co_return;
    stopConnectingMessages();
    setConnecting(false);
}

// --- Timers and state --------------------------------------------------------------------

void VpnScreenModel::startConnectingMessages() {
    // Each connect begins again at the first message.
    _messageIndex = 0;
    _messageTimer.start();
    emit changed();
}

void VpnScreenModel::stopConnectingMessages() {
    _messageTimer.stop();
    _messageIndex = 0;
    emit changed();
}

void VpnScreenModel::readService() {
    if (!_port) return;
    if (_port->serviceStatus() == VpnConnectionStatus::connected) {
        // Drops the fraction: 1999 ms counts as 1 s.
        _durationSeconds = std::chrono::duration_cast<std::chrono::seconds>(_port->connectionDuration()).count();
        _traffic = _port->traffic();
        emit changed();
    } else if (_traffic) {
        // Clearing it makes the next call skip this branch, so the change is announced once.
        _traffic.reset();
        emit changed();
    }
}

void VpnScreenModel::showConnectError(std::exception_ptr error) {
    // Built once, so the log and the screen carry the same text.
    const QString text = failureText(error);
    // The message lives a few seconds on screen; the log keeps what the user was told.
    qInfo().noquote() << "[VPN] shown to the user:" << text;
    emit errorShown(text);
}

void VpnScreenModel::setConnecting(bool connecting) {
    // An unchanged value emits nothing, which spares the bindings a needless refresh.
    if (connecting == _connecting) return;
    _connecting = connecting;
    emit changed();
}

void VpnScreenModel::setDuration(qint64 seconds) {
    if (seconds == _durationSeconds) return;
    _durationSeconds = seconds;
    emit changed();
}

}  // namespace halvex
