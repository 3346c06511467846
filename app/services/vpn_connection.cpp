/*
 * Keeps one connection status in step with a WireGuard engine and stores enough to pick up a
 * running tunnel after a restart. Start-up asks for support, reads the engine once and then opens
 * the gate that status and key queries wait on. A connect attempt starts the tunnel and waits for
 * a handshake; after that a timer polls statistics, and the readings set status and traffic. A
 * connect attempt or a disconnect raises _generation, so a coroutine that resumes with an older
 * number leaves the state alone. The object may be destroyed during a wait, so code that uses
 * members afterwards checks a QPointer first.
 */
#include "services/vpn_connection.h"

#include "core/platform/clock.h"
#include "core/platform/method_channel.h"
#include "core/platform/preference_store.h"
#include "core/platform/provider_http.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

namespace halvex {

namespace {

// The echo answers one address in a small JSON object.
constexpr qint64 kMaxPublicIpAnswerBytes = 4 * 1024;

QString key(const char* k) { return QString::fromLatin1(k); }

}  // namespace

VpnConnection::VpnConnection(Dependencies deps, QObject* parent)
    : QObject(parent), _wg(std::move(deps.wireGuard)), _preferences(*deps.preferences), _clock(*deps.clock),
      _publicIpUrl(std::move(deps.publicIpUrl)), _vpnLabel(std::move(deps.vpnLabel)), _timings(deps.timings) {
    _pollTimer.setInterval(_timings.pollInterval);
    connect(&_pollTimer, &QTimer::timeout, this, [this] { fireAndForget(pollWireGuard()); });
}

VpnConnection::~VpnConnection() { dispose(); }

// Does not cancel waits that are under way: they find _disposed set when they resume. The flag
// also keeps startPoll from starting the timer again, and the destructor may repeat the call
// without effect.
void VpnConnection::dispose() {
    _disposed = true;
    _pollTimer.stop();
    _streamClosed = true;
}

// --- start-up and sync ---

QCoro::Task<void> VpnConnection::initialize() {
    QPointer<VpnConnection> self(this);
    try {
        bool supported = false;
        // A support query that throws counts as no support, caught here so that the sync below
        // still runs.
        try {
            supported = co_await _wg->isSupported();
        } catch (...) {
        }
        if (!self) co_return;
        _wireGuardSupported = supported;

        co_await syncFromEngine();
    } catch (...) {
        if (!self) co_return;
        qInfo().noquote() << "[VPN] engine initialisation failed: " + describeCurrentException();
    }
    if (!self) co_return;
    // Opened after a failed start-up too, or callers would sit out the whole readyWait. The
    // address lookup comes last because it depends on the status the sync has found.
    _ready.open();
    fireAndForget(loadPublicIp());
}

QCoro::Task<void> VpnConnection::waitUntilReady() {
    // Waiting for a signal that was already sent would last the full readyWait, so the gate is
    // tested first. The wait ends after that time, so a caller may go on before start-up has
    // finished.
    if (!_ready.isOpen()) co_await waitForSignal(&_ready, &detail::Gate::opened, _timings.readyWait);
}

QCoro::Task<VpnConnectionStatus> VpnConnection::refreshStatus() {
    QPointer<VpnConnection> self(this);
    co_await waitUntilReady();
    if (!self) co_return VpnConnectionStatus::disconnected;
    co_await syncFromEngine();
    if (!self) co_return VpnConnectionStatus::disconnected;
    co_return _status;
}

QCoro::Task<void> VpnConnection::syncFromEngine() {
    // A reading taken now may still show the tunnel up and would undo the disconnecting state;
    // disconnect sets the final state itself.
    if (_status == VpnConnectionStatus::disconnecting) co_return;
    QPointer<VpnConnection> self(this);
    const bool wireGuardUp = co_await syncWireGuard();
    // No tunnel runs: the state is idle.
    if (self && !wireGuardUp && !_disposed) apply(EngineStage::idle);
}

QCoro::Task<bool> VpnConnection::syncWireGuard() {
    if (!_wireGuardSupported || _disposed) co_return false;
    if (_wgConnecting) co_return true;  // the running attempt owns the state
    QPointer<VpnConnection> self(this);
    const quint64 generation = _generation;
    std::optional<WgStats> reading;
    try {
        reading = co_await _wg->stats();
    } catch (...) {
        co_return false;
    }
    if (!self || _disposed) co_return false;
    // A connect or a disconnect that began while this reading was on its way owns the
    // state now: the reading is older than it.
    if (_wgConnecting || generation != _generation) co_return true;

    if (!reading || !reading->up) {
        if (_protocol == VpnProtocol::wireGuard && !_fallbackPending) {
            stopPoll();
            _protocol = VpnProtocol::openVpn;
            emit changed();
        }
        co_return false;
    }
    // Set before startPoll because a poll returns at once under another protocol. After a restart
    // the address is known only from the store, where connectWireGuard put it.
    _protocol = VpnProtocol::wireGuard;
    if (_wgAddress.isEmpty()) _wgAddress = _preferences.getString(key(kWgAddressKey)).value_or(QString());
    applyWgStats(*reading);
    startPoll();
    co_return true;
}

// --- connect ---

namespace {

// A failed tunnel start as a connect failure: the host's code when it gave one.
VpnConnectFailure tunnelStartFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PlatformException& e) {
        return VpnConnectFailure(e.code(), e.message());
    } catch (const TimeoutException& e) {
        return VpnConnectFailure(QStringLiteral("tunnel_timeout"), e.message());
    } catch (...) {
        return VpnConnectFailure(QStringLiteral("wireguard"), describeCurrentException());
    }
}

}  // namespace

// Connected means a handshake was seen and polling runs. Failed leaves the reason in _wgFailure;
// after a tried tunnel the status stays at connecting with _fallbackPending set, until the caller
// goes another way or calls abandonFallback. Cancelled means that something else ended or replaced
// the attempt, or that the status was already connecting. The arguments are taken by value because
// the coroutine can outlive the caller's own.
QCoro::Task<WgConnectOutcome> VpnConnection::connectWireGuard(VpnServer server, WgTunnelConfig config) {
    _wgFailure.reset();
    if (!_wireGuardSupported) {
        _wgFailure = VpnConnectFailure(QStringLiteral("unsupported"));
        co_return WgConnectOutcome::failed;
    }
    if (_status == VpnConnectionStatus::connecting) co_return WgConnectOutcome::cancelled;

    QPointer<VpnConnection> self(this);
    const quint64 attempt = ++_generation;
    // After every wait: a disconnect or a newer attempt that began meanwhile owns the
    // state, and this attempt leaves it alone.
    auto superseded = [&] { return !self || attempt != _generation; };
    _server = server;
    _traffic.reset();
    _connectedSince.reset();
    // Starts the grace period in which apply ignores an idle report.
    _connectStartedAt = _clock.now();
    _protocol = VpnProtocol::wireGuard;
    _wgAddress = config.interfaceIp();
    _fallbackPending = false;
    // Set before setStatus, whose changed signal may run a slot that calls back into this object;
    // sync and poll then leave the attempt alone.
    _wgConnecting = true;
    setStatus(VpnConnectionStatus::connecting);

    bool handshakeSeen = false;
    std::optional<WgStats> kept;
    try {
        if (_status == VpnConnectionStatus::connecting && !_disposed) {
            co_await withTimeout(_wg->connect(config, server.name, server.id), _timings.connect,
                                 QStringLiteral("the tunnel did not start within %1 s")
                                     .arg(_timings.connect.count() / 1000.0));
            if (superseded()) co_return WgConnectOutcome::cancelled;
        }
        QElapsedTimer waited;
        waited.start();
        while (true) {
            if (waited.elapsed() > _timings.handshakeWait.count()) break;
            if (_status != VpnConnectionStatus::connecting || _disposed) break;
            std::optional<WgStats> reading;
            // A slow or failed reading does not end the attempt: the loop asks again.
            // handshakeWait is tested between rounds, so the last round can run over it.
            try {
                reading = co_await withTimeout(_wg->stats(), _timings.statsCall, QStringLiteral("no statistics"));
            } catch (...) {
            }
            if (superseded()) co_return WgConnectOutcome::cancelled;
            if (reading) kept = reading;
            // Up alone only says that the tunnel runs; a handshake shows that the peer answered.
            if (reading && reading->up && reading->lastHandshake) {
                handshakeSeen = true;
                break;
            }
            co_await sleepFor(_timings.handshakePoll);
            if (superseded()) co_return WgConnectOutcome::cancelled;
        }
    } catch (...) {
        if (superseded()) co_return WgConnectOutcome::cancelled;
        qInfo().noquote() << "[VPN] WireGuard could not start: " + describeCurrentException();
        _wgFailure = tunnelStartFailure(std::current_exception());
    }
    // Cleared before startPoll below, since a poll does nothing while it is set.
    _wgConnecting = false;

    if (_status == VpnConnectionStatus::connecting && !_disposed) {
        if (handshakeSeen) {
            _preferences.setString(key(kWgAddressKey), _wgAddress);
            apply(EngineStage::connected);
            startPoll();
            co_return WgConnectOutcome::connected;
        }
        // The tunnel started but the wait ran out. The last reading goes along for diagnosis, as
        // in "up:true tx:148 rx:0" for a tunnel that sent but got nothing back.
        if (!_wgFailure) {
            const QString readings = kept ? QStringLiteral("up:%1 tx:%2 rx:%3")
                                                .arg(kept->up ? QStringLiteral("true") : QStringLiteral("false"))
                                                .arg(kept->tx)
                                                .arg(kept->rx)
                                          : QStringLiteral("no-stats");
            _wgFailure = VpnConnectFailure(QStringLiteral("handshake_timeout"), readings);
        }
        co_await stopTunnelQuietly();
        if (!self) co_return WgConnectOutcome::failed;
        if (superseded()) co_return WgConnectOutcome::cancelled;
        _protocol = VpnProtocol::openVpn;
        _wgAddress.clear();
        _fallbackPending = true;
        emit changed();
        co_return WgConnectOutcome::failed;
    }
    co_await stopTunnelQuietly();
    co_return WgConnectOutcome::cancelled;
}

QCoro::Task<void> VpnConnection::stopTunnelQuietly() {
    try {
        // Bounded in time, and errors are dropped: the outcome is already decided and a hanging
        // host must not hold it back.
        co_await withTimeout(_wg->disconnect(), _timings.stopAfterFailure, QStringLiteral("the tunnel did not stop"));
    } catch (...) {
    }
}

// Ends the connecting state that a failed attempt left behind. Without a pending fallback it does
// nothing, so it cannot cut a running connection.
void VpnConnection::abandonFallback() {
    if (!_fallbackPending) return;
    _fallbackPending = false;
    markDisconnected();
}

// --- state from the engines ---

void VpnConnection::apply(EngineStage stage) {
    switch (stage) {
    case EngineStage::failed:
        markDisconnected();
        break;
    case EngineStage::disconnecting:
        if (_status != VpnConnectionStatus::disconnecting) setStatus(VpnConnectionStatus::disconnecting);
        break;
    case EngineStage::connected: {
        _connectStartedAt.reset();
        const bool wasConnected = _status == VpnConnectionStatus::connected;
        if (!wasConnected || !_server) restoreOrRecordConnection();
        if (!wasConnected) setStatus(VpnConnectionStatus::connected);
        emit changed();
        break;
    }
    case EngineStage::connecting:
        _connectStartedAt.reset();
        if (_status != VpnConnectionStatus::connecting) setStatus(VpnConnectionStatus::connecting);
        break;
    case EngineStage::idle:
        // With a startGrace of 5000 ms, an idle report 3000 ms after the start is ignored, and one
        // from 5000 ms on ends the connection. A cleared start time means no grace.
        if (_connectStartedAt && _connectStartedAt->msecsTo(_clock.now()) < _timings.startGrace.count()) break;
        markDisconnected();
        break;
    }
}

std::optional<VpnServer> VpnConnection::storedServer(const char* k) const {
    const auto text = _preferences.getString(key(k));
    if (!text) return std::nullopt;
    return VpnServer::fromJsonText(*text);
}

void VpnConnection::restoreOrRecordConnection() {
    if (!_server) {
        // A tunnel found at start-up: the server and time it was recorded with.
        _server = storedServer(kConnectedServerKey);
        // The last server stands in when no connected one was stored; without a stored time the
        // duration counts from now. This branch writes nothing back.
        if (!_server) _server = storedServer(kLastServerKey);
        const auto since = _preferences.getInt(key(kConnectedSinceKey));
        _connectedSince = since ? fromEpochMs(*since) : _clock.now();
    } else {
        _connectedSince = _clock.now();
        _preferences.setString(key(kConnectedServerKey), _server->toJsonText());
        _preferences.setInt(key(kConnectedSinceKey), toEpochMs(*_connectedSince));
    }
}

void VpnConnection::applyWgStats(const WgStats& reading) {
    // With a staleHandshake of 180000 ms, a handshake 60 s old is recent and one 200 s old is not.
    // One dated in the future counts as recent, since the difference is negative.
    const bool recent = reading.lastHandshake &&
                        reading.lastHandshake->msecsTo(_clock.now()) < _timings.staleHandshake.count();
    if (recent) {
        if (_status != VpnConnectionStatus::connected) {
            // apply would record a new start time, so a tunnel that recovers from a stale
            // handshake with server and time known only gets its status back and keeps its
            // duration.
            if (!_server || !_connectedSince)
                apply(EngineStage::connected);
            else
                setStatus(VpnConnectionStatus::connected);
        }
        _traffic = VpnTraffic::fromEngine(QString::number(reading.rx), QString::number(reading.tx));
    } else {
        // Up without a recent handshake: shown as connecting until one comes.
        _traffic.reset();
        if (_status != VpnConnectionStatus::connecting) {
            _connectStartedAt.reset();
            setStatus(VpnConnectionStatus::connecting);
        }
    }
    emit changed();
}

void VpnConnection::startPoll() {
    // QTimer::start on a running timer begins the interval anew, so frequent syncs would keep
    // pushing the next poll back.
    if (!_pollTimer.isActive() && !_disposed) _pollTimer.start();
}

void VpnConnection::stopPoll() { _pollTimer.stop(); }

QCoro::Task<void> VpnConnection::pollWireGuard() {
    // _polling keeps a reading that takes longer than the interval from overlapping with the next.
    // Connecting is let through, since polling is how a stale tunnel gets back to connected.
    if (_polling || _wgConnecting || _disposed || _protocol != VpnProtocol::wireGuard ||
        _status == VpnConnectionStatus::disconnecting || _status == VpnConnectionStatus::disconnected)
        co_return;
    QPointer<VpnConnection> self(this);
    const quint64 generation = _generation;
    _polling = true;
    std::optional<WgStats> reading;
    try {
        reading = co_await _wg->stats();
    } catch (...) {
    }
    if (!self) co_return;
    // The conditions are tested again because they may have changed during the wait. A failed
    // reading changes nothing, and the next tick asks again.
    if (reading && !_disposed && generation == _generation && _protocol == VpnProtocol::wireGuard &&
        _status != VpnConnectionStatus::disconnecting && _status != VpnConnectionStatus::disconnected) {
        if (reading->up)
            applyWgStats(*reading);
        else
            markDisconnected();  // the tunnel ended outside the app
    }
    _polling = false;
}

// --- disconnect ---

QCoro::Task<void> VpnConnection::disconnect() {
    QPointer<VpnConnection> self(this);
    // Ends a running attempt and outdates every reading asked for before this point.
    ++_generation;
    // The outdated attempt returns without clearing this flag, so it is cleared here; otherwise
    // later syncs and polls would stay blocked.
    _wgConnecting = false;
    _connectStartedAt.reset();
    setStatus(VpnConnectionStatus::disconnecting);
    if (_protocol == VpnProtocol::wireGuard) {
        stopPoll();
        try {
            co_await _wg->disconnect();
        } catch (...) {
            if (!self) co_return;
            qInfo().noquote() << "[VPN] WireGuard did not stop cleanly: " + describeCurrentException();
        }
        if (!self) co_return;
    }
    co_await sleepFor(_timings.disconnectSettle);
    if (!self || _disposed) co_return;
    markDisconnected();
}

// Resets the fields first and signals last, so listeners see no leftovers of the old connection.
// When already disconnected it emits changed but no statusEvent.
void VpnConnection::markDisconnected() {
    _connectStartedAt.reset();
    _server.reset();
    _connectedSince.reset();
    _traffic.reset();
    stopPoll();
    _protocol = VpnProtocol::openVpn;
    _wgAddress.clear();
    _fallbackPending = false;
    _preferences.remove(key(kConnectedServerKey));
    _preferences.remove(key(kConnectedSinceKey));
    _preferences.remove(key(kWgAddressKey));
    if (_status != VpnConnectionStatus::disconnected)
        setStatus(VpnConnectionStatus::disconnected);
    else
        emit changed();
}

void VpnConnection::setStatus(VpnConnectionStatus status) {
    _status = status;
    emit changed();
    if (_streamClosed) return;
    // Queued with the status captured by value: disconnecting followed by disconnected arrives as
    // two events, even though _status has moved on. Qt drops the call if the object is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [this, status] { emit statusEvent(status); }, Qt::QueuedConnection);
}

// --- other operations ---

QCoro::Task<void> VpnConnection::forgetWireGuard() {
    if (!_wireGuardSupported) co_return;
    try {
        co_await _wg->forget();
    } catch (...) {
        qInfo().noquote() << "[VPN] WireGuard configuration not removed: " + describeCurrentException();
    }
}

QCoro::Task<std::optional<QString>> VpnConnection::wireGuardPublicKey() {
    QPointer<VpnConnection> self(this);
    // initialize sets _wireGuardSupported, so an early call has to wait before the flag means
    // anything.
    co_await waitUntilReady();
    if (!self || !_wireGuardSupported) co_return std::nullopt;
    try {
        co_return co_await _wg->publicKey();
    } catch (...) {
        qInfo().noquote() << "[VPN] no WireGuard key: " + describeCurrentException();
    }
    co_return std::nullopt;
}

std::optional<QString> VpnConnection::wireGuardUnsupportedReason() const {
    if (_wireGuardSupported) return std::nullopt;
    return _wg->unsupportedReason().value_or(QStringLiteral("unknown"));
}

QString VpnConnection::vpnIp() const {
    return _protocol == VpnProtocol::wireGuard && !_wgAddress.isEmpty() ? _wgAddress : QString();
}

std::chrono::milliseconds VpnConnection::connectionDuration() const {
    if (!_connectedSince) return std::chrono::milliseconds(0);
    // A clock that was set back gives a negative span, such as -5000 ms, which is returned as 0.
    return std::chrono::milliseconds(std::max<qint64>(0, _connectedSince->msecsTo(_clock.now())));
}

// --- public address ---

void VpnConnection::refreshPublicIp() { fireAndForget(loadPublicIp()); }

QCoro::Task<void> VpnConnection::loadPublicIp() {
    QPointer<VpnConnection> self(this);
    const QString cached = _preferences.getString(key(kRealIpKey)).value_or(QString());
    // While a tunnel is up or starting, the echo could see the tunnel's address, so the cached one
    // is shown instead.
    if (_status != VpnConnectionStatus::disconnected) {
        _realIp = cached;
        emit changed();
        co_return;
    }
    try {
        const std::optional<QString> found = co_await lookupPublicIp();
        if (!self) co_return;
        // A connection that began during the lookup makes the answer doubtful, so it is neither
        // shown nor stored.
        if (_status != VpnConnectionStatus::disconnected) {
            _realIp = cached;
        } else {
            _realIp = found.value_or(QString());
            // An empty result clears the shown address but leaves the stored one for later use.
            if (!_realIp.isEmpty()) _preferences.setString(key(kRealIpKey), _realIp);
        }
    } catch (...) {
        if (!self) co_return;
        _realIp = cached.isEmpty() ? kRealIpUnavailable : cached;
    }
    emit changed();
}

QCoro::Task<std::optional<QString>> VpnConnection::lookupPublicIp() {
    QNetworkRequest request{QUrl(_publicIpUrl)};
    request.setRawHeader("Accept", "application/json");
    QPointer<QNetworkReply> reply = _http.get(request);
    http::limitAnswerSize(reply.data(), kMaxPublicIpAnswerBytes);
    const bool finished = co_await waitForSignal(reply.data(), &QNetworkReply::finished, _timings.publicIpLookup);
    if (!reply) throw std::runtime_error("the address lookup was interrupted");
    // Deletion is deferred to the event loop, so the reply stays usable below and each return or
    // throw is covered.
    reply->deleteLater();
    if (!finished) {
        reply->abort();
        throw TimeoutException(QStringLiteral("the address lookup timed out"));
    }
    if (http::answerTooLarge(reply.data())) throw std::runtime_error("the address answer is larger than 4 KiB");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status code means that no HTTP answer came; throwing makes loadPublicIp use the cached
    // address, while a code other than 200 gives an empty result.
    if (!status.isValid()) throw std::runtime_error(reply->errorString().toStdString());
    if (status.toInt() != 200) co_return std::nullopt;
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonValue ip = body.value(QStringLiteral("ip"));
    if (!ip.isString()) co_return std::nullopt;
    co_return ip.toString().trimmed();
}

// --- factory ---

std::shared_ptr<VpnConnection> createVpnConnection(ChannelRegistry* channels, PreferenceStore& preferences,
                                                         Clock& clock, QString publicIpUrl,
                                                         std::function<QString()> vpnLabel, VpnTimings timings) {
    VpnConnection::Dependencies deps;
    // The label function is copied here because it is moved into deps below. The caller still has
    // to run initialize, which this does not do.
    deps.wireGuard = std::make_unique<MethodChannelWireGuardEngine>(channels, vpnLabel);
    deps.preferences = &preferences;
    deps.clock = &clock;
    deps.publicIpUrl = std::move(publicIpUrl);
    deps.vpnLabel = std::move(vpnLabel);
    deps.timings = timings;
    return makeHolder<VpnConnection>(std::move(deps));
}

}  // namespace halvex
