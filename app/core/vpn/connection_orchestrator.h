#pragma once
// The one place where the app decides to connect or disconnect.
//
// Screens, the tray, notification taps, the lifecycle manager and sign-out all call it.
// A connect checks the account with the provider, asks the provider for a WireGuard
// configuration bound to this device's key, hands it to the VPN connection and
// turns every failure into a message the user can act on. It keeps the connection
// notification and the connect feedback in step with the tunnel, tells the provider
// when a tunnel is closed, and runs the automatic side: syncing with the tunnel when
// the app starts or comes back, auto-connect with its pause after a user's disconnect,
// the choice of server for automatic and one-tap connects.
//
// Its observable state is the last operation's: idle, loading, or failed with that
// operation's error. A user's disconnect opens a quiet window (8 s by default) during
// which the tunnel going down is not reported as an unexpected drop; a tunnel that comes
// up again closes it.
//
// Everything runs on the UI thread; after every wait a disposed orchestrator changes
// nothing.

#include "core/platform/async.h"
#include "core/vpn/vpn_options.h"
#include "models/failures.h"
#include "models/user_profile.h"
#include "models/vpn_models.h"
#include "services/vpn_engines.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class ApiService;
class AutoConnectFailure;
class Clock;
class VpnConnection;
class PackageInfo;
class PreferenceStore;
class VpnNotificationService;

class ConnectionOrchestrator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    // The user text of the last operation's failure; "" unless the state is failed.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)

public:
    enum class Phase { idle, loading, failed };

    // Moments the user may be given feedback for (haptics).
    enum class Feedback { connected, disconnected, failed };

    // Preference keys.
    static constexpr const char* kDeviceIdKey = "vpn_device_id";
    static constexpr const char* kAutoConnectPausedKey = "vpn_auto_connect_paused";
    static constexpr const char* kLastServerKey = "vpn_last_server";
    static constexpr const char* kLastServerAutoKey = "vpn_last_server_auto";

    struct Timings {
        Millis quietWindow{8000};          // after a disconnect call, a drop is not unexpected
        Millis notificationGuard{5000};    // re-asserts the connected notification
        Millis autoConnectThrottle{60000}; // at most one automatic connect this often
        Millis providerNotice{5000};       // limit on telling the provider a tunnel closed
        Millis serverListWait{6000};       // a connect waits this long for the server list
    };

    // What the orchestrator works with. The functions stand for the holders of other
    // areas (server list, position, settings, profile, haptics); unset ones do nothing.
    struct Dependencies {
        std::shared_ptr<ApiService> api;
        std::shared_ptr<VpnConnection> vpn;
        std::shared_ptr<AutoConnectFailure> autoConnectFailure;
        std::shared_ptr<VpnSystemControl> systemControl;
        PreferenceStore* preferences = nullptr;
        Clock* clock = nullptr;
        PackageInfo* packageInfo = nullptr;
        VpnNotificationService* notifications = nullptr;

        // The server list in use (the newer list when one was found, else the loaded
        // one); may throw.
        std::function<QCoro::Task<QList<VpnServer>>()> servers;
        // The server nearest to the device among `servers`, or none; may throw.
        std::function<QCoro::Task<std::optional<VpnServer>>(QList<VpnServer> servers)> nearestServer;
        // Asks the provider for a newer server list; never fails.
        std::function<QCoro::Task<void>()> refreshServerList;
        // The account profile shown by the screens must be loaded again.
        std::function<void()> invalidateProfile;
        // The settings store's: first load done; the auto-connect setting read and
        // changed; the settings that sign-out resets put back.
        std::function<QCoro::Task<void>()> settingsReady;
        std::function<bool()> autoConnectSetting;
        std::function<QCoro::Task<void>(bool)> setAutoConnectSetting;
        std::function<QCoro::Task<void>()> resetSettingsForSignOut;
        std::function<void(Feedback)> feedback;

        Timings timings;
    };

    struct ConnectOptions {
        bool manual = true;       // false for automatic connects
        bool remember = true;     // store the server as the last server
        bool autoPicked = false;  // the app picked the server, not the user
    };

    explicit ConnectionOrchestrator(Dependencies deps, QObject* parent = nullptr);
    ~ConnectionOrchestrator() override;

    // The scope's orchestrator (connectionOrchestratorProvider), for QML.
    static ConnectionOrchestrator* create(QQmlEngine*, QJSEngine*);

    // Connects to `server`; throws the failure (also kept in the state).
    QCoro::Task<void> connect(VpnServer server, ConnectOptions options);
    QCoro::Task<void> connect(VpnServer server) { return connect(std::move(server), ConnectOptions{}); }
    // Stops the tunnel and tells the provider; never throws (a failure sets the state).
    QCoro::Task<void> disconnect(bool userInitiated = true);
    // Alerts the user once and disconnects when the account may no longer connect.
    QCoro::Task<void> enforceAccountStatus(UserProfile profile);
    // Disconnects and forgets the user's connection state (sign-out, expired session).
    QCoro::Task<void> clearForSignOut();

    // Brings the view of the tunnel up to date and auto-connects when wanted (start,
    // return to the foreground). Never fails.
    QCoro::Task<void> syncAndRecover();
    // Connects to the automatic choice of server; throws NoVpnServerException when
    // there is none, and connect failures.
    QCoro::Task<void> quickConnect();
    QCoro::Task<AutoConnectOutcome> setAutoConnect(bool on);
    // The connection options the settings show.
    QCoro::Task<VpnOptions> readOptions();
    // The server the user chose last; none when the last one was picked by the app.
    QCoro::Task<std::optional<VpnServer>> chosenServer();
    // The server connected to last, as stored.
    QCoro::Task<std::optional<VpnServer>> lastServer();
    // Looks for a newer server list in the background; never fails.
    QCoro::Task<void> refreshServers();

    void dispose();
    bool isDisposed() const { return _disposed; }

    Phase phase() const { return _phase; }
    const std::exception_ptr& error() const { return _error; }
    QString stateName() const;
    bool loading() const { return _phase == Phase::loading; }
    QString errorMessage() const { return _errorMessage; }
    std::optional<QString> clientVersion() const { return _clientVersion; }

    // For QML: failures land in the state, never in the script.
    Q_INVOKABLE QCoro::QmlTask connectTo(const QVariant& server);
    Q_INVOKABLE QCoro::QmlTask disconnectFromQml() { return disconnect(); }
    // The tray's toggle: a one-tap connect when disconnected, else a disconnect.
    Q_INVOKABLE QCoro::QmlTask toggle();
    Q_INVOKABLE QCoro::QmlTask quickConnectFromQml();
    // Answers "off", "armed", "connecting" or "waiting".
    Q_INVOKABLE QCoro::QmlTask setAutoConnectFromQml(bool on);
    // Answers the chosen server, or null.
    Q_INVOKABLE QCoro::QmlTask chosenServerFromQml();
    // Answers {autoConnectPaused: bool}.
    Q_INVOKABLE QCoro::QmlTask readOptionsFromQml();

signals:
    void stateChanged();

private:
    struct Target {
        VpnServer server;
        bool remember = true;
        bool autoPicked = false;
    };

    // Connecting (connection_orchestrator.cpp).
    QCoro::Task<void> connectBody(VpnServer server, ConnectOptions options);
    QCoro::Task<std::optional<VpnConnectFailure>> connectWithWireGuard(VpnServer server);
    QCoro::Task<void> disconnectBody(bool userInitiated);
    QCoro::Task<void> tellProviderDisconnected(std::optional<QString> serverId);
    QCoro::Task<void> tellWireGuardClosed(QString serverId, QString key);
    QCoro::Task<void> handleStatusChange(VpnConnectionStatus status);
    QCoro::Task<void> showConnected();
    void startNotificationGuard(const QString& name);
    void stopNotificationGuard();
    void onGuardTick();
    // The tunnel address for the connected notification, or "Connected".
    QString connectedDetail() const;
    QCoro::Task<QList<VpnServer>> servers();
    QCoro::Task<VpnServer> listedServer(VpnServer server);
    QString deviceId();
    QString clientTag() const;
    bool signedIn() const;
    void setPhase(Phase phase, std::exception_ptr error = nullptr);
    void fire(Feedback feedback);

    // The automatic side (vpn_auto_connect.cpp).
    QCoro::Task<void> autoConnectIfWanted(bool first);
    QCoro::Task<void> autoConnect(Target target);
    QCoro::Task<std::optional<Target>> automaticTarget();
    QCoro::Task<std::optional<VpnServer>> defaultServer();
    void saveLastServer(const VpnServer& server, bool autoPicked);
    void setPaused(bool paused);
    void reportAutoConnectFailure(std::exception_ptr failure);
    bool autoConnectWanted() const;

    Dependencies _deps;
    QMetaObject::Connection _statusSubscription;
    Phase _phase = Phase::idle;
    std::exception_ptr _error;
    QString _errorMessage;
    VpnConnectionStatus _lastStatus;
    // A tunnel was up or being brought up since the status was last "disconnected": only
    // then does reaching "disconnected" end a connection the user is told about (a
    // disconnect with no tunnel passes through "disconnecting" too).
    bool _tunnelInPlay;
    QTimer _guard;
    std::optional<QString> _notifServerName;
    std::optional<QDateTime> _quietUntil;
    bool _hapticPending = false;
    bool _autoConnecting = false;
    bool _accountAlertShown = false;
    std::optional<QString> _clientVersion;
    std::optional<QDateTime> _lastAutoConnectAt;
    bool _synced = false;
    bool _disposed = false;
};

}  // namespace halvex
