#pragma once
// The VPN screen's presentation state and its reactions to taps: the connect button, the
// server tiles, the two switches, the rotating connecting message, and the once-a-second
// reading of duration and traffic. Every connection change goes through the port (the
// connection orchestrator); this object keeps only what the screen shows.
//
// QML creates one per VpnScreen; it takes its port from the app scope when completed.

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "models/vpn_models.h"
#include "screens/vpn/startup_launch.h"

namespace halvex {

class VpnScreenPort;

class VpnScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The observed status: "disconnected", "connecting", "connected", "disconnecting".
    Q_PROPERTY(QString status READ statusName NOTIFY changed)
    // What the status card shows: connecting while this screen's own connect runs.
    Q_PROPERTY(QString cardStatus READ cardStatusName NOTIFY changed)
    // The rotating connecting message, or "" when the card shows its own text.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool cancellable READ cancellable NOTIFY changed)
    Q_PROPERTY(bool connectingHere READ connectingHere NOTIFY changed)
    Q_PROPERTY(qint64 durationSeconds READ durationSeconds NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(bool hasTraffic READ hasTraffic NOTIFY changed)
    Q_PROPERTY(QString uploaded READ uploaded NOTIFY changed)
    Q_PROPERTY(QString downloaded READ downloaded NOTIFY changed)
    // The connected server (a VpnServer value) or undefined; its id, "" for none.
    Q_PROPERTY(QVariant connectedServer READ connectedServer NOTIFY changed)
    Q_PROPERTY(QString connectedServerId READ connectedServerId NOTIFY changed)
    Q_PROPERTY(QString realIp READ realIp NOTIFY changed)
    Q_PROPERTY(QString vpnIp READ vpnIp NOTIFY changed)
    Q_PROPERTY(bool wireGuard READ wireGuard NOTIFY changed)
    Q_PROPERTY(bool autoConnect READ autoConnect NOTIFY changed)
    Q_PROPERTY(bool launchOnStartup READ launchOnStartup NOTIFY changed)
    // The account banner: empty texts when the account may use the VPN.
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY changed)
    Q_PROPERTY(QString accountMessage READ accountMessage NOTIFY changed)
    // The auto-connect failure notice's reason; "" hides the notice.
    Q_PROPERTY(QString autoConnectFailure READ autoConnectFailureText NOTIFY changed)
public:
    // The product's timings; tests shrink them.
    struct Timings {
        std::chrono::milliseconds messageInterval{4000};
        std::chrono::milliseconds durationTick{1000};
    };

    explicit VpnScreenModel(QObject* parent = nullptr);
    ~VpnScreenModel() override;

    // Wiring for tests and for code that builds the screen without QML.
    void attach(std::shared_ptr<VpnScreenPort> port, std::unique_ptr<StartupLaunch> launch, Timings timings);
    static void setDefaultTimings(Timings timings);

    void classBegin() override {}
    void componentComplete() override;

    // The card's action, for the observed status.
    Q_INVOKABLE void toggleConnection();
    // A server tile's action; `server` is a VpnServer value.
    Q_INVOKABLE void tapServer(const QVariant& server);
    Q_INVOKABLE void setAutoConnect(bool value);
    Q_INVOKABLE void setLaunchOnStartup(bool value);
    Q_INVOKABLE void openHelp();

    QCoro::Task<void> handleConnectionToggle(VpnConnectionStatus status);
    QCoro::Task<void> handleServerTap(VpnServer server, VpnConnectionStatus status,
                                      std::optional<VpnServer> connectedServer);
    QCoro::Task<void> applyLaunchOnStartup(bool value);

    // Whole hours (not wrapped), minutes and seconds, each at least two digits: 01:02:05.
    Q_INVOKABLE static QString formatDuration(qint64 seconds);
    // The four connecting messages in turn, in the language in use.
    static QStringList connectingMessages();

    VpnConnectionStatus observedStatus() const;
    QString statusName() const { return nameOf(observedStatus()); }
    QString cardStatusName() const;
    QString message() const;
    bool cancellable() const;
    bool connectingHere() const { return _connecting; }
    qint64 durationSeconds() const { return _durationSeconds; }
    QString durationText() const { return formatDuration(_durationSeconds); }
    bool hasTraffic() const { return _traffic.has_value(); }
    QString uploaded() const { return _traffic ? _traffic->uploaded : QString(); }
    QString downloaded() const { return _traffic ? _traffic->downloaded : QString(); }
    QVariant connectedServer() const;
    QString connectedServerId() const;
    bool autoConnect() const;
    QString realIp() const;
    QString vpnIp() const;
    bool wireGuard() const;
    bool launchOnStartup() const { return _launchOnStartup; }
    QString accountTitle() const;
    QString accountMessage() const;
    QString autoConnectFailureText() const;
    const std::optional<VpnServer>& chosenServer() const { return _chosen; }
    int messageIndex() const { return _messageIndex; }

signals:
    void changed();
    // A failed connect's text, for the red snack bar.
    void errorShown(const QString& text);
    // The screen should scroll its list back to the top.
    void scrollToTopRequested();

private:
    QCoro::Task<void> loadPreferences();
    QCoro::Task<void> connectChosenOrNearest();
    void startConnectingMessages();
    void stopConnectingMessages();
    void readService();
    void showConnectError(std::exception_ptr error);
    void setConnecting(bool connecting);
    void setDuration(qint64 seconds);

    std::shared_ptr<VpnScreenPort> _port;
    std::unique_ptr<StartupLaunch> _launch;
    Timings _timings;
    QTimer _messageTimer;
    QTimer _durationTimer;
    bool _connecting = false;
    int _messageIndex = 0;
    qint64 _durationSeconds = 0;
    std::optional<VpnTraffic> _traffic;
    std::optional<VpnServer> _chosen;
    bool _launchOnStartup = false;
};

}  // namespace halvex
