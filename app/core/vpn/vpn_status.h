#pragma once
// What the screens and the tray show of the tunnel: the status as a stream of events
// (the service's status first, then each status event of the VPN connection) and
// the values derived from it — the connected server, the protocol, the address shown as
// the tunnel address, the public address as first read — plus the connect time and
// traffic, which follow the service as they change.
//
// Everything runs on the UI thread.

#include "models/vpn_models.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace halvex {

class VpnConnection;

class VpnStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // "disconnected", "connecting", "connected" or "disconnecting".
    Q_PROPERTY(QString status READ statusName NOTIFY statusChanged)
    Q_PROPERTY(bool hasServer READ hasServer NOTIFY statusChanged)
    Q_PROPERTY(QVariant connectedServer READ connectedServerValue NOTIFY statusChanged)
    Q_PROPERTY(QString serverName READ serverName NOTIFY statusChanged)
    Q_PROPERTY(QString serverPlace READ serverPlace NOTIFY statusChanged)
    Q_PROPERTY(QString protocol READ protocolName NOTIFY statusChanged)
    Q_PROPERTY(QString vpnIp READ vpnIp NOTIFY statusChanged)
    Q_PROPERTY(QString realIp READ realIp CONSTANT)
    Q_PROPERTY(qint64 connectedSinceMs READ connectedSinceMs NOTIFY detailsChanged)
    Q_PROPERTY(QString downloaded READ downloaded NOTIFY detailsChanged)
    Q_PROPERTY(QString uploaded READ uploaded NOTIFY detailsChanged)

public:
    explicit VpnStatus(std::shared_ptr<VpnConnection> service, QObject* parent = nullptr);
    ~VpnStatus() override;

    // The scope's holder (vpnStatusProvider), for QML.
    static VpnStatus* create(QQmlEngine*, QJSEngine*);

    VpnConnectionStatus status() const { return _status; }
    const std::optional<VpnServer>& connectedServer() const { return _server; }
    VpnProtocol protocol() const { return _protocol; }
    // The connected server's address when it has one, else the tunnel's address.
    QString vpnIp() const { return _vpnIp; }
    // The device's public address as it was when first read (the first status card, after
    // sign-in): not at start-up, when the service is still looking it up.
    QString realIp() const;

    QString statusName() const { return nameOf(_status); }
    bool hasServer() const { return _server.has_value(); }
    QVariant connectedServerValue() const { return _server ? QVariant::fromValue(*_server) : QVariant(); }
    QString serverName() const { return _server ? _server->name : QString(); }
    QString serverPlace() const { return _server ? _server->place() : QString(); }
    QString protocolName() const { return nameOf(_protocol); }
    qint64 connectedSinceMs() const;
    QString downloaded() const;
    QString uploaded() const;

signals:
    void statusChanged();
    void detailsChanged();

private:
    void onStatusEvent(VpnConnectionStatus status);

    std::shared_ptr<VpnConnection> _service;
    VpnConnectionStatus _status;
    std::optional<VpnServer> _server;
    VpnProtocol _protocol;
    QString _vpnIp;
    mutable std::optional<QString> _realIp;
};

}  // namespace halvex
