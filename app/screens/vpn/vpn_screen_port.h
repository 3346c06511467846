#pragma once
// Everything the VPN screen reads from and asks of the rest of the app, in one place: the
// connection orchestrator, the server list, the user's position, the account and the
// VPN connection. The screen itself keeps only presentation state.
//
// The app's implementation sits over the app-wide holders (providers/app_vpn_screen_port.cpp,
// vpnScreenPortProvider); tests put a fake in the slot. `changed` fires whenever any
// reading may have changed.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <chrono>
#include <exception>
#include <optional>

#include "models/user_profile.h"
#include "models/vpn_models.h"

namespace halvex {

class PreferenceStore;

class VpnScreenPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // --- Readings ----------------------------------------------------------------------
    virtual VpnConnectionStatus status() const = 0;
    virtual std::optional<VpnServer> connectedServer() const = 0;
    // The region filter applied, no search.
    virtual QList<VpnServer> filteredServers() const = 0;
    virtual bool autoConnect() const = 0;
    // None while no profile is loaded.
    virtual std::optional<AccountStatus> accountStatus() const = 0;
    // The last automatic connect's failure, if it is still to be reported.
    virtual std::exception_ptr autoConnectFailure() const = 0;
    // The VPN connection's own readings, taken once a second while connected.
    virtual VpnConnectionStatus serviceStatus() const = 0;
    virtual std::chrono::milliseconds connectionDuration() const = 0;
    virtual std::optional<VpnTraffic> traffic() const = 0;
    // The device's public address, the tunnel address ("" when none) and the protocol.
    virtual QString realIp() const = 0;
    virtual QString vpnIp() const = 0;
    virtual VpnProtocol protocol() const = 0;

    // --- Requests ----------------------------------------------------------------------
    // Completes when connected; throws on failure.
    virtual QCoro::Task<void> connect(VpnServer server, bool autoPicked) = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    virtual QCoro::Task<void> setAutoConnect(bool value) = 0;
    // The last server the user chose; none when none was, or it was picked automatically.
    virtual QCoro::Task<std::optional<VpnServer>> chosenServer() = 0;
    // The whole list, loaded when not held yet.
    virtual QCoro::Task<QList<VpnServer>> loadServers() = 0;
    virtual QCoro::Task<std::optional<GeoPosition>> resolvePosition() = 0;
    virtual std::optional<VpnServer> pickNearest(const QList<VpnServer>& servers,
                                                 const std::optional<GeoPosition>& position) const = 0;
    // Opens the help page over the current one.
    virtual void openHelp() = 0;

    // The stored "Launch on startup" setting, after the settings' first load; storing it.
    virtual QCoro::Task<bool> launchOnStartup() = 0;
    virtual QCoro::Task<void> setLaunchOnStartup(bool on) = 0;

signals:
    void changed();
};

}  // namespace halvex
