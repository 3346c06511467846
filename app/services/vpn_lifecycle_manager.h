#pragma once
// Keeps the connection, the account, the branding and the server list in step with
// the app's life, and the tray in step with the connection.
//
// At start and on every return to the foreground (the window becoming active again
// after it was hidden or inactive) it syncs the connection and refreshes the rest; a
// periodic timer refreshes the account status, the branding and the server list. It
// feeds each connection status to the tray, answers the tray's Connect/Disconnect, and
// gives notification taps a way to open the window.
//
// Every refresh is started without waiting for the others and swallows its failures;
// the next tick or return tries again. After `dispose` (and after any wait that
// outlives it) nothing more happens.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "models/user_profile.h"
#include "models/vpn_models.h"

namespace halvex {

class SystemTrayService;
class WindowManager;

// What the lifecycle manager drives: the connection orchestrator and its status, the
// account, the branding and the server list (AppLifecycleTargets in the app).
class LifecycleTargets : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The connection.
    virtual QCoro::Task<void> syncAndRecover() = 0;
    virtual QCoro::Task<void> quickConnect() = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    // The connection status in force, or none while nothing reports one.
    virtual std::optional<VpnConnectionStatus> status() const = 0;

    // The account.
    virtual bool signedIn() const = 0;
    virtual QCoro::Task<UserProfile> fetchProfile() = 0;
    // The account status of the profile the screens hold, or none.
    virtual std::optional<AccountStatus> heldAccountStatus() const = 0;
    // Makes the screens load the profile again.
    virtual void invalidateProfile() = 0;
    // Alerts and disconnects when the account may not use the VPN.
    virtual QCoro::Task<void> enforceAccountStatus(UserProfile profile) = 0;

    // Branding and servers.
    virtual QCoro::Task<void> refreshBranding() = 0;  // a live refresh
    virtual void clearFailedLogo() = 0;
    virtual QCoro::Task<void> refreshServers() = 0;

    // Notification taps open the window through this action.
    virtual void setOpenWindowAction(std::function<void()> action) = 0;

signals:
    void statusChanged(halvex::VpnConnectionStatus status);
};

class VpnLifecycleManager : public QObject {
    Q_OBJECT
public:
    VpnLifecycleManager(LifecycleTargets& targets, SystemTrayService* tray, WindowManager* window,
                        std::chrono::milliseconds refreshPeriod, QObject* parent = nullptr);
    ~VpnLifecycleManager() override;

    // Starts observing and refreshing (see the header comment).
    void start();
    // Stops the timer and every observation; later results change nothing.
    void dispose();

    // The tray's Connect/Disconnect.
    void toggle();
    // The app came back to the foreground.
    void resumed();

private:
    QCoro::Task<void> checkAccountStatus();
    QCoro::Task<void> refreshBranding();
    QCoro::Task<void> refreshServers();
    void watchForeground();

    LifecycleTargets& _targets;
    QPointer<SystemTrayService> _tray;
    QPointer<WindowManager> _window;
    QTimer _timer;
    bool _mounted = false;
    bool _away = false;  // hidden or inactive since it was last active
};

}  // namespace halvex
