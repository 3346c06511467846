#pragma once
// The one object that knows the state of the tunnel on this device.
//
// It drives the engines (see vpn_engines.h) and turns what they report into a
// connection status with a current server, a connect time, a tunnel address, a traffic
// snapshot and the device's public address. It polls a running WireGuard tunnel once a
// second and keeps just enough in the preference store that a restarted app adopts a
// tunnel that is still running. It makes no provider API calls: the caller decides
// what to connect to and hands over a ready tunnel configuration.
//
// Status events: `statusEvent` fires once per status change, from the event loop after
// the change (like a broadcast stream), so a listener runs after the code that caused
// the change has reached its next wait. `changed` fires synchronously on every change
// of what QML shows.
//
// Everything runs on the UI thread; state may change at every wait, and after every
// wait a disposed service changes nothing.

#include "core/platform/async.h"
#include "models/failures.h"
#include "models/vpn_models.h"
#include "core/platform/holder.h"
#include "services/vpn_timings.h"
#include "services/vpn_engines.h"

#include <QCoroTask>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace halvex {

class Clock;
class PreferenceStore;

class VpnConnection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("VpnConnection is created by the app scope")
    Q_PROPERTY(QString status READ statusName NOTIFY changed)
    Q_PROPERTY(QString serverName READ serverName NOTIFY changed)
    Q_PROPERTY(QString serverPlace READ serverPlace NOTIFY changed)
    Q_PROPERTY(QString vpnIp READ vpnIp NOTIFY changed)
    Q_PROPERTY(QString realIp READ realIp NOTIFY changed)
    Q_PROPERTY(QString downloaded READ downloaded NOTIFY changed)
    Q_PROPERTY(QString uploaded READ uploaded NOTIFY changed)
    Q_PROPERTY(qint64 connectedSinceMs READ connectedSinceMs NOTIFY changed)
    Q_PROPERTY(bool wireGuard READ isWireGuard NOTIFY changed)

public:
    // Preference keys.
    static constexpr const char* kConnectedServerKey = "vpn_connected_server";
    static constexpr const char* kConnectedSinceKey = "vpn_connected_since";
    static constexpr const char* kWgAddressKey = "vpn_wg_address";
    static constexpr const char* kRealIpKey = "vpn_real_ip";
    static constexpr const char* kLastServerKey = "vpn_last_server";

    struct Dependencies {
        std::unique_ptr<WireGuardEngine> wireGuard;
        PreferenceStore* preferences = nullptr;
        Clock* clock = nullptr;
        QString publicIpUrl;                // the public-IP echo service
        std::function<QString()> vpnLabel;  // the brand's VPN label
        VpnTimings timings;
    };

    explicit VpnConnection(Dependencies deps, QObject* parent = nullptr);
    ~VpnConnection() override;

    // Initialises the engines, asks once whether WireGuard is supported, adopts a
    // running tunnel and looks up the public address. Never fails.
    QCoro::Task<void> initialize();
    // Waits for start-up (at most the ready wait), syncs with the engine, answers the status.
    QCoro::Task<VpnConnectionStatus> refreshStatus();
    QCoro::Task<WgConnectOutcome> connectWireGuard(VpnServer server, WgTunnelConfig config);
    QCoro::Task<void> disconnect();
    // Removes the tunnel and its configuration on the host; failures are logged.
    QCoro::Task<void> forgetWireGuard();
    // After a failed attempt left the status at connecting: back to disconnected.
    void abandonFallback();
    // The device's WireGuard public key, or none (logged) when there is none.
    QCoro::Task<std::optional<QString>> wireGuardPublicKey();
    std::optional<QString> wireGuardUnsupportedReason() const;
    // Looks up the public address again (only while disconnected).
    Q_INVOKABLE void refreshPublicIp();
    void dispose();

    VpnConnectionStatus status() const { return _status; }
    const std::optional<VpnServer>& server() const { return _server; }
    std::optional<QDateTime> connectedSince() const { return _connectedSince; }
    std::optional<QDateTime> connectStartedAt() const { return _connectStartedAt; }
    const std::optional<VpnTraffic>& traffic() const { return _traffic; }
    VpnProtocol protocol() const { return _protocol; }
    const QString& wgAddress() const { return _wgAddress; }
    QString realIp() const { return _realIp; }
    // Why the last WireGuard connect failed; none after a connect that came up.
    const std::optional<VpnConnectFailure>& wgFailure() const { return _wgFailure; }
    bool wireGuardSupported() const { return _wireGuardSupported; }
    bool fallbackPending() const { return _fallbackPending; }
    bool isReady() const { return _ready.isOpen(); }
    bool isPolling() const { return _pollTimer.isActive(); }
    bool isDisposed() const { return _disposed; }
    // The tunnel address while a WireGuard tunnel is up, else "".
    QString vpnIp() const;
    std::chrono::milliseconds connectionDuration() const;

    QString statusName() const { return nameOf(_status); }
    QString serverName() const { return _server ? _server->name : QString(); }
    QString serverPlace() const { return _server ? _server->place() : QString(); }
    QString downloaded() const { return _traffic ? _traffic->downloaded : QString(); }
    QString uploaded() const { return _traffic ? _traffic->uploaded : QString(); }
    qint64 connectedSinceMs() const { return _connectedSince ? _connectedSince->toMSecsSinceEpoch() : 0; }
    bool isWireGuard() const { return _protocol == VpnProtocol::wireGuard; }

signals:
    void statusEvent(halvex::VpnConnectionStatus status);
    void changed();

private:
    QCoro::Task<void> syncFromEngine();
    QCoro::Task<bool> syncWireGuard();
    QCoro::Task<void> pollWireGuard();
    QCoro::Task<void> loadPublicIp();
    QCoro::Task<std::optional<QString>> lookupPublicIp();
    QCoro::Task<void> stopTunnelQuietly();
    QCoro::Task<void> waitUntilReady();

    void apply(EngineStage stage);
    void restoreOrRecordConnection();
    void applyWgStats(const WgStats& reading);
    void markDisconnected();
    void setStatus(VpnConnectionStatus status);
    void startPoll();
    void stopPoll();
    std::optional<VpnServer> storedServer(const char* key) const;

    std::unique_ptr<WireGuardEngine> _wg;
    PreferenceStore& _preferences;
    Clock& _clock;
    QString _publicIpUrl;
    std::function<QString()> _vpnLabel;
    VpnTimings _timings;
    QNetworkAccessManager _http;

    VpnConnectionStatus _status = VpnConnectionStatus::disconnected;
    bool _streamClosed = false;
    detail::Gate _ready;
    std::optional<VpnServer> _server;
    std::optional<QDateTime> _connectedSince;
    std::optional<QDateTime> _connectStartedAt;
    std::optional<VpnTraffic> _traffic;
    VpnProtocol _protocol = VpnProtocol::openVpn;
    QString _wgAddress;
    QString _realIp;
    bool _wireGuardSupported = false;
    bool _wgConnecting = false;
    // Counts connect attempts and disconnects: a wait that ends under another generation
    // than it began with belongs to an older state and changes nothing.
    quint64 _generation = 0;
    bool _fallbackPending = false;
    std::optional<VpnConnectFailure> _wgFailure;
    QTimer _pollTimer;
    bool _polling = false;
    bool _disposed = false;
};

// Builds the connection over the host's WireGuard channel. It is owned like every
// app-wide holder (see makeHolder).
std::shared_ptr<VpnConnection> createVpnConnection(ChannelRegistry* channels, PreferenceStore& preferences,
                                                         Clock& clock, QString publicIpUrl,
                                                         std::function<QString()> vpnLabel, VpnTimings timings);

}  // namespace halvex
